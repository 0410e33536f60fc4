"""Node selectors: the nodes of a mesh inside or on a sphere, cylinder,
cone, torus, plane, half-space or line, one POI1 sub-mesh per input
sub-mesh, compared with the same tests written with numpy; the default
tolerance, the argument checks in their order, and refusals that change
nothing."""
import math

import numpy as np
import pytest

import _rororide as r
from _rororide import Coords, Mesh
from mesh_blocks import block, node_ids


def grid3(n=6, h=0.25):
    """A HEX8 block (n cubes a side) whose node positions are known."""
    c = Coords(3)
    m = block(c, "HEX8", (n, n, n), h=h, origin=(-0.75, -0.75, -0.75))
    return c, m


def first_appearance(mesh, k=0):
    seen, out = set(), []
    for cell in node_ids(mesh)[k]:
        for i in cell:
            if i not in seen:
                seen.add(i)
                out.append(i)
    return out


def picked(result, k=0):
    return [cell[0] for cell in node_ids(result)[k]]


def expected(c, mesh, test):
    ids = first_appearance(mesh)
    p = np.array([c.acquire(i).position() for i in ids])
    keep = test(p)
    return [i for i, k in zip(ids, keep) if k]


def axial(p, a, b):
    a, b = np.asarray(a, float), np.asarray(b, float)
    L = np.linalg.norm(b - a)
    u = (b - a) / L
    t = (p - a) @ u
    rad = np.linalg.norm((p - a) - t[:, None] * u, axis=1)
    return t, rad, L


T = 0.01
SELECTORS = [
    ("points_in_sphere", ([0.1, 0, 0], 0.5, T), lambda p: np.linalg.norm(p - [0.1, 0, 0], axis=1) <= 0.5 + T),
    ("points_on_sphere", ([0, 0, 0], 0.5, T), lambda p: abs(np.linalg.norm(p, axis=1) - 0.5) <= T),
    ("points_in_cylinder", ([0, 0, -0.5], [0, 0, 0.5], 0.3, T),
     lambda p: (lambda t, rr, L: (t >= -T) & (t <= L + T) & (rr <= 0.3 + T))(*axial(p, [0, 0, -0.5], [0, 0, 0.5]))),
    ("points_on_cylinder", ([0, 0, -0.5], [0, 0, 0.5], 0.5, T),
     lambda p: (lambda t, rr, L: (t >= -T) & (t <= L + T) & (abs(rr - 0.5) <= T))(*axial(p, [0, 0, -0.5], [0, 0, 0.5]))),
    ("points_in_cone", ([0, 0, -0.5], [0, 0, 0.5], 0.75, 0.25, T),
     lambda p: (lambda t, rr, L: (t >= -T) & (t <= L + T) & (rr <= 0.75 - 0.5 * np.clip(t / L, 0, 1) + T))(
         *axial(p, [0, 0, -0.5], [0, 0, 0.5]))),
    ("points_on_cone", ([0, 0, -0.75], [0, 0, 0.75], 0.75, 0.0, T),
     lambda p: (lambda t, rr, L: (t >= -T) & (t <= L + T) &
                (abs(rr - 0.75 * (1 - np.clip(t / L, 0, 1))) <= T * math.sqrt(1 + (0.75 / L) ** 2)))(
         *axial(p, [0, 0, -0.75], [0, 0, 0.75]))),
    ("points_in_torus", ([0, 0, 0], [0, 0, 2], 0.5, 0.3, T),
     lambda p: np.hypot(p[:, 2], np.hypot(p[:, 0], p[:, 1]) - 0.5) <= 0.3 + T),
    ("points_on_torus", ([0, 0, 0], [0, 0, 1], 0.5, 0.25, T),
     lambda p: abs(np.hypot(p[:, 2], np.hypot(p[:, 0], p[:, 1]) - 0.5) - 0.25) <= T),
    ("points_on_plane", ([0, 0, 0.25], [0, 0, -3], T), lambda p: abs(p[:, 2] - 0.25) <= T),
    ("points_below_plane", ([0, 0, 0.25], [1, 1, 0], T), lambda p: (p[:, 0] + p[:, 1]) / math.sqrt(2) <= T),
    ("points_on_line", ([0, 0, 0], [0.25, 0.25, 0], T),
     lambda p: axial(p, [0, 0, 0], [0.25, 0.25, 0])[1] <= T),
]


