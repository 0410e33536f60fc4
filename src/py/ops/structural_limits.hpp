// What a user of the structural elements must know of their limits: the
// shell membrane's stiffness in in-plane bending, the shell's missing
// geometric stiffness and the rule that orients a 3-D beam's section. One text, appended to the docstrings of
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
  "- Shells have no geometric stiffness: `geometric` refuses a shell\n"       \
  "  sub-model, so the buckling of plates and shells is not available (bars,\n" \
  "  2-D and 3-D beams and solids have one).\n"                                \
  "- Thick shells at open folds (angles, channels, stiffeners in torsion):\n" \
  "  the thick forms come out softer than a solid, by a share that grows\n"   \
  "  with h and does not vanish under refinement. An angle section (legs\n"   \
  "  1 x 1, h = 0.1, length 4, tip load normal to one leg) gives 1.025,\n"    \
  "  1.039, 1.046 of a 27-node-hexahedron solid at 32x16, 64x32, 128x64\n"    \
  "  cells with thick QUA4 (1.009-1.044 with thick TRI3), where\n"            \
  "  \"kirchhoff\" gives 1.003-1.007. Use \"kirchhoff\" where a twisting\n"  \
  "  moment passes a fold of an open section; a closed box in torsion is\n"   \
  "  right with either.\n"                                                     \
  "- 3-D beam section axes: e_x runs from the cell's first node to its\n"      \
  "  second; e_y = Z x e_x normalised (horizontal) and e_z = e_x x e_y. When\n" \
  "  |e_x . Z| > 0.999 (within about 2.56 degrees of vertical) Y replaces Z:\n" \
  "  e_y = Y x e_x normalised (a vertical member has e_y = X, e_z = Y). I_z\n"  \
  "  (with A_sy) resists deflection along e_y, I_y (with A_sz) along e_z.\n"   \
  "  Below that tilt e_y is horizontal and square to the direction the member\n" \
  "  leans towards; past it e_y is (nearly) X. So at that tilt the axes turn\n" \
  "  about e_x by the angle between those two lines: 90 degrees for a member\n" \
  "  leaning towards X, 45 degrees for one leaning towards the azimuth 45\n"   \
  "  degrees, none (e_y only reverses) for one leaning towards Y. A\n"         \
  "  cantilever column with I_y = 1, I_z = 2 under a unit load along X,\n"     \
  "  leaning towards X, deflects 0.166 tilted 2.5 degrees and 0.333 tilted\n"  \
  "  2.6 degrees; leaning towards Y, 0.167 at both. There is no orientation\n" \
  "  argument. A near-vertical member of unsymmetric section leaning towards\n" \
  "  X (or -X) gets its intended orientation by giving its values on the\n"   \
  "  axes the rule picks for it: put such members in a mesh part of their\n"  \
  "  own and give that sub-model (material_field_per_sub_model) I_y and I_z,\n" \
  "  A_sy and A_sz exchanged. Where the rule turns the axes by another angle\n" \
  "  (a member leaning between X and Y), or for any section whose principal\n" \
  "  axes are neither the rule's axes nor turned from them by 90 degrees, the\n" \
  "  orientation cannot be given (a section with I_y = I_z needs none)."
