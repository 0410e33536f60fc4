"""Element fields built on two `FiniteElementSpace` objects of one mesh:
every operation on two of them (sums, products, `xty`, `psca`, evolutions)
pairs them point by point; their sum adds the values point by point when the Gauss points coincide
(and is refused when they do not), and a material lookup takes a zone on
another space of the same cells only when it is the only one holding the
component. Stiffnesses are checked against the closed-form truss matrix
EA/L·[[1, -1], [-1, 1]] assembled by hand with numpy."""
import re

import numpy as np
import pytest

from _rororide import Coords, ElementField, Evolution, FiniteElementSpace, Mesh, psca, stiffness, truss, xty


def bar():
    c = Coords(1)
    n = [c.add_node([float(i)]) for i in range(3)]
    mesh = Mesh(c, "SEG2")
    mesh[0].add_cell([n[0], n[1]])
    mesh[0].add_cell([n[1], n[2]])
    return mesh


def truss_k(ea):
    """The 3x3 stiffness of two unit bars of EA = ea[0], ea[1]."""
    k = np.zeros((3, 3))
    for e, a in enumerate(ea):
        k[e:e + 2, e:e + 2] += a * np.array([[1.0, -1.0], [-1.0, 1.0]])
    return k


def dense(k):
    return np.array(k.dense()).reshape(k.n_rows(), -1)


def uniform(fes, name, v):
    f = ElementField(fes, [name])
    f[0].set_uniform(name, v)
    return f


@pytest.mark.parametrize("op, expected", [("+", 11.0), ("-", -9.0), ("*", 10.0)])
def test_fields_on_two_spaces_of_one_mesh_combine_point_by_point(op, expected):
    mesh = bar()
    a, b = FiniteElementSpace(mesh), FiniteElementSpace(mesh)
    left, right = uniform(a, "E", 1.0), uniform(b, "E", 10.0)
    total = {"+": left + right, "-": left - right, "*": left * right}[op]
    assert len(total) == 1
    for cell in range(2):
        assert total[0].value(cell, 0, "E") == expected


def test_the_sum_reaches_the_stiffness():
    mesh = bar()
    fes = FiniteElementSpace(mesh)
    body = truss(fes)
    base = body.material_field([("E", 1.0), ("A", 1.0)])
    extra = uniform(FiniteElementSpace(mesh), "E", 10.0)
    np.testing.assert_allclose(dense(stiffness(body, base + extra)), truss_k([11.0, 11.0]), rtol=1e-15)


def test_fields_over_the_same_cells_at_other_gauss_points_are_refused():
    c = Coords(2)
    n = [c.add_node(p) for p in ([0, 0], [1, 0], [1, 1], [0, 1])]
    mesh = Mesh(c, "QUA4")
    mesh[0].add_cell(n)
    full, reduced = FiniteElementSpace(mesh, None, "GAUSS"), FiniteElementSpace(mesh, None, "REDUCED")
    with pytest.raises(RuntimeError, match=re.escape("ElementField: zones over the same cells")):
        uniform(full, "E", 1.0) + uniform(reduced, "E", 2.0)


def test_material_lookup_on_another_space_of_the_same_cells():
    mesh = bar()
    body = truss(FiniteElementSpace(mesh))
    # One zone on another space of the same cells: it is the material.
    other = FiniteElementSpace(mesh)
    mat = ElementField(other, ["E", "A"])
    mat[0].set_uniform("E", 3.0)
    mat[0].set_uniform("A", 2.0)
    np.testing.assert_allclose(dense(stiffness(body, mat)), truss_k([6.0, 6.0]), rtol=1e-15)
    # Two zones on two other spaces both holding E: neither is taken.
    second = uniform(FiniteElementSpace(mesh), "E", 7.0)
    both = mat | second
    with pytest.raises(RuntimeError, match=re.escape("material lookup: component 'E' is held by 2 zones over the "
                                                     "same cells")) as e:
        stiffness(body, both)
    assert "consolidate the field first" in str(e.value)


