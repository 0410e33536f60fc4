"""Structured generation from Python: line, arc, circle, transfinite,
sweep, sweep_solid, extrude, revolve, to_quadratic and convert (with their
Mesh method twins): node and cell counts, positions, messages, refusals
that leave the Coords unchanged, and positive Jacobians of every cell."""
import math
import re

import numpy as np
import pytest

import _rororide as r
from _rororide import (Coords, FiniteElementSpace, Mesh, arc, circle, convert, extrude, line, revolve, sweep,
                       sweep_solid, to_quadratic, transfinite)


# ---- helpers ----------------------------------------------------------------

def cells(mesh, i=0):
    return [tuple(n.id for n in cell) for cell in mesh[i]]


def pos(coords, node_id):
    return coords.acquire(node_id).position()


def new_positions(coords, first):
    return [pos(coords, i) for i in range(first, coords.capacity())]


def runtime_error(msg, call):
    # A count below the least its function takes is refused where the
    # argument is converted: an OverflowError, as for a negative count.
    kind = OverflowError if re.search(r": n_(layers|elems) must be ≥ \d+, got -?\d+$", msg) else RuntimeError
    with pytest.raises(kind) as e:
        call()
    assert str(e.value) == msg


def square_sides(c, n1=2, n2=2, corners=((0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0)), z=None):
    """Four sides of a quadrangle running counter-clockwise."""
    pts = [c.add_node(list(p) + ([z] if z is not None else [])) for p in corners]
    return (line(pts[0], pts[1], n1), line(pts[1], pts[2], n2), line(pts[2], pts[3], n1),
            line(pts[3], pts[0], n2)), pts


def signed_jacobians(mesh):
    """Every Jacobian determinant of every cell at every Gauss point:
    signed where the Jacobian is square, the measure otherwise."""
    quadratic = any(t in ("SEG3", "TRI6", "QUA8", "QUA9", "TET10", "PENTA15", "HEX20") for t in mesh.element_types())
    space = FiniteElementSpace(mesh, "LAGRANGE2" if quadratic else "LAGRANGE1")
    out = []
    for s in range(len(space)):
        sub = space[s]
        for cell in range(sub.cell_count()):
            for g in range(sub.gauss_count()):
                jac = sub.jacobian(cell, g)
                k = int(round(math.sqrt(len(jac))))
                if k * k == len(jac) and k > 1:
                    out.append(float(np.linalg.det(np.array(jac).reshape(k, k))))
                else:
                    out.append(sub.det_jacobian(cell, g))
    return out


def assert_positive_jacobians(mesh):
    dets = signed_jacobians(mesh)
    assert dets and min(dets) > 0


# ---- signatures and twins ---------------------------------------------------------

@pytest.mark.parametrize("fn,method_sig", [
    (sweep, "($self, mesh_b, n_layers, element_type=None)"),
    (sweep_solid, "($self, mesh_b, n_layers)"),
    (extrude, "($self, direction, n_layers)"),
    (revolve, "($self, angle, n_layers, center, axis=None)"),
    (transfinite, "($self, side2, side3, side4, element_type=None)"),
    (to_quadratic, "($self)"),
    (convert, "($self, element_type)"),
])
def test_methods_share_signature_and_docs(fn, method_sig):
    method = getattr(Mesh, fn.__name__)
    assert method.__text_signature__ == method_sig
    body = lambda f: f.__doc__.split("\n--\n\n", 1)[-1]
    assert body(fn) == body(method) and len(body(fn)) > 40
    assert not hasattr(Mesh, "line") and not hasattr(Mesh, "circle") and not hasattr(Mesh, "arc")


def test_method_and_function_build_the_same_cells():
    c = Coords(2)
    p = [c.add_node([float(x), float(y)]) for x, y in ((0, 0), (3, 0), (0, 1), (3, 1))]
    a, b = line(p[0], p[1], 3), line(p[2], p[3], 3)
    f = sweep(a, b, 2)
    m = a.sweep(b, 2)
    first_f = cells(f)
    first_m = cells(m)
    # Same pattern, each call with its own interior nodes.
    shift = min(x for cell in first_m for x in cell if x >= 8) - min(x for cell in first_f for x in cell if x >= 8)
    assert [tuple(x + shift if x >= 8 else x for x in cell) for cell in first_f] == first_m
    assert m is not a and m.coords() is not None
    runtime_error("sweep: unsupported element type HEX8 (expected QUA4, TRI3, QUA8, QUA9, TRI6)",
                  lambda: a.sweep(b, 2, "HEX8"))


