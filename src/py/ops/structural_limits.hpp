// What a user of the structural elements must know of their limits: the
// shell membrane's stiffness in in-plane bending and the rule that orients
// a 3-D beam's section. One text, appended to the docstrings of
// `bernoulli`, `timoshenko` and `shell` (string literals, so it joins the
// docstring literal at compile time).
#pragma once

#define ROR_STRUCTURAL_LIMITS_DOC                                              \
  "\n\nLimits of the structural elements (the same note in bernoulli,\n"      \
  "timoshenko and shell):\n"                                                   \
  "- Shell membrane: the plain isoparametric membrane with a drilling term,\n" \
  "  so in-plane bending on coarse or elongated cells is too stiff. A\n"       \
  "  straight cantilever strip (length 6, depth 0.2, h = 0.1, loaded in its\n" \
  "  plane) deflects 0.093 of beam theory with 6x1 QUA4 and 0.032 with\n"      \
  "  TRI3, 0.86 and 0.67 at 48x8. Refine across the depth, or use solid\n"     \
  "  elements where a shell carries in-plane bending.\n"                       \
  "- 3-D beam section axes: e_x runs from the cell's first node to its\n"      \
  "  second; e_y = Z x e_x normalised (horizontal) and e_z = e_x x e_y. When\n" \
  "  |e_x . Z| > 0.999 (within about 2.56 degrees of vertical) Y replaces Z:\n" \
  "  e_y = Y x e_x normalised (a vertical member has e_y = X, e_z = Y). I_z\n"  \
  "  (with A_sy) resists deflection along e_y, I_y (with A_sz) along e_z. The\n" \
  "  axes therefore turn by 90 degrees at that tilt: a cantilever column with\n" \
  "  I_y = 1, I_z = 2 under a unit load along X deflects 0.166 tilted 2.55\n"   \
  "  degrees (towards X) and 0.333 tilted 2.57 degrees. There is no\n"          \
  "  orientation argument. A near-vertical member of unsymmetric section gets\n" \
  "  its intended orientation by giving its values on the axes the rule\n"     \
  "  picks for it: put such members in a mesh part of their own and give\n"    \
  "  that sub-model (material_field_per_sub_model) I_y and I_z, A_sy and\n"    \
  "  A_sz exchanged where the rule turns the axes. A section whose principal\n" \
  "  axes are neither the rule's axes nor turned from them by 90 degrees\n"    \
  "  cannot be given."