def test_consolidation_fuses_zones_on_two_spaces_of_the_same_cells():
    mesh = bar()
    body = truss(FiniteElementSpace(mesh))
    e = uniform(FiniteElementSpace(mesh), "E", 4.0)
    a = uniform(FiniteElementSpace(mesh), "A", 0.5)
    fused = (e | a).consolidate()
    assert len(fused) == 1 and sorted(fused[0].components()) == ["A", "E"]
    np.testing.assert_allclose(dense(stiffness(body, fused)), truss_k([2.0, 2.0]), rtol=1e-15)
    # Two zones that disagree on a shared component are not fused silently.
    with pytest.raises(RuntimeError, match="incoherent ElementField"):
        (e | uniform(FiniteElementSpace(mesh), "E", 5.0)).consolidate()


def plate():
    c = Coords(2)
    n = {(i, j): c.add_node([float(i), float(j)]) for i in range(3) for j in range(3)}
    mesh = Mesh(c, "QUA4")
    for i in range(2):
        for j in range(2):
            mesh[0].add_cell([n[i, j], n[i + 1, j], n[i + 1, j + 1], n[i, j + 1]])
    return mesh


def filled(fes, values):
    """A one-component field "a" holding values[cell, gauss]."""
    f = ElementField(fes, ["a"])
    for cell, row in enumerate(values):
        for g, v in enumerate(row):
            f[0].set_value(cell, g, "a", float(v))
    return f


def read(f):
    z = f[0]
    return np.array([[z.value(c, g, z.components()[0]) for g in range(4)] for c in range(4)])


# Every operation that takes two element fields, each against numpy on the
# per-point values; x and y live on two FiniteElementSpace objects of one
# mesh with the same Gauss points, so they pair point by point.
PAIRED = {
    "xty": (lambda x, y: xty(x, y), lambda a, b: np.sum(a * b)),
    "psca": (lambda x, y: read(psca(x, y)), lambda a, b: a * b),
    "product": (lambda x, y: read(x * y), lambda a, b: a * b),
    "sum": (lambda x, y: read(x + y), lambda a, b: a + b),
    "product sum": (lambda x, y: (x * y).sum("a"), lambda a, b: np.sum(a * b)),
    "evolution": (lambda x, y: read(Evolution([(0.0, x), (1.0, y)]).interpolate(0.25)),
                  lambda a, b: 0.75 * a + 0.25 * b),
}


@pytest.mark.parametrize("op", sorted(PAIRED))
def test_every_operation_pairs_element_fields_of_two_spaces_point_by_point(op):
    rng = np.random.default_rng(7)
    a, b = rng.uniform(-2, 3, (4, 4)), rng.uniform(-1, 4, (4, 4))
    mesh = plate()
    x, y = filled(FiniteElementSpace(mesh), a), filled(FiniteElementSpace(mesh), b)
    ours, ref = PAIRED[op]
    np.testing.assert_allclose(ours(x, y), ref(a, b), rtol=1e-14, atol=1e-14)


@pytest.mark.parametrize("op", ["xty", "psca", "product", "evolution"])
def test_every_operation_refuses_the_same_cells_at_other_gauss_points(op):
    c = Coords(2)
    n = [c.add_node(p) for p in ([0, 0], [1, 0], [1, 1], [0, 1])]
    mesh = Mesh(c, "QUA4")
    mesh[0].add_cell(n)
    full, reduced = uniform(FiniteElementSpace(mesh, None, "GAUSS"), "a", 1.0), uniform(
        FiniteElementSpace(mesh, None, "REDUCED"), "a", 2.0)
    call = {"xty": lambda: xty(full, reduced), "psca": lambda: psca(full, reduced),
            "product": lambda: full * reduced, "evolution": lambda: Evolution([(0.0, full), (1.0, reduced)])}[op]
    with pytest.raises(RuntimeError, match="hold values at different Gauss points"):
        call()