def test_argument_conversions_name_the_parameter():
    c = Coords(2)
    a, b = c.add_node([0.0, 0.0]), c.add_node([1.0, 0.0])
    m = line(a, b, 2)
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`") as e:
        extrude(m, "xy", 1)
    assert e.value.__notes__ == ["while processing 'direction'"]
    with pytest.raises(OverflowError, match="^extrude: n_layers must be ≥ 1, got -1$"):
        extrude(m, [0.0, 1.0], -1)
    with pytest.raises(TypeError, match="'SubMesh' object is not an instance of 'Mesh'"):
        extrude(m[0], [0.0, 1.0], 1)
    with pytest.raises(ValueError, match="unknown element type 'QUAD4'") as e:
        line(a, b, 2, "QUAD4")
    assert e.value.__notes__ == ["while processing 'element_type'"]
    with pytest.raises(TypeError):
        convert(m)
    with pytest.raises(TypeError):
        m.to_quadratic(1)
    assert cells(line(a, b, 2, " seg2 ")) != []


# ---- line, arc, circle ---------------------------------------------------------------

def test_line_positions_cells_and_seg3():
    c = Coords(2)
    a, b = c.add_node([0.0, 0.0]), c.add_node([1.0, 0.0])
    m = line(a, b, 4)
    F = 2
    assert m.element_types() == ["SEG2"]
    assert new_positions(c, F) == [[0.25, 0.0], [0.5, 0.0], [0.75, 0.0]]
    assert cells(m) == [(0, F), (F, F + 1), (F + 1, F + 2), (F + 2, 1)]
    assert cells(line(a, b, 1)) == [(0, 1)]
    n0 = c.capacity()
    assert cells(line(a, b, 1, "SEG3")) == [(0, 1, n0)] and pos(c, n0) == [0.5, 0.0]
    n0 = c.capacity()
    q = line(a, b, 3, "seg3")
    assert q.element_types() == ["SEG3"] and c.capacity() - n0 == 2 + 3
    assert cells(q) == [(0, n0, n0 + 2), (n0, n0 + 1, n0 + 3), (n0 + 1, 1, n0 + 4)]
    assert_positive_jacobians(q)


def test_arc_runs_the_shorter_way_and_seg3_middles_lie_on_chords():
    c = Coords(2)
    o, a, b, d = (c.add_node(p) for p in ([0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [0.0, -1.0]))
    h = math.sqrt(0.5)
    n0 = c.capacity()
    arc(a, o, b, 2)
    assert pos(c, n0) == pytest.approx([h, h], abs=1e-15)
    arc(a, o, d, 2)
    assert pos(c, n0 + 1) == pytest.approx([h, -h], abs=1e-15)
    n0 = c.capacity()
    q = arc(a, o, b, 4, "SEG3")
    for cell in cells(q):
        x, y = pos(c, cell[2])
        assert x * x + y * y < 1 - 1e-6  # inside the circle: on the chord
        assert [x, y] == pytest.approx([(u + v) / 2 for u, v in zip(pos(c, cell[0]), pos(c, cell[1]))])
    assert_positive_jacobians(q)


def test_circle_positions_and_orientation():
    c3 = Coords(3)
    o = c3.add_node([0.0, 0.0, 0.0])
    m = circle(o, (0, 0, 2), 1.0, 4)
    F = 1
    got = new_positions(c3, F)
    assert np.allclose(got, [[1, 0, 0], [0, 1, 0], [-1, 0, 0], [0, -1, 0]], atol=1e-15)
    assert cells(m) == [(F, F + 1), (F + 1, F + 2), (F + 2, F + 3), (F + 3, F)]
    c2 = Coords(2)
    ctr = c2.add_node([2.0, 3.0])
    circle(ctr, [0.0, 0.0, 1.0], 1.0, 8)
    ring = new_positions(c2, 1)
    assert ring[0] == [3.0, 3.0] and ring[2] == pytest.approx([2.0, 4.0])  # counter-clockwise
    n0 = c2.capacity()
    q = circle(ctr, [0.0, 0.0, -1.0], 2.0, 6, "SEG3")
    assert c2.capacity() - n0 == 12 and q.element_types() == ["SEG3"]
    assert pos(c2, n0 + 2) == pytest.approx([1.0, 3 - math.sqrt(3)])  # clockwise seen from +z


# ---- transfinite ---------------------------------------------------------------------

def test_transfinite_unit_square():
    c = Coords(2)
    sides, _ = square_sides(c)
    chain = lambda m: [cells(m)[0][0]] + [cell[1] for cell in cells(m)]
    s1, s2, s3, s4 = (chain(s) for s in sides)
    n0 = c.capacity()
    m = transfinite(*sides)
    F = n0
    assert pos(c, F) == [0.5, 0.5] and c.capacity() == n0 + 1
    a, b, cc = s1
    d, e = s2[1], s2[2]
    f, g = s3[1], s3[2]
    h = s4[1]
    assert cells(m) == [(a, b, F, h), (h, F, f, g), (b, cc, d, F), (F, d, e, f)]
    assert_positive_jacobians(m)
    n0 = c.capacity()
    q9 = transfinite(*sides, element_type="QUA9")
    assert c.capacity() - n0 == 17
    assert q9.element_types() == ["QUA9"]
    assert_positive_jacobians(q9)
    # Method twin: the receiver is side1; each call makes its own interior node.
    n0 = c.capacity()
    twin = sides[0].transfinite(sides[1], sides[2], sides[3])
    assert cells(twin) == [tuple(n0 if x == F else x for x in cell) for cell in cells(m)]


@pytest.mark.parametrize("etype,added,types", [
    ("QUA4", 2, ["QUA4"]),
    ("TRI3", 2, ["TRI3"]),
    ("QUA8", 2 + 17, ["QUA8"]),                # 17 distinct edges of a 3 × 2 grid
    ("QUA9", 2 + 17 + 6, ["QUA9"]),            # then one centre per cell
    ("TRI6", 2 + 17 + 6, ["TRI6"]),            # the 6 diagonals too
])
def test_transfinite_finishes_and_counts(etype, added, types):
    c = Coords(2)
    sides, _ = square_sides(c, 3, 2, corners=((0.0, 0.0), (3.0, 0.0), (3.0, 2.0), (0.0, 2.0)))
    n0 = c.capacity()
    m = transfinite(*sides, etype)
    assert c.capacity() - n0 == added and m.element_types() == types
    assert m.cell_count() == (12 if etype.startswith("TRI") else 6)
    assert_positive_jacobians(m)


def test_transfinite_parallelogram_and_single_cell():
    c = Coords(2)
    sides, pts = square_sides(c, 2, 2, corners=((0.0, 0.0), (2.0, 0.0), (3.0, 1.0), (1.0, 1.0)))
    n0 = c.capacity()
    transfinite(*sides)
    assert pos(c, n0) == [1.5, 0.5]
    one, pts = square_sides(c, 1, 1)
    n0 = c.capacity()
    m = transfinite(*one)
    assert c.capacity() == n0 and cells(m) == [tuple(p.id for p in pts)]


def test_transfinite_refusals():
    c = Coords(2)
    sides, pts = square_sides(c, 3, 2)
    other = Coords(2)
    o = [other.add_node([0.0, 0.0]), other.add_node([1.0, 0.0])]
    s4_long = line(pts[3], pts[0], 3)
    bad_s3 = line(pts[2], pts[3], 4)
    two_parts = Mesh(c, "SEG2")
    two_parts.add_subs(sides[0])
    two_parts.add_subs(sides[0])
    cases = [
        ((sides[0], sides[1], bad_s3, sides[3]), "transfinite: side1 has 3 elements but side3 (opposite) has 4"),
        ((sides[0], sides[1], sides[2], s4_long), "transfinite: side2 has 2 elements but side4 (opposite) has 3"),
        ((sides[0], sides[3], sides[2], sides[1]), "transfinite: last node of side1 must equal first node of side2"),
        ((line(o[0], o[1], 3),) + sides[1:], "transfinite: side1 and side2 belong to different Coords"),
        ((sides[0], line(pts[1], pts[2], 2, "SEG3")) + sides[2:], "transfinite: side2 must be a SEG2 mesh"),
        ((two_parts,) + sides[1:], "transfinite: side1 must have exactly one submesh"),
        ((Mesh(c),) + sides[1:], "transfinite: side1 must have exactly one submesh"),
        ((Mesh(c, "SEG2"),) + sides[1:], "transfinite: every side must have at least 1 element"),
    ]
    for args, msg in cases:
        n0 = c.capacity()
        with pytest.raises(RuntimeError) as e:
            transfinite(*args)
        assert str(e.value) == msg
        assert c.capacity() == n0


def test_transfinite_checks_the_type_before_adding_nodes():
    c = Coords(2)
    sides, _ = square_sides(c, 3, 3)
    n0 = c.capacity()
    runtime_error("transfinite: unsupported element type HEX8 (expected QUA4, TRI3, QUA8, QUA9, TRI6)",
                  lambda: transfinite(*sides, "HEX8"))
    assert c.capacity() == n0


def test_transfinite_refuses_unchained_sides():
    c = Coords(2)
    sides, pts = square_sides(c, 2, 2)
    stray = c.add_node([0.5, -0.2])
    broken = Mesh(c, "SEG2")
    broken[0].add_cell([pts[0], stray])
    mid = c.add_node([0.5, 0.0])
    broken[0].add_cell([mid, pts[1]])
    n0 = c.capacity()
    runtime_error(f"transfinite: the cells of side1 are not chained (cell 1 starts at node {mid.id}, "
                  f"not at node {stray.id})", lambda: transfinite(broken, *sides[1:]))
    assert c.capacity() == n0


# ---- sweep and sweep_solid -------------------------------------------------------------

def test_sweep_layers_between_parallel_lines():
    c = Coords(2)
    p = [c.add_node(q) for q in ([0.0, 0.0], [3.0, 0.0], [0.0, 2.0], [3.0, 2.0])]
    a, b = line(p[0], p[1], 3), line(p[2], p[3], 3)
    n0 = c.capacity()
    m = sweep(a, b, 2)
    assert c.capacity() - n0 == 4
    assert new_positions(c, n0) == [[0.0, 1.0], [1.0, 1.0], [2.0, 1.0], [3.0, 1.0]]
    assert m.cell_count() == 6 and cells(m)[0] == (0, cells(a)[0][1], n0 + 1, n0)
    assert_positive_jacobians(m)
    n0 = c.capacity()
    direct = sweep(a, b, 1)
    assert c.capacity() == n0 and len(cells(direct)) == 3
    for etype, count in (("TRI3", 12), ("QUA8", 6), ("QUA9", 6), ("TRI6", 12)):
        out = sweep(a, b, 2, etype)
        assert out.element_types() == [etype] and out.cell_count() == count
        assert_positive_jacobians(out)


def test_sweep_checks_type_first_and_refuses_unchained_lines():
    c = Coords(2)
    p = [c.add_node(q) for q in ([0.0, 0.0], [3.0, 0.0], [0.0, 2.0], [3.0, 2.0])]
    a, b = line(p[0], p[1], 3), line(p[2], p[3], 3)
    n0 = c.capacity()
    runtime_error("sweep: unsupported element type HEX8 (expected QUA4, TRI3, QUA8, QUA9, TRI6)",
                  lambda: sweep(a, b, 2, "HEX8"))
    assert c.capacity() == n0
    gap = Mesh(c, "SEG2")
    q = [c.add_node(x) for x in ([0.0, 2.0], [1.0, 2.0], [1.5, 2.0], [3.0, 2.0], [2.0, 2.0])]
    gap[0].add_cell([q[0], q[1]])
    gap[0].add_cell([q[2], q[3]])
    gap[0].add_cell([q[4], q[3]])
    n0 = c.capacity()
    runtime_error(f"sweep: the cells of mesh_b are not chained (cell 1 starts at node {q[2].id}, not at node {q[1].id})",
                  lambda: sweep(a, gap, 2))
    assert c.capacity() == n0


def test_sweep_between_closed_rings_has_no_seam():
    c = Coords(2)
    o = c.add_node([0.0, 0.0])
    inner, outer = circle(o, [0, 0, 1], 1.0, 8), circle(o, [0, 0, 1], 2.0, 8)
    n0 = c.capacity()
    m = sweep(outer, inner, 3)  # outer ring below: counter-clockwise cells
    assert c.capacity() - n0 == 8 * 2  # 8 columns, not 9: the ring closes on column 0
    assert m.cell_count() == 24
    assert_positive_jacobians(m)
    used = {x for cell in cells(m) for x in cell}
    assert set(range(n0, n0 + 16)) <= used


def test_sweep_refusals_leave_coords_unchanged():
    c = Coords(2)
    other = Coords(2)
    p = [c.add_node(q) for q in ([0.0, 0.0], [3.0, 0.0], [0.0, 2.0], [3.0, 2.0])]
    a, b = line(p[0], p[1], 3), line(p[2], p[3], 2)
    x = [other.add_node([0.0, 0.0]), other.add_node([1.0, 0.0])]
    cases = [
        ((a, b, 0), "sweep: n_layers must be ≥ 1, got 0"),
        ((a, b, 2), "sweep: mesh_a has 3 elements but mesh_b has 2"),
        ((a, line(x[0], x[1], 3), 2), "sweep: meshes are attached to different Coords"),
        ((Mesh(c, "SEG2"), b, 2), "sweep: mesh_a has 0 elements but mesh_b has 2"),
        ((Mesh(c, "SEG2"), Mesh(c, "SEG2"), 2), "sweep: the lines have no elements"),
        ((Mesh(Coords(2)), b, 2), "sweep: mesh_a must have exactly one submesh"),
        ((a, a | b, 2), "sweep: mesh_b must have exactly one submesh"),
        ((line(p[0], p[1], 3, "SEG3"), b, 2), "sweep: mesh_a must be a SEG2 mesh"),
        ((a, line(p[2], p[3], 3, "SEG3"), 2), "sweep: mesh_b must be a SEG2 mesh"),
    ]
    for args, msg in cases:
        n0 = c.capacity()
        runtime_error(msg, lambda: sweep(*args))
        assert c.capacity() == n0


def plate(c, z, nx=2, ny=2, etype="QUA4"):
    sides, _ = square_sides(c, nx, ny, z=z)
    return transfinite(*sides, etype)


def test_sweep_solid_builds_positive_hexahedra_and_prisms():
    c = Coords(3)
    bottom, top = plate(c, 0.0), plate(c, 1.0)
    n0 = c.capacity()
    solid = sweep_solid(bottom, top, 2)
    assert solid.element_types() == ["HEX8"] and solid.cell_count() == 8
    assert c.capacity() - n0 == 9
    assert all(pos(c, i)[2] == 0.5 for i in range(n0, n0 + 9))
    assert_positive_jacobians(solid)
    tb, tt = plate(c, 0.0, etype="TRI3"), plate(c, 2.0, etype="TRI3")
    prisms = tb.sweep_solid(tt, 3)
    assert prisms.element_types() == ["PENTA6"] and prisms.cell_count() == 24
    assert_positive_jacobians(prisms)


def test_sweep_solid_requires_one_to_one_correspondence():
    c = Coords(3)
    n = [c.add_node([float(x), float(y), float(z)]) for z in (0, 1) for y in (0, 1) for x in (0, 1, 2)]
    # bottom: two quads sharing the edge 1-4; the top folds both onto one quad.
    bottom = Mesh(c, "QUA4")
    bottom[0].add_cell([n[0], n[1], n[4], n[3]])
    bottom[0].add_cell([n[1], n[2], n[5], n[4]])
    folded = Mesh(c, "QUA4")
    folded[0].add_cell([n[6], n[7], n[10], n[9]])
    folded[0].add_cell([n[6], n[7], n[10], n[9]])
    n0 = c.capacity()
    runtime_error("sweep_solid: inconsistent node correspondence between the two meshes",
                  lambda: sweep_solid(bottom, folded, 2))
    runtime_error("sweep_solid: inconsistent node correspondence between the two meshes",
                  lambda: sweep_solid(folded, bottom, 2))
    assert c.capacity() == n0
    tri = Mesh(c, "TRI3")
    tri[0].add_cell([n[0], n[1], n[4]])
    far = Coords(3)
    elsewhere = Mesh(far, "QUA4")
    elsewhere[0].add_cell([far.add_node([0.0, 0.0, float(k)]) for k in range(4)])
    one = Mesh(c, "QUA4")
    one[0].add_cell([n[6], n[7], n[10], n[9]])
    cases = [
        ((bottom, bottom | folded, 2), "sweep_solid: both meshes must have exactly one submesh"),
        ((bottom, elsewhere, 2), "sweep_solid: meshes are attached to different Coords"),
        ((bottom, one, 2), "sweep_solid: mesh_a has 2 cells but mesh_b has 1"),
        ((bottom, tri, 2), "sweep_solid: element types differ (QUA4 vs TRI3)"),
        ((bottom, bottom, 0), "sweep_solid: n_layers must be ≥ 1, got 0"),
        ((line(n[0], n[1], 1), line(n[6], n[7], 1), 1), "sweep_solid: unsupported surface type SEG2 (supported: TRI3, QUA4)"),
    ]
    for args, msg in cases:
        runtime_error(msg, lambda: sweep_solid(*args))
        assert c.capacity() == n0


# ---- extrude and revolve ---------------------------------------------------------------

def test_extrude_line_layers():
    c = Coords(2)
    a, b = c.add_node([0.0, 0.0]), c.add_node([2.0, 0.0])
    src = line(a, b, 2)
    n0 = c.capacity()
    m = extrude(src, [0.0, 3.0], 3)
    assert c.capacity() - n0 == 9 and m.element_types() == ["QUA4"] and m.cell_count() == 6
    assert pos(c, n0) == [0.0, 1.0] and pos(c, n0 + 8) == [2.0, 3.0]
    assert cells(m)[0] == (a.id, cells(src)[0][1], n0 + 1, n0)
    assert_positive_jacobians(m)


def test_extrude_mixed_parts_share_columns_and_give_positive_hexahedra():
    c = Coords(3)
    surface = plate(c, 0.0, 3, 2)
    mixed = line(surface.node(0, 0, 0), surface.node(0, 0, 1), 1)
    mixed.add_subs(surface)
    n0 = c.capacity()
    out = mixed.extrude([0.0, 0.0, 1.0], 2)
    assert out.element_types() == ["QUA4", "HEX8"] and out.cell_counts() == [2, 12]
    assert c.capacity() - n0 == 12 * 2  # 12 distinct source nodes, two layers
    assert set(cells(out, 0)[0]) <= {x for cell in cells(out, 1) for x in cell}
    assert_positive_jacobians(out)
    assert_positive_jacobians(extrude(surface, [0, 0, 2.0], 3))
    assert_positive_jacobians(to_quadratic(extrude(surface, [0, 0, 2.0], 2)))


def test_extrude_refusals():
    c2 = Coords(2)
    sides, _ = square_sides(c2, 2, 2)
    quad = transfinite(*sides)
    tri = transfinite(*sides, "TRI3")
    seg = sides[0]
    c1 = Coords(1)
    s1 = line(c1.add_node([0.0]), c1.add_node([1.0]), 2)
    c3 = Coords(3)
    tet_src = plate(c3, 0.0)
    tets = convert(extrude(tet_src, [0, 0, 1.0], 1), "TET4")
    cases = [
        (lambda: extrude(seg, [0.0, 1.0], 0), c2, "extrude: n_layers must be ≥ 1, got 0"),
        (lambda: extrude(seg, [0.0, 0.0, 1.0], 1), c2, "extrude: direction has 3 components but node dimension is 2"),
        (lambda: extrude(quad, [0.0, 1.0], 1), c2,
         "extrude: sweeping QUA4 elements produces HEX8, which needs 3-D coordinates (the mesh is 2-D)"),
        (lambda: extrude(tri, [0.0, 1.0], 1), c2,
         "extrude: sweeping TRI3 elements produces PENTA6, which needs 3-D coordinates (the mesh is 2-D)"),
        (lambda: extrude(s1, [1.0], 1), c1,
         "extrude: sweeping SEG2 elements produces QUA4, which needs 3-D coordinates (the mesh is 1-D)"),
        (lambda: extrude(tets, [0.0, 0.0, 1.0], 1), c3,
         "extrude: cannot sweep TET4 elements (supported: SEG2, TRI3, QUA4)"),
        (lambda: extrude(seg, [0.0, 0.0], 2), c2, "extrude: direction must be non-zero"),
        (lambda: extrude(seg, [math.nan, 1.0], 2), c2, "extrude: direction must have finite components"),
        (lambda: extrude(seg, [math.inf, 0.0], 2), c2, "extrude: direction must have finite components"),
        (lambda: extrude(Mesh(c2, "SEG2"), [0.0, 1.0], 2), c2, "extrude: mesh has no cells"),
        (lambda: extrude(Mesh(Coords(2)), [0.0, 1.0], 2), c2, "coords: mesh has no submeshes"),
    ]
    for call, coords, msg in cases:
        n0 = coords.capacity()
        runtime_error(msg, call)
        assert coords.capacity() == n0


def test_revolve_quarter_turn_positions():
    c = Coords(2)
    a, b = c.add_node([1.0, 0.0]), c.add_node([2.0, 0.0])
    src = line(a, b, 1)
    n0 = c.capacity()
    m = revolve(src, 1.5707963267948966, 1, [0.0, 0.0])
    assert pos(c, n0) == [6.123233995736766e-17, 1.0]
    assert pos(c, n0 + 1) == [1.2246467991473532e-16, 2.0]
    assert cells(m) == [(a.id, b.id, n0 + 1, n0)]
    # The axis is ignored in 2-D, whatever its length.
    assert revolve(src, 1.0, 2, [0.0, 0.0], axis=[1.0]).cell_count() == 2


def test_revolve_full_turn_closes_the_ring():
    c = Coords(2)
    a, b = c.add_node([1.0, 0.0]), c.add_node([2.0, 0.0])
    src = line(a, b, 2)
    for angle in (2 * math.pi, -2 * math.pi, 6.283185313462771):
        n0 = c.capacity()
        m = revolve(src, angle, 8, [0.0, 0.0])
        assert c.capacity() - n0 == 7 * 3
        # the last layer ends on the source's own nodes (whichever corners
        # of the cell they are, the cell being oriented)
        last = cells(m)[-1]
        assert len(set(last) & {a.id, b.id, cells(src)[0][1]}) == 2
    n0 = c.capacity()
    revolve(src, 6.283185313462772, 8, [0.0, 0.0])  # the largest accepted angle is an open sweep
    assert c.capacity() - n0 == 8 * 3
    ring = revolve(src, 2 * math.pi, 12, [0.0, 0.0])
    assert_positive_jacobians(ring)


def test_revolve_3d_about_an_axis():
    c = Coords(3)
    sides, _ = square_sides(c, 2, 2, corners=((1.0, 0.0), (2.0, 0.0), (2.0, 1.0), (1.0, 1.0)), z=0.0)
    # The square lies in z = 0, counter-clockwise seen from +z; turning it
    # right-handed about -y (axis normalised from length 2) lifts it to +z.
    patch = transfinite(*sides)
    n0 = c.capacity()
    solid = revolve(patch, math.pi / 2, 4, [0.0, 0.0, 0.0], [0.0, -2.0, 0.0])
    assert solid.element_types() == ["HEX8"] and solid.cell_count() == 16
    assert c.capacity() - n0 == 9 * 4
    # Columns follow the first occurrences in the source cells; the last
    # layer is each source point (x, y, 0) turned to (0, y, x).
    order = list(dict.fromkeys(x for cell in cells(patch) for x in cell))
    for i, src in enumerate(order):
        x, y, _ = pos(c, src)
        assert pos(c, n0 + 9 * 3 + i) == pytest.approx([0.0, y, x], abs=1e-15)
    assert_positive_jacobians(solid)
    # The opposite turn about the opposite axis is the same turn: the cells stay positive.
    assert min(signed_jacobians(revolve(patch, -math.pi / 2, 4, [0.0, 0.0, 0.0], [0.0, -1.0, 0.0]))) > 0


@pytest.mark.parametrize("args,msg", [
    ((1.0, 0, [0.0, 0.0]), "revolve: n_layers must be ≥ 1, got 0"),
    ((0.0, 1, [0.0, 0.0]), "revolve: angle must be a non-zero, finite number of radians"),
    ((-0.0, 1, [0.0, 0.0]), "revolve: angle must be a non-zero, finite number of radians"),
    ((math.nan, 1, [0.0, 0.0]), "revolve: angle must be a non-zero, finite number of radians"),
    ((math.inf, 1, [0.0, 0.0]), "revolve: angle must be a non-zero, finite number of radians"),
    ((-7.0, 1, [0.0, 0.0]), "revolve: angle -7 rad exceeds a full turn (|angle| ≤ 2π); revolve by 2π to close the ring"),
    ((6.283185313462773, 1, [0.0, 0.0]),
     "revolve: angle 6.283185313462773 rad exceeds a full turn (|angle| ≤ 2π); revolve by 2π to close the ring"),
    ((1.0, 1, [0.0, 0.0, 0.0]), "revolve: center has 3 components but the mesh is 2-D"),
    ((1.0, 1, [math.nan, 0.0]), "revolve: center must have finite components"),
    ((1.0, 1, [1.5, 0.0]), "revolve: some node lies on the rotation axis, which would collapse the cells touching it "
                           "(move the source off the axis)"),
    ((2 * math.pi, 1, [0.0, 0.0]), "revolve: a full turn needs n_layers ≥ 3, got 1"),
    ((2 * math.pi, 2, [0.0, 0.0]), "revolve: a full turn needs n_layers ≥ 3, got 2"),
])
def test_revolve_refusals_2d(args, msg):
    c = Coords(2)
    src = line(c.add_node([1.0, 0.0]), c.add_node([2.0, 0.0]), 2)
    n0 = c.capacity()
    runtime_error(msg, lambda: revolve(src, *args))
    assert c.capacity() == n0


@pytest.mark.parametrize("center,axis,msg", [
    ([0.0, 0.0, 0.0], None, "revolve: a 3-D mesh needs a rotation axis"),
    ([0.0, 0.0, 0.0], [0.0, 1.0], "revolve: axis has 2 components but must be 3-D"),
    ([0.0, 0.0, 0.0], [0.0, 0.0, 0.0], "revolve: axis must be non-zero"),
    ([0.0, 0.0, 0.0], [0.0, math.inf, 0.0], "revolve: axis must have finite components"),
    ([0.0, 0.0, 0.0], [math.nan, 1.0, 0.0], "revolve: axis must have finite components"),
    ([0.0, math.inf, 0.0], [0.0, 1.0, 0.0], "revolve: center must have finite components"),
    ([1.0, 0.0, 0.0], [0.0, 0.0, 2.0], "revolve: some node lies on the rotation axis, which would collapse the cells "
                                         "touching it (move the source off the axis)"),
])
def test_revolve_refusals_3d(center, axis, msg):
    c = Coords(3)
    src = line(c.add_node([1.0, 0.0, 0.0]), c.add_node([2.0, 0.0, 0.0]), 2)
    n0 = c.capacity()
    runtime_error(msg, lambda: revolve(src, 1.0, 2, center, axis))
    assert c.capacity() == n0


# ---- to_quadratic and convert ----------------------------------------------------------------

def test_to_quadratic_shares_mid_edge_nodes_across_submeshes():
    c = Coords(2)
    n = [c.add_node(p) for p in ([0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0])]
    tri = Mesh(c, "TRI3")
    tri[0].add_cell([n[0], n[1], n[2]])
    tri[0].add_cell([n[0], n[2], n[3]])
    tri[0].face_color = (220, 60, 60)
    seg = Mesh(c, "SEG2")
    seg[0].add_cell([n[2], n[0]])
    tri.add_subs(seg)
    F = c.capacity()
    q = to_quadratic(tri)
    assert q.element_types() == ["TRI6", "SEG3"] and c.capacity() - F == 5
    assert cells(q, 0) == [(0, 1, 2, F, F + 1, F + 2), (0, 2, 3, F + 2, F + 3, F + 4)]
    assert cells(q, 1) == [(2, 0, F + 2)]
    assert pos(c, F + 2) == [0.5, 0.5]
    assert q[0].face_color == (220, 60, 60) and q[1].face_color == (180, 200, 230)
    assert_positive_jacobians(q)


def test_to_quadratic_refusals_add_nothing():
    c = Coords(3)
    src = plate(c, 0.0)
    q8 = to_quadratic(src)
    assert q8.element_types() == ["QUA8"]
    pyr = Mesh(c, "PYRA5")
    pyr[0].add_cell([src.node(0, 0, k) for k in range(4)] + [src.node(0, 1, 2)])
    mixed = src.duplicate()
    mixed.add_subs(pyr)
    for mesh, msg in ((mixed, "to_quadratic: PYRA5 has no quadratic counterpart"),
                      (q8, "to_quadratic: QUA8 has no quadratic counterpart"),
                      (Mesh(Coords(2)), "coords: mesh has no submeshes")):
        n0 = c.capacity()
        runtime_error(msg, lambda: to_quadratic(mesh))
        assert c.capacity() == n0


def test_convert_splits_and_copies():
    c = Coords(3)
    quads = plate(c, 0.0, 3, 1)
    n0 = c.capacity()
    tris = convert(quads, "TRI3")
    qc = cells(quads)
    assert cells(tris) == [t for a, b, cc, d in qc for t in ((a, b, cc), (a, cc, d))]
    assert c.capacity() == n0
    hexes = extrude(quads, [0.0, 0.0, 1.0], 1)
    tets = hexes.convert("TET4")
    assert tets.cell_count() == 18
    vols = []
    for cell in cells(tets):
        p = np.array([pos(c, i) for i in cell])
        vols.append(np.linalg.det(np.array([p[1] - p[0], p[2] - p[0], p[3] - p[0]])) / 6)
    assert np.allclose(vols, 1 / 18) and min(vols) > 0
    assert_positive_jacobians(tets)
    mixed = quads.duplicate()
    mixed.add_subs(tris)
    both = convert(mixed, "TRI3")
    assert both.cell_counts() == [6, 6] and cells(both, 1) == cells(tris)
    for src, target in ((tris, "QUA4"), (quads, "QUA8"), (quads, "TET4"), (hexes, "PENTA6")):
        n0 = c.capacity()
        t0 = src.element_types()[0]
        runtime_error(f"convert: no {t0} → {target} conversion (supported: identity, QUA4 → TRI3, HEX8 → TET4)",
                      lambda: convert(src, target))
        assert c.capacity() == n0


# ---- obvious faults: sizes, NaN, 2-D circle normals -----------------------------------------------

def test_oversized_requests_are_refused_before_allocation():
    # Counts whose cells no machine holds are refused where the argument is
    # read, naming it; a product of a fitting count and a large mesh at the
    # entry of the operation. Nothing is added to the Coords either way.
    c = Coords(2)
    a, b = c.add_node([0.0, 0.0]), c.add_node([1.0, 0.0])
    o = c.add_node([0.0, 0.0])
    top = c.add_node([0.0, 1.0])
    seg = line(a, b, 1)

    def beyond(cells):
        return re.escape(f"would need about {cells:.3g} cells, more than this machine can hold (at most about ") + \
            r".* GB of memory\)$"
    cases = [
        (lambda: line(a, b, 2 ** 31), "line: n_elems = 2147483648 " + beyond(2.0 ** 31)),
        (lambda: line(a, b, 2 ** 40), "line: n_elems = 1099511627776 " + beyond(2.0 ** 40)),
        (lambda: arc(a, o, top, 2 ** 31), "arc: n_elems = 2147483648 " + beyond(2.0 ** 31)),
        (lambda: circle(o, [0, 0, 1], 1.0, 2 ** 33), "circle: n_elems = 8589934592 " + beyond(2.0 ** 33)),
        (lambda: extrude(seg, [0.0, 1.0], 2 ** 63), "extrude: n_layers = 9223372036854775808 " + beyond(2.0 ** 63)),
        (lambda: sweep(seg, seg, 2 ** 62), "sweep: n_layers = 4611686018427387904 " + beyond(2.0 ** 62)),
        (lambda: sweep_solid(seg, seg, 2 ** 32), "sweep_solid: n_layers = 4294967296 " + beyond(2.0 ** 32)),
        (lambda: revolve(seg, 1.0, 2 ** 31, [0.0, -1.0]), "revolve: n_layers = 2147483648 " + beyond(2.0 ** 31)),
    ]
    for call, msg in cases:
        n0 = c.capacity()
        with pytest.raises(OverflowError, match="^" + msg):
            call()
        assert c.capacity() == n0


def test_layer_counts_times_cells_beyond_memory_are_refused_at_entry():
    # 10^8 layers fit one by one, not over a line of 40 cells.
    c = Coords(2)
    m = line(c.add_node([0.0, 0.0]), c.add_node([1.0, 0.0]), 40)
    top = m.translate([0.0, 1.0])
    n0 = c.capacity()
    for call in (lambda: extrude(m, [0.0, 1.0], 10 ** 8), lambda: sweep(m, top, 10 ** 8)):
        with pytest.raises(RuntimeError, match=r"the result would hold 4000000000 cells, more than this machine can hold"):
            call()
        assert c.capacity() == n0


@pytest.mark.parametrize("normal,radius,msg", [
    ([0, 0, 1], 0.0, "circle: radius must be > 0"),
    ([0, 0, 1], -1.0, "circle: radius must be > 0"),
    ([0, 0, 1], math.nan, "circle: radius must be a finite number, got NaN"),
    ([0, 0, 1], math.inf, "circle: radius must be a finite number, got inf"),
    ([0, 1], 1.0, "circle: normal must have exactly 3 components"),
    ([0, 0, math.nan], 1.0, "circle: normal must have finite components"),
    ([0, math.inf, 1], 1.0, "circle: normal must have finite components"),
    ([0, 0, 0], 1.0, "circle: normal vector must not be zero"),
    ([0, 1, 1], 1.0, "circle: a 2-D circle needs a normal along ±z, got (0, 1, 1)"),
    ([1, 0, 0], 1.0, "circle: a 2-D circle needs a normal along ±z, got (1, 0, 0)"),
])
def test_circle_refusals(normal, radius, msg):
    c = Coords(2)
    o = c.add_node([0.0, 0.0])
    n0 = c.capacity()
    runtime_error(msg, lambda: circle(o, normal, radius, 8))
    assert c.capacity() == n0


def test_circle_in_3d_accepts_any_normal():
    c = Coords(3)
    o = c.add_node([1.0, 2.0, 3.0])
    n0 = c.capacity()
    circle(o, [0.6, 0.8, 0.0], 2.0, 5)
    for p in new_positions(c, n0):
        v = np.array(p) - [1.0, 2.0, 3.0]
        assert abs(np.linalg.norm(v) - 2.0) < 1e-14 and abs(v @ [0.6, 0.8, 0.0]) < 1e-14


@pytest.mark.parametrize("call,msg", [
    (lambda a, o, b, x: line(a, b, 4, "TRI3"), "line: unsupported element type TRI3 (expected SEG2 or SEG3)"),
    (lambda a, o, b, x: line(a, b, 0), "line: n_elems must be ≥ 1, got 0"),
    (lambda a, o, b, x: line(a, a, 3), "line: the end nodes coincide, so the cells would have zero length"),
    (lambda a, o, b, x: line(a, x, 2), "line: nodes belong to different Coords"),
    (lambda a, o, b, x: circle(o, (0, 0, 1), 1.0, 2), "circle: n_elems must be ≥ 3, got 2"),
    (lambda a, o, b, x: circle(o, (0, 0, 1), 1.0, 8, "QUA4"), "circle: unsupported element type QUA4 (expected SEG2 or SEG3)"),
    (lambda a, o, b, x: arc(a, o, b, 0), "arc: n_elems must be ≥ 1, got 0"),
    (lambda a, o, b, x: arc(a, o, x, 2), "arc: nodeA, center and nodeB belong to different Coords"),
    (lambda a, o, b, x: arc(a, o, a, 2), "arc: nodeA, center and nodeB are colinear (arc plane is undefined)"),
    (lambda a, o, b, x: arc(o, o, b, 2), "arc: nodeA and nodeB must not coincide with center"),
])
def test_curve_refusals(call, msg):
    c = Coords(2)
    a, o, b = c.add_node([1.0, 0.0]), c.add_node([0.0, 0.0]), c.add_node([0.0, 1.0])
    x = Coords(2).add_node([0.0, 0.0])
    n0 = c.capacity()
    runtime_error(msg, lambda: call(a, o, b, x))
    assert c.capacity() == n0


def test_count_refusals_below_the_least_agree_from_zero_down():
    # Every count below the least its function takes, from just below it
    # to far below 0, is refused alike where it is converted: one type
    # (OverflowError, as for any count out of its integer range) and one
    # text naming the value.
    c = Coords(2)
    a, o, b = c.add_node([1.0, 0.0]), c.add_node([0.0, 0.0]), c.add_node([0.0, 1.0])
    seg = line(a, b, 1)
    cases = [
        ("line: n_elems", 1, lambda n: line(a, b, n)),
        ("arc: n_elems", 1, lambda n: arc(a, o, b, n)),
        ("circle: n_elems", 3, lambda n: circle(o, [0, 0, 1], 1.0, n)),
        ("sweep: n_layers", 1, lambda n: sweep(seg, seg, n)),
        ("sweep_solid: n_layers", 1, lambda n: sweep_solid(seg, seg, n)),
        ("extrude: n_layers", 1, lambda n: extrude(seg, [0.0, 1.0], n)),
        ("revolve: n_layers", 1, lambda n: revolve(seg, 1.0, n, [0.0, -1.0])),
    ]
    for what, least, call in cases:
        for n in sorted({least - 1, 0, -1, -2 ** 70}):
            with pytest.raises(OverflowError) as e:
                call(n)
            assert str(e.value) == f"{what} must be ≥ {least}, got {n}"


@pytest.mark.parametrize("ends,n", [
    (([0.0, 0.0], [0.0, 0.0]), 1),                 # one point, one cell
    (([2.0, -1.0], [2.0, -1.0]), 3),               # one point, several cells
    (([1.0, 0.0], [1.0 + 4 * 2.0 ** -52, 0.0]), 8),  # 4 ulps apart, 8 cells: neighbours round together
])
def test_line_refuses_cells_of_zero_length(ends, n):
    for dim in (2, 3):
        c = Coords(dim)
        a, b = (c.add_node(p + [0.0] * (dim - 2)) for p in ends)
        n0 = c.capacity()
        with pytest.raises(RuntimeError, match=r"^line: (the end nodes coincide|cell \d+ would have zero length)"):
            line(a, b, n)
        assert c.capacity() == n0
    # The same ends a cell or two fewer apart than the positions between
    # them are still split (4 cells over 4 ulps).
    if ends[0] != ends[1]:
        c = Coords(2)
        m = line(c.add_node(ends[0]), c.add_node(ends[1]), 4)
        assert len({p.position()[0] for cell in m[0] for p in cell}) == 5


def test_arc_refuses_cells_of_zero_length():
    # A quarter turn of radius 1 about a centre at 1e15, where neighbouring
    # doubles are 0.125 apart: 100 cells cannot be told apart, 4 can.
    c = Coords(2)
    o = c.add_node([1e15, 1e15])
    a = c.add_node([1e15 + 1, 1e15])
    b = c.add_node([1e15, 1e15 + 1])
    n0 = c.capacity()
    with pytest.raises(RuntimeError, match=r"^arc: cell \d+ would have zero length: 100 cells are more than"):
        arc(a, o, b, 100)
    assert c.capacity() == n0
    assert len(arc(a, o, b, 4)[0]) == 4


def test_arc_radius_and_half_turn_refusals():
    c = Coords(2)
    o = c.add_node([0.0, 0.0])
    a = c.add_node([1.0, 0.0])
    far = c.add_node([0.0, 1.001])
    back = c.add_node([-1.0, 0.0])
    n0 = c.capacity()
    runtime_error("arc: nodeA and nodeB are not equidistant from center (radii 1 and 1.001)", lambda: arc(a, o, far, 2))
    runtime_error("arc: nodeA, center and nodeB are colinear (arc plane is undefined)", lambda: arc(a, o, back, 2))
    assert c.capacity() == n0


# ---- generated meshes carry positive Jacobians ----------------------------------------------------

def test_plate_with_hole_pipeline_has_positive_jacobians():
    c = Coords(2)
    n = lambda x, y: c.add_node([x, y])
    o = n(0.0, 0.0)
    r_in, L = 1.0, 3.0
    h = math.sqrt(0.5)
    # Quarter plate with a quarter hole: two transfinite patches split by
    # the 45° line.
    a0, a45, a90 = n(r_in, 0.0), n(r_in * h, r_in * h), n(0.0, r_in)
    b0, b45, b90 = n(L, 0.0), n(L, L), n(0.0, L)
    p1 = transfinite(line(a0, b0, 4), line(b0, b45, 3), line(b45, a45, 4), arc(a45, o, a0, 3))
    p2 = transfinite(line(a45, b45, 4), line(b45, b90, 3), line(b90, a90, 4), arc(a90, o, a45, 3))
    assert_positive_jacobians(p1)
    assert_positive_jacobians(p2)
    for etype in ("TRI3", "QUA8", "QUA9", "TRI6"):
        assert_positive_jacobians(transfinite(line(a0, b0, 4), line(b0, b45, 3), line(b45, a45, 4),
                                              arc(a45, o, a0, 3), etype))


# ---- edge cases of the data model ------------------------------------------------------------------

def test_sweep_of_a_line_with_itself_and_empty_surfaces():
    # a line swept onto itself makes cells of no area: refused, no node added
    c = Coords(2)
    a = line(c.add_node([0.0, 0.0]), c.add_node([2.0, 0.0]), 2)
    n0 = c.capacity()
    with pytest.raises(RuntimeError, match="^sweep: the cell between segment 0 of mesh_a and segment 0 of mesh_b "
                                           r"\(layer 0\) would have a zero or folded area"):
        sweep(a, a, 2)
    assert c.capacity() == n0
    c3 = Coords(3)
    empty = sweep_solid(Mesh(c3, "QUA4"), Mesh(c3, "QUA4"), 3)
    assert empty.element_types() == ["HEX8"] and empty.cell_counts() == [0] and c3.capacity() == 0


def test_new_nodes_take_the_active_positions_in_every_configuration():
    c = Coords(2)
    a, b = c.add_node([0.0, 0.0]), c.add_node([2.0, 0.0])
    c.add_config("moved")
    c.select(1)
    b.set_position([4.0, 0.0])
    n0 = c.capacity()
    q = to_quadratic(line(a, b, 1))
    assert pos(c, n0) == [2.0, 0.0]
    c.select(0)
    assert pos(c, n0) == [2.0, 0.0]  # the midpoint of the active configuration, stored in both
    assert q.element_types() == ["SEG3"]


def test_convert_and_to_quadratic_keep_face_colours():
    c = Coords(2)
    sides, _ = square_sides(c, 2, 1)
    quads = transfinite(*sides)
    assert quads[0].face_color == (180, 200, 230)
    quads[0].face_color = (220, 60, 60)
    assert convert(quads, "TRI3")[0].face_color == (220, 60, 60)
    assert convert(quads, "QUA4")[0].face_color == (220, 60, 60)
    assert to_quadratic(quads)[0].face_color == (220, 60, 60)


def test_plate_with_hole_example(capsys):
    import pathlib
    import runpy
    example = pathlib.Path(__file__).resolve().parents[4] / "examples" / "plate_with_hole.py"
    g = runpy.run_path(str(example))
    out = capsys.readouterr().out
    # 8 patches × 4 arc cells around, 7 nodes out along each radius, the
    # centre node; the plate has 3 node layers; the quadratic plate adds one
    # node per edge: 672 around, 576 radial, 448 through the thickness.
    assert "nodes: 225  QUA4 cells: 192" in out
    assert "nodes: 673  HEX8 cells: 384" in out
    assert "nodes: 2369  element types: ['HEX20']  cells: 384" in out
    assert_positive_jacobians(g["surface"])
    assert_positive_jacobians(g["plate"])


def test_seg3_middle_nodes_near_the_largest_double_are_made_and_named_by_the_call():
    """The middle node of a SEG3 was computed as (a + b) / 2, whose sum overflows near the largest double,
    and the refusal that followed was worded "to_quadratic:" under a call of `line`. Halves first: the
    midpoints are the finite ones, and the quadratic step names the function called."""
    c = r.Coords(2)
    m = r.line(c.add_node([1.7e308, 5.0]), c.add_node([1.7e308, -5.0]), 2, "SEG3")
    assert [cell.nodes()[2].position() for cell in m[0]] == [[1.7e308, 2.5], [1.7e308, -2.5]]
    c = r.Coords(3)
    a, b = c.add_node([1.5e308, 1.5e308, 0.0]), c.add_node([1.7e308, 1.7e308, 0.0])
    q = r.to_quadratic(r.line(a, b, 1))
    assert q[0][0].nodes()[2].position() == pytest.approx([1.6e308, 1.6e308, 0.0], rel=1e-15)
