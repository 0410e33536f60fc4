"""Non-finite material and section data are refused where they enter the
assembly, naming the sub-model, the component, the cell and the Gauss
point; an impossible value that makes an element matrix non-finite is
refused naming the cell. These used to reach the factorisation and come
back as "LU failed (matrix is singular …)", blaming the supports."""
import math
import re

import pytest

from _rororide import Coords, FiniteElementSpace, Mesh, bernoulli, heat_conduction, material_field, shell, stiffness, truss


def strip(kind):
    """Four cells in a row (SEG2 in 1-D, QUA4 in 3-D) and the body of
    `kind` on them, with their nodes."""
    if kind in ("heat", "truss", "bernoulli"):
        coords = Coords(1)
        nodes = [coords.add_node([float(i)]) for i in range(5)]
        mesh = Mesh(coords, "SEG2")
        for a, b in zip(nodes, nodes[1:]):
            mesh[0].add_cell([a, b])
        fes = FiniteElementSpace(mesh, interpolation="HERMITE3") if kind == "bernoulli" else FiniteElementSpace(mesh)
        body = {"heat": heat_conduction, "truss": truss, "bernoulli": bernoulli}[kind](fes)
        return body, nodes
    dim = 3
    coords = Coords(dim)
    grid = [[coords.add_node([float(i), float(j)] + [0.0] * (dim - 2)) for i in range(5)] for j in range(2)]
    mesh = Mesh(coords, "QUA4")
    for i in range(4):
        mesh[0].add_cell([grid[0][i], grid[0][i + 1], grid[1][i + 1], grid[1][i]])
    fes = FiniteElementSpace(mesh)
    return shell(fes, kind.split("_")[1]), grid[0] + grid[1]


CASES = [
    # kind, materials, (component, value) written at cell 2, Gauss point 1
    ("heat", [("k", 1.0)], ("k", math.nan)),
    ("truss", [("E", 1.0), ("A", 1.0)], ("A", math.inf)),
    ("bernoulli", [("E", 1.0), ("I", 1.0)], ("I", math.nan)),
    ("shell_kirchhoff", [("E", 1.0), ("nu", 0.3), ("h", 0.1)], ("h", math.inf)),
    ("shell_thick", [("E", 1.0), ("nu", 0.3), ("h", 0.1)], ("h", math.nan)),
]


@pytest.mark.parametrize("kind, materials, bad", CASES, ids=[c[0] for c in CASES])
def test_a_non_finite_material_value_is_named_where_it_enters(kind, materials, bad):
    body, nodes = strip(kind)
    mat = material_field(body, materials)
    gauss = 1 if mat[0].gauss_count() > 1 else 0
    mat[0].set_value(2, gauss, bad[0], bad[1])
    text = {math.inf: "inf", -math.inf: "-inf"}.get(bad[1], "NaN")
    with pytest.raises(RuntimeError) as info:
        stiffness(body, mat)
    # Named by the model's own check of that value, or by the assembly's,
    # which names the sub-model by kind and identity (as a model's display
    # lists it): "Truss sub-model #1a2b3c: material value 'A' is inf at
    # cell 2, Gauss point 1 — …".
    message = str(info.value)
    assert re.match(r"^[A-Z]\w*( sub-model #[0-9a-f]{1,6})?: ", message), message
    for part in (bad[0], text, "cell 2", f"Gauss point {gauss}"):
        assert part in message, message
    assert "singular" not in message


@pytest.mark.parametrize("kind, nu", [("shell_kirchhoff", 1.0), ("shell_thick", -1.0)])
def test_an_impossible_value_that_makes_the_element_matrix_non_finite_is_named_by_cell(kind, nu):
    """nu = ±1 divides by zero in a shell's section rigidity. (A model
    that checks the value itself may refuse it first, naming nu.)"""
    body, nodes = strip(kind)
    mat = material_field(body, [("E", 1.0), ("nu", 0.3), ("h", 0.1)])
    for g in range(mat[0].gauss_count()):
        mat[0].set_value(3, g, "nu", nu)
    with pytest.raises(RuntimeError, match=r"^Shell( sub-model #[0-9a-f]{1,6})?: (the element matrix of cell 3 holds (NaN|inf|-inf) \(row \d+, "
                                           r"column \d+\) — its material or section data make no finite stiffness "
                                           r"there$|.*\bnu\b)"):
        stiffness(body, mat)