@pytest.mark.parametrize("name,args,test", SELECTORS, ids=[s[0] for s in SELECTORS])
def test_selectors_against_numpy(name, args, test):
    c, m = grid3()
    want = expected(c, m, test)
    assert 0 < len(want) < len(first_appearance(m))
    fn = getattr(r, name)
    got = fn(m, *args)
    assert picked(got) == want
    assert got.element_types() == ["POI1"]
    # The method is the function with the mesh as receiver.
    assert picked(getattr(m, name)(*args)) == want


def test_one_result_submesh_per_input_submesh_in_first_appearance_order():
    c = Coords(2)
    n = [c.add_node([float(i), 0.0] if i in (2, 5, 7, 9) else [100.0, 100.0]) for i in range(10)]
    tri = Mesh(c, "TRI3")
    tri[0].add_cell([n[5], n[2], n[7]])
    tri[0].add_cell([n[2], n[9], n[5]])
    seg = Mesh(c, "SEG2")
    seg[0].add_cell([n[9], n[2]])
    none = Mesh(c, "QUA4")
    out = (tri | seg | none).points_in_sphere([0.0, 0.0], 100.0, tol=0.0)
    assert node_ids(out) == [[[5], [2], [7], [9]], [[9], [2]], []]
    assert out.element_types() == ["POI1"] * 3
    # Nodes that no cell uses are never candidates.
    assert picked(tri.points_in_sphere([100.0, 100.0], 1.0)) == []


def test_default_tolerance_is_a_millionth_of_the_diagonal():
    c = Coords(3)
    m = Mesh(c, "POI1")
    for p in ([0, 0, 0], [3, 4, 12], [1.3e-5, 0, 0], [1.4e-5, 0, 0]):
        m[0].add_cell([c.add_node(p)])
    # diagonal 13: tol = 1.3e-5
    assert picked(m.points_on_plane([0, 0, 0], [1, 0, 0])) == [0, 2]
    assert picked(m.points_on_plane([0, 0, 0], [1, 0, 0], tol=None)) == [0, 2]
    single = Mesh(c, "POI1")
    single[0].add_cell([c.acquire(0)])
    single[0].add_cell([c.acquire(0)])
    assert picked(single.points_in_sphere([1e-9, 0, 0], 0.0)) == []  # one position: tol 0
    assert picked(single.points_in_sphere([0, 0, 0], 0.0)) == [0]


def test_shape_details():
    c = Coords(3)
    m = Mesh(c, "POI1")
    pts = [[0, 0, -0.005], [0, 0, -0.02], [0, 0, 0], [0.5, 0, 1], [2, 0, 0], [-3, 0, 0]]
    for p in pts:
        m[0].add_cell([c.add_node(p)])
    # Caps pushed out by tol; the lateral surface excludes the end discs.
    assert picked(m.points_in_cylinder([0, 0, 0], [0, 0, 1], 0.5, tol=0.01)) == [0, 2, 3]
    assert picked(m.points_on_cylinder([0, 0, 0], [0, 0, 1], 0.5, tol=0.01)) == [3]
    assert picked(m.points_on_cone([0, 0, 0], [0, 0, 1], 0.5, 0.5, tol=0.01)) == [3]
    # The infinite line extends beyond a and b.
    assert picked(m.points_on_line([0, 0, 0], [1, 0, 0], tol=0.0)) == [2, 4, 5]
    # major_radius 0: a ball around the centre.
    assert picked(m.points_in_torus([0, 0, 0], [0, 0, 1], 0.0, 0.01)) == [0, 2]
    # Both half-spaces hold the nodes within tol of the plane.
    below = set(picked(m.points_below_plane([0, 0, 0], [0, 0, 1], tol=0.01)))
    above = set(picked(m.points_below_plane([0, 0, 0], [0, 0, -1], tol=0.01)))
    assert below | above == set(range(6)) and below & above == {0, 2, 4, 5}


ARGUMENT_ERRORS = [
    (lambda m: m.points_in_sphere([0, 0], 1.0), "points_in_sphere: center has 2 coordinates, mesh is 3-D"),
    (lambda m: m.points_on_sphere([0, 0, 0], -0.5), "points_on_sphere: radius must be ≥ 0, got -0.5"),
    (lambda m: m.points_in_cylinder([0, 0, 0], [0, 0, 0], 1.0),
     "points_in_cylinder: base and top must not coincide (zero-length axis)"),
    (lambda m: m.points_in_cylinder([0, 0, 0], [0, 0], -1.0), "points_in_cylinder: top has 2 coordinates, mesh is 3-D"),
    (lambda m: m.points_in_cone([0, 0, 0], [0, 0, 1], 1.0, float("nan")),
     "points_in_cone: top_radius must be ≥ 0, got NaN"),
    (lambda m: m.points_on_torus([0, 0, 0], [0, 0, 0], 1.0, 0.1), "points_on_torus: axis must not be the zero vector"),
    (lambda m: m.points_on_torus([0, 0], [0, 0, 0], -1.0, 0.1), "points_on_torus: center has 2 coordinates, mesh is 3-D"),
    (lambda m: m.points_on_torus([0, 0, 0], [0, 1], 1.0, -0.1), "points_on_torus: minor_radius must be ≥ 0, got -0.1"),
    (lambda m: m.points_below_plane([0, 0, 0], [0, 0, 0]), "points_below_plane: normal must not be the zero vector"),
    (lambda m: m.points_on_plane([0, 0, 0], [1, 0]), "points_on_plane: normal has 2 coordinates, mesh is 3-D"),
    (lambda m: m.points_on_line([1, 1, 1], [1, 1, 1]), "points_on_line: a and b must not coincide (zero-length axis)"),
]


@pytest.mark.parametrize("call,message", ARGUMENT_ERRORS, ids=[m for _, m in ARGUMENT_ERRORS])
def test_argument_checks_in_order_change_nothing(call, message):
    c, m = grid3(2)
    before = (c.capacity(), [c.refcount(i) for i in range(c.capacity())], node_ids(m))
    with pytest.raises(RuntimeError) as e:
        call(m)
    assert str(e.value) == message
    assert (c.capacity(), [c.refcount(i) for i in range(c.capacity())], node_ids(m)) == before


@pytest.mark.parametrize("tol,shown", [(-1.0, "-1"), (float("nan"), "NaN"), (float("inf"), "inf")])
def test_a_tolerance_that_is_not_a_finite_number_at_least_zero_changes_nothing(tol, shown):
    c, m = grid3(2)
    before = (c.capacity(), [c.refcount(i) for i in range(c.capacity())], node_ids(m))
    with pytest.raises(ValueError) as e:
        m.points_in_sphere([0, 0, 0], 1.0, tol=tol)
    assert str(e.value) == f"points_in_sphere: tol must be a finite number ≥ 0, got {shown}"
    assert (c.capacity(), [c.refcount(i) for i in range(c.capacity())], node_ids(m)) == before


def test_two_dimensional_meshes_and_meshes_without_submeshes():
    c = Coords(2)
    m = block(c, "QUA4", (2, 2))
    assert len(picked(m.points_on_sphere([1.0, 1.0], 1.0, tol=0.0))) == 4  # a circle
    with pytest.raises(RuntimeError, match="^points_in_torus: a torus needs a 3-D mesh, this one is 2-D$"):
        m.points_in_torus([0, 0, 0], [0, 0, 1], 1.0, 0.5)
    empty = Mesh(c)
    # No dimension: any length passes, the value checks still apply.
    assert len(r.points_in_sphere(empty, [1, 2, 3, 4], 1.0)) == 0
    assert len(r.points_in_torus(empty, [0], [1], 1.0, 1.0)) == 0
    with pytest.raises(RuntimeError, match="^points_on_plane: normal must not be the zero vector$"):
        r.points_on_plane(empty, [0], [0, 0])
    with pytest.raises(RuntimeError, match="^points_in_sphere: radius must be ≥ 0, got -1$"):
        r.points_in_sphere(empty, [0], -1.0)


def test_argument_kinds():
    # (a node at NaN, which selectors skipped, can no longer be made: every
    # position written is finite)
    c = Coords(2)
    m = Mesh(c, "POI1")
    m[0].add_cell([c.add_node([0.0, 0.0])])
    assert picked(m.points_below_plane([0, 0], [1, 0], tol=1e300)) == [0]
    with pytest.raises(TypeError) as e:
        m.points_in_cone([0, 0], [0, 1], 1.0, top_radius=None)
    assert e.value.__notes__ == ["while processing 'top_radius'"]
    with pytest.raises(TypeError) as e:
        r.points_on_line(m[0], [0, 0], [1, 0])
    assert e.value.__notes__ == ["while processing 'mesh'"]


def test_a_float_default_outlives_nothing_at_exit():
    """A signature's literal defaults are Python objects; they must not be
    released after the interpreter has finalized (that crashed at exit)."""
    import subprocess
    import sys
    code = ("import _rororide as r\n"
            "c = r.Coords(2)\n"
            "m = r.Mesh(c, 'POI1')\n"
            "m[0].add_cell([c.add_node([0.0, 0.0])])\n"
            "m.points_in_cone([0, 0], [0, 1], 1.0)\n"
            "r.points_on_cone(m, [0, 0], [0, 1], 1.0)\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, timeout=60)
    assert done.returncode == 0, done.stderr
