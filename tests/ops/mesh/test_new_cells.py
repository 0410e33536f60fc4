"""Every function that creates cells returns cells of positive Jacobian, whatever the direction of its
input and its scale, and volume meshes whose skin points out; skins and borders of cells kept as the user
gave them (clockwise, left-handed) point out of those cells too; a sweep that would make cells of zero or
folded volume is refused naming the direction, and adds no node.

`sweep` of lines running right to left, `transfinite` of a clockwise contour and `sweep_solid` against
the surface's normal returned inverted cells (the skin of such a solid pointed inward), and `extrude`
along a direction in the section's plane or a `revolve` crossing the section tangentially returned cells
of zero or folded volume. The Jacobians here are computed with numpy from the node positions, with shape
functions written out below (the linear parent's for quadratic cells, whose middle nodes the generators
put at the chord midpoints, so the map is the same); the library's own Jacobians at its Gauss points are
checked too, over the full quadratic map."""
import math

import numpy as np
import pytest

import _rororide as r

# ---- an independent Jacobian --------------------------------------------------------------------------------

G = 1.0 / math.sqrt(3.0)


def _tensor(n):
    return [np.array(p, dtype=float) for p in np.array(np.meshgrid(*[[-G, G]] * n, indexing="ij")).reshape(n, -1).T]


# Reference corners (VTK's node order) and the gradients of the linear shape functions at xi.
def _grad_seg(xi):
    return np.array([[-0.5], [0.5]])


def _grad_tri(xi):
    return np.array([[-1.0, -1.0], [1.0, 0.0], [0.0, 1.0]])


def _grad_qua(xi):
    c = np.array([[-1, -1], [1, -1], [1, 1], [-1, 1]], dtype=float)
    return np.array([[ci[0] * (1 + ci[1] * xi[1]) / 4, ci[1] * (1 + ci[0] * xi[0]) / 4] for ci in c])


def _grad_tet(xi):
    return np.array([[-1.0, -1.0, -1.0], [1.0, 0, 0], [0, 1.0, 0], [0, 0, 1.0]])


def _grad_penta(xi):
    x, y, z = xi
    tri = [(1 - x - y, (-1.0, -1.0)), (x, (1.0, 0.0)), (y, (0.0, 1.0))]
    out = []
    for s in (-1.0, 1.0):  # bottom triangle at zeta = -1, top at +1
        for n, (dx, dy) in tri:
            out.append([dx * (1 + s * z) / 2, dy * (1 + s * z) / 2, n * s / 2])
    return np.array(out)


def _grad_hex(xi):
    c = np.array([[-1, -1, -1], [1, -1, -1], [1, 1, -1], [-1, 1, -1],
                  [-1, -1, 1], [1, -1, 1], [1, 1, 1], [-1, 1, 1]], dtype=float)
    out = []
    for a in c:
        f = [(1 + a[k] * xi[k]) / 2 for k in range(3)]
        out.append([a[0] / 2 * f[1] * f[2], a[1] / 2 * f[0] * f[2], a[2] / 2 * f[0] * f[1]])
    return np.array(out)


_TRI_IN = [np.array(p) for p in ([1 / 6, 1 / 6], [2 / 3, 1 / 6], [1 / 6, 2 / 3])]
_TRI_W = 1 / 6
# type: (corners used, gradient, sample points: the corners and interior rule points, rule weights)
LINEAR = {
    "SEG2": (2, _grad_seg, [np.array([-1.0]), np.array([1.0])], _tensor(1), 1.0),
    "TRI3": (3, _grad_tri, [np.array(p, float) for p in ([0, 0], [1, 0], [0, 1])], _TRI_IN, _TRI_W),
    "QUA4": (4, _grad_qua, [np.array(p, float) for p in ([-1, -1], [1, -1], [1, 1], [-1, 1])], _tensor(2), 1.0),
    "TET4": (4, _grad_tet, [np.zeros(3)], [np.array([0.25, 0.25, 0.25])], 1 / 6),
    "PENTA6": (6, _grad_penta, [np.array([x, y, z], float) for z in (-1, 1) for x, y in ([0, 0], [1, 0], [0, 1])],
               [np.array([p[0], p[1], z]) for z in (-G, G) for p in _TRI_IN], _TRI_W),
    "HEX8": (8, _grad_hex, [np.array([x, y, z], float) for z in (-1, 1) for x, y in ([-1, -1], [1, -1], [1, 1], [-1, 1])],
             _tensor(3), 1.0),
}
PARENT = {"SEG3": "SEG2", "TRI6": "TRI3", "QUA8": "QUA4", "QUA9": "QUA4", "TET10": "TET4", "PENTA15": "PENTA6",
          "HEX20": "HEX8"}


def cell_positions(mesh):
    """(element type, array cells × nodes × dim) per sub-mesh."""
    out = []
    for s in range(len(mesh)):
        t = mesh.element_types()[s]
        out.append((t, np.array([[n.position() for n in cell.nodes()] for cell in mesh[s]], dtype=float)))
    return out


def numpy_jacobians(mesh):
    """det J at the corners and interior rule points of every cell, and the measure of the mesh (the rule
    integrates the linear parent's det J exactly)."""
    dets, measure = [], 0.0
    for t, X in cell_positions(mesh):
        n, grad, corners, inner, w = LINEAR[PARENT.get(t, t)]
        for x in X[:, :n]:
            for xi in corners + inner:
                dets.append(float(np.linalg.det(x.T @ grad(xi))))
            measure += sum(w * float(np.linalg.det(x.T @ grad(xi))) for xi in inner)
    return np.array(dets), measure


def library_jacobians(mesh):
    quadratic = any(t in PARENT for t in mesh.element_types())
    space = r.FiniteElementSpace(mesh, "LAGRANGE2" if quadratic else "LAGRANGE1")
    out = []
    for s in range(len(space)):
        sub = space[s]
        for cell in range(sub.cell_count()):
            for g in range(sub.gauss_count()):
                out.append(float(np.linalg.det(np.array(sub.jacobian(cell, g)).reshape(sub.space_dim, sub.ref_dim))))
    return np.array(out)


def skin_volume(mesh):
    """The volume the skin encloses by the divergence theorem, V = 1/3 ∮ x·n dA, with each facet's own
    node order giving n: triangles exactly, quadrangles as the bilinear patches the cells' faces are
    (2 × 2 Gauss points integrate x · (x_u × x_v) exactly)."""
    flux = 0.0
    sk = r.skin(mesh)
    for t, X in cell_positions(sk):
        for x in X:
            if t.startswith("TRI"):
                flux += np.dot(x[0], np.cross(x[1] - x[0], x[2] - x[0])) / 2
            else:
                a, b, c, d = x[:4]
                for u in (-G, G):
                    for v in (-G, G):
                        p = ((1 - u) * (1 - v) * a + (1 + u) * (1 - v) * b + (1 + u) * (1 + v) * c
                             + (1 - u) * (1 + v) * d) / 4
                        pu = ((1 - v) * (b - a) + (1 + v) * (c - d)) / 4
                        pv = ((1 - u) * (d - a) + (1 + u) * (c - b)) / 4
                        flux += np.dot(p, np.cross(pu, pv))
    return flux / 3


# ---- inputs in both directions --------------------------------------------------------------------------------

def c1():
    return r.Coords(1)


def c2():
    return r.Coords(2)


def c3():
    return r.Coords(3)


def nodes(c, *pts):
    return [c.add_node([float(v) for v in p]) for p in pts]


def hand_mesh(c, etype, pts, conn):
    n = nodes(c, *pts)
    m = r.Mesh(c, etype)
    for cell in conn:
        m[0].add_cell([n[i] for i in cell])
    return m


def clockwise_quads(c):
    """Two QUA4 cells given clockwise (negative Jacobian)."""
    return hand_mesh(c, "QUA4", [(0, 0), (1, 0), (2, 0), (0, 1), (1, 1.5), (2, 1)], [(0, 3, 4, 1), (1, 4, 5, 2)])


def clockwise_tris(c):
    return r.convert(r.invert(clockwise_quads(c)), "TRI3").invert()


def plate(c, y0=0.0, z=0.0):
    """A 2 × 2 QUA4 plate in the plane z, counter-clockwise seen from +z."""
    a, b = nodes(c, (1, y0, z), (2, y0, z))
    return r.extrude(r.line(a, b, 2), [0.0, 1.0, 0.0], 2)


def left_handed_hexes(c):
    return r.invert(r.extrude(plate(c), [0.0, 0.0, 1.0], 2))


def lines_right_to_left(c, second_left_to_right=False):
    p = nodes(c, (0, 0), (2, 0), (0, 1), (2.5, 1.2))
    return r.line(p[1], p[0], 3), (r.line(p[2], p[3], 3) if second_left_to_right else r.line(p[3], p[2], 3))


def lines_left_to_right(c):
    p = nodes(c, (0, 0), (2, 0), (0, 1), (2.5, 1.2))
    return r.line(p[0], p[1], 3), r.line(p[2], p[3], 3)


def clockwise_sides(c, reverse=False):
    p = nodes(c, (0, 0), (0, 1), (2, 1.3), (2.2, 0))
    if reverse:
        p = p[::-1]
    return [r.line(p[i], p[(i + 1) % 4], 2 + i % 2) for i in range(4)]


def right_to_left_1d(c, etype="SEG2"):
    a, b = nodes(c, (3,), (0.5,))
    return r.line(a, b, 4, etype)


# (label, coords maker, builder) -- every builder returns cells with a handedness (reference dimension =
# the registry's), made from inputs running both ways
CASES = [
    ("line 1-D right to left", c1, lambda c: right_to_left_1d(c)),
    ("line 1-D right to left SEG3", c1, lambda c: right_to_left_1d(c, "SEG3")),
    ("symmetry_point 1-D", c1, lambda c: r.symmetry_point(r.line(*nodes(c, (0,), (1,)), 3), [2.0])),
    ("translate 1-D inverted", c1, lambda c: r.translate(right_to_left_1d(c).invert(), [1.0])),
    *[(f"sweep right to left {t}", c2, lambda c, t=t: r.sweep(*lines_right_to_left(c), 2, t))
      for t in ("QUA4", "TRI3", "QUA8", "QUA9", "TRI6")],
    ("sweep left to right", c2, lambda c: r.sweep(*lines_left_to_right(c), 2)),
    *[(f"transfinite clockwise {t}", c2, lambda c, t=t: r.transfinite(*clockwise_sides(c), t))
      for t in ("QUA4", "TRI3", "QUA8", "QUA9", "TRI6")],
    ("transfinite counter-clockwise", c2,
     lambda c: r.transfinite(*clockwise_sides(c, reverse=True))),
    *[(f"extrude 2-D along {d}", c2, lambda c, d=d: r.extrude(lines_right_to_left(c)[0], d, 2))
      for d in ([0.0, 1.0], [0.3, -1.0])],
    *[(f"revolve 2-D by {a:+.2f}", c2, lambda c, a=a: r.revolve(lines_right_to_left(c)[0], a, 12, [-1.0, 0.0]))
      for a in (1.0, -1.0, 2 * math.pi)],
    ("convert clockwise QUA4 to TRI3", c2, lambda c: r.convert(clockwise_quads(c), "TRI3")),
    ("to_quadratic clockwise QUA4", c2, lambda c: r.to_quadratic(clockwise_quads(c))),
    ("to_quadratic clockwise TRI3", c2, lambda c: r.to_quadratic(clockwise_tris(c))),
    ("merge_triangles clockwise", c2, lambda c: r.merge_triangles(clockwise_tris(c))),
    ("copy clockwise", c2, lambda c: r.copy(clockwise_quads(c))),
    ("copy clockwise on the same nodes", c2, lambda c: r.copy(clockwise_quads(c), new_nodes=False)),
    ("translate clockwise", c2, lambda c: r.translate(clockwise_quads(c), [1.0, 2.0])),
    ("rotate clockwise", c2, lambda c: r.rotate(clockwise_quads(c), 0.7, [0.0, 0.0])),
    ("symmetry_point clockwise", c2, lambda c: r.symmetry_point(clockwise_quads(c), [3.0, 0.0])),
    ("symmetry_line clockwise", c2, lambda c: r.symmetry_line(clockwise_quads(c), [0.0, 0.0], [1.0, 3.0])),
    ("symmetry_line counter-clockwise", c2,
     lambda c: r.symmetry_line(r.invert(clockwise_quads(c)), [0.0, 0.0], [1.0, 3.0])),
    *[(f"sweep_solid to z = {dz:+}", c3,
       lambda c, dz=dz: (lambda p: r.sweep_solid(p, r.translate(p, [0.2, 0.0, dz]), 2))(plate(c)))
      for dz in (1.0, -1.0)],
    *[(f"sweep_solid TRI3 to z = {dz:+}", c3,
       lambda c, dz=dz: (lambda p: r.sweep_solid(p, r.translate(p, [0.0, 0.1, dz]), 3))(r.convert(plate(c), "TRI3")))
      for dz in (1.0, -1.0)],
    *[(f"extrude QUA4 along {d}", c3, lambda c, d=d: r.extrude(plate(c), d, 2))
      for d in ([0.0, 0.0, 1.0], [0.0, 0.0, -1.0], [1.0, 1.0, -0.5])],
    *[(f"extrude TRI3 along {d}", c3, lambda c, d=d: r.extrude(r.convert(plate(c), "TRI3"), d, 2))
      for d in ([0.0, 0.0, 1.0], [0.5, 0.0, -1.0])],
    *[(f"revolve 3-D by {a:+.2f}", c3,
       lambda c, a=a: r.revolve(plate(c, 0.5), a, 12, [0.0, 0.0, -1.0], [1.0, 0.0, 0.0]))
      for a in (1.5, -1.5, 2 * math.pi)],
    ("convert left-handed HEX8 to TET4", c3, lambda c: r.convert(left_handed_hexes(c), "TET4")),
    ("to_quadratic left-handed HEX8", c3, lambda c: r.to_quadratic(left_handed_hexes(c))),
    ("to_quadratic left-handed PENTA6", c3,
     lambda c: r.to_quadratic(r.invert(r.extrude(r.convert(plate(c), "TRI3"), [0.0, 0.0, 1.0], 1)))),
    ("to_quadratic left-handed TET4", c3, lambda c: r.to_quadratic(r.invert(r.convert(left_handed_hexes(c), "TET4")))),
    ("copy left-handed", c3, lambda c: r.copy(left_handed_hexes(c))),
    ("copy left-handed on the same nodes", c3, lambda c: r.copy(left_handed_hexes(c), new_nodes=False)),
    ("translate left-handed", c3, lambda c: r.translate(left_handed_hexes(c), [1.0, 0.0, 0.0])),
    ("rotate left-handed", c3, lambda c: r.rotate(left_handed_hexes(c), 2.0, [0.0, 0.0, 0.0], [1.0, 1.0, 0.0])),
    ("symmetry_point", c3, lambda c: r.symmetry_point(r.extrude(plate(c), [0.0, 0.0, 1.0], 2), [0.0, 0.0, 0.0])),
    ("symmetry_point left-handed", c3, lambda c: r.symmetry_point(left_handed_hexes(c), [0.0, 0.0, 0.0])),
    ("symmetry_line left-handed", c3,
     lambda c: r.symmetry_line(left_handed_hexes(c), [0.0, 0.0, 0.0], [1.0, 1.0, 1.0])),
    ("symmetry_plane", c3,
     lambda c: r.symmetry_plane(r.extrude(plate(c), [0.0, 0.0, 1.0], 2), [0.0, 0, 0], [1.0, 0, 0], [0.0, 1.0, 1.0])),
    ("symmetry_plane left-handed", c3,
     lambda c: r.symmetry_plane(left_handed_hexes(c), [0.0, 0, 0], [1.0, 0, 0], [0.0, 1.0, 1.0])),
]


@pytest.mark.parametrize("label,make_coords,build", CASES, ids=[c[0] for c in CASES])
def test_new_cells_have_positive_jacobians_and_outward_skins(label, make_coords, build):
    c = make_coords()
    m = build(c)
    assert m.cell_count() > 0
    dets, measure = numpy_jacobians(m)
    assert dets.min() > 0, f"{(dets <= 0).sum()} of {dets.size} points with det J <= 0"
    lib = library_jacobians(m)
    assert lib.min() > 0
    if c.dim == 3:
        # the skin encloses the cells' volume with its normals pointing out (an inward skin gives -V)
        assert skin_volume(m) == pytest.approx(measure, rel=1e-9)


# ---- sweeps that would make cells of zero or folded volume ------------------------------------------------------

def tangent_line(c):
    """A line perpendicular to the radius through its middle node: revolving it about the origin moves that
    node along the line itself."""
    a, b = nodes(c, (1, -1), (1, 1))
    return r.line(a, b, 2)


def concave_sides(c):
    p = nodes(c, (0, 0), (2, 0), (0.4, 0.4), (0, 2))
    return [r.line(p[i], p[(i + 1) % 4], 2) for i in range(4)]


# (label, coords maker, inputs(c) -> arguments, the refused call, message)
REFUSALS = [
    ("extrude within the plate's plane", c3, lambda c: (plate(c), [1.0, 0.0, 0.0], 2), r.extrude,
     r"^extrude: the direction \(1, 0, 0\) runs within the plane of cell 0 of sub-mesh 0, so the cells swept from it "
     r"would have zero or folded volume$"),
    ("extrude along the line", c2, lambda c: (lines_right_to_left(c)[0], [-2.0, 0.0], 1), r.extrude,
     r"^extrude: the direction \(-2, 0\) runs along the line of cell 0 of sub-mesh 0, so .* zero or folded area$"),
    ("revolve across the plate's plane", c3,
     lambda c: (plate(c, -0.5), math.pi / 2, 4, [0.0, 0.0, -1.0], [1.0, 0.0, 0.0]), r.revolve,
     r"^revolve: the turn about the axis through \(0, 0, -1\) along \(1, 0, 0\) would give the cells swept from cell "
     r"\d of sub-mesh 0 zero or folded volume: the turn runs within the cell's plane at some of its points, or its "
     r"layers are too coarse for straight-edged cells there \(try more layers\)$"),
    ("revolve by too coarse layers", c3, lambda c: (plate(c, 0.5), 2 * math.pi, 4, [0.0, 0.0, -1.0], [1.0, 0.0, 0.0]),
     r.revolve, r"^revolve: the turn about the axis through \(0, 0, -1\) along \(1, 0, 0\) would give the cells swept "
     r"from cell \d of sub-mesh 0 zero or folded volume"),
    ("revolve tangent to the line", c2, lambda c: (tangent_line(c), 0.5, 2, [0.0, 0.0]), r.revolve,
     r"^revolve: the turn about the point \(0, 0\) would give the cells swept from cell \d of sub-mesh 0 zero or "
     r"folded area: the turn runs along the cell's line"),
    ("sweep of crossing lines", c2,
     lambda c: (*lines_right_to_left(c, second_left_to_right=True), 2), r.sweep,
     r"^sweep: the cell between segment \d of mesh_a and segment \d of mesh_b \(layer \d\) would have a zero or "
     r"folded area"),
    ("sweep_solid of a plate with itself", c3, lambda c: (lambda p: (p, p, 2))(plate(c)), r.sweep_solid,
     r"^sweep_solid: the cell swept from cell 0 of mesh_a \(layer 0\) would have a zero or folded volume"),
    ("transfinite of a concave contour", c2, lambda c: concave_sides(c), r.transfinite,
     r"^transfinite: cell \d of the patch \(row \d along side1, column \d along side2\) would have a zero or folded "
     r"area"),
    ("line 1-D between coincident nodes", c1, lambda c: (*nodes(c, (1,), (1,)), 3), r.line,
     r"^line: the end nodes coincide, so the cells would have zero length$"),
]


@pytest.mark.parametrize("label,make_coords,inputs,call,message", REFUSALS, ids=[c[0] for c in REFUSALS])
def test_sweeps_into_zero_or_folded_cells_are_refused_naming_the_direction(label, make_coords, inputs, call,
                                                                         message):
    c = make_coords()
    args = inputs(c)
    capacity = c.capacity()
    with pytest.raises(RuntimeError, match=message):
        call(*args)
    assert c.capacity() == capacity  # no node added


# ---- scale: orientation is judged the same at every size ------------------------------------------------------

@pytest.mark.parametrize("scale", [1e150, 1e-120, 1e300, 1e-300])
def test_extruded_cube_is_positive_at_every_scale(scale):
    # det J of a cube of edge 1e150 overflows and that of edge 1e-120 underflows: the sign must not
    # depend on either (the cells were refused as swept "within the plane of cell 0").
    c = c3()
    a, b = nodes(c, (0, 0, 0), (scale, 0, 0))
    h = r.extrude(r.extrude(r.line(a, b, 1), [0.0, scale, 0.0], 1), [0.0, 0.0, -scale], 1)
    x = cell_positions(h)[0][1][0] / scale
    assert float(np.linalg.det(x.T @ _grad_hex(np.zeros(3)))) > 0
    assert c.capacity() == 8


@pytest.mark.parametrize("etype", ["QUA4", "QUA9", "TRI6"])
def test_cells_far_out_and_long_are_judged_by_their_shape(etype):
    # Cells 5e306 long and 1 high near the largest double: sums of coordinates overflow and the squares of
    # the Jacobian's columns leave the range of doubles, but the cells are plain rectangles. They are made
    # positive, with the QUA9 centres and middle nodes at their means (a sum of coordinates would overflow).
    c = c2()
    a, b, d, e = nodes(c, (1.6e308, 0), (1.6e308, 1), (1.7e308, 0), (1.7e308, 1))
    m = r.sweep(r.line(a, b, 1), r.line(d, e, 1), 2, etype)
    for t, X in cell_positions(m):
        n, grad, corners, _, _ = LINEAR[PARENT.get(t, t)]
        for x in X:
            y = (x - x[0]) / np.array([1e306, 1.0])  # the signs of det J do not change
            assert all(np.linalg.det(y[:n].T @ grad(xi)) > 0 for xi in corners)
            assert np.isfinite(x).all() and (x[:, 0] >= 1.6e308).all() and (x[:, 0] <= 1.7e308).all()
    if etype == "QUA9":
        x = cell_positions(m)[0][1][0]
        assert x[8] == pytest.approx([1.625e308, 0.5], rel=1e-15)


# ---- cells kept as the user gave them: skins and borders still point out ----------------------------------------

def signed_area(m2):
    """Σ over SEG2 cells of (a × b) / 2: the area the loops enclose, positive for loops that run with the domain
    on their left."""
    return sum((x[0][0] * x[1][1] - x[0][1] * x[1][0]) / 2 for _, X in cell_positions(m2) for x in X)


def abs_measure(mesh):
    total = 0.0
    for t, X in cell_positions(mesh):
        n, grad, _, inner, w = LINEAR[PARENT.get(t, t)]
        total += sum(abs(w * float(np.linalg.det(x[:n].T @ grad(xi)))) for x in X for xi in inner)
    return total


def gmsh_text(etype_code, pts, conn):
    lines = ["$MeshFormat", "2.2 0 8", "$EndMeshFormat", "$Nodes", str(len(pts))]
    lines += [f"{i + 1} {p[0]} {p[1]} {p[2] if len(p) > 2 else 0}" for i, p in enumerate(pts)]
    lines += ["$EndNodes", "$Elements", str(len(conn))]
    lines += [f"{k + 1} {etype_code} 2 1 1 " + " ".join(str(i + 1) for i in cell) for k, cell in enumerate(conn)]
    lines += ["$EndElements", ""]
    return "\n".join(lines)


# 2-D: four triangles and two quadrangles of a 3 × 1 strip, every one clockwise (as gmsh meshes a clockwise
# curve loop); 3-D: a 2 × 1 × 1 block of left-handed HEX8 (the top face listed first).
CW_PTS = [(0, 0), (1, 0), (2, 0), (3, 0), (0, 1), (1, 1.2), (2, 1), (3, 1.1)]
CW_TRIS = [(0, 4, 5), (0, 5, 1), (1, 5, 6), (1, 6, 2)]
CW_QUADS = [(2, 6, 7, 3)]
LH_PTS = [(x, y, z) for z in (0, 1) for y in (0, 1) for x in (0, 1, 2.5)]
LH_HEXES = [tuple(b + 6 for b in base) + base for base in ((0, 1, 4, 3), (1, 2, 5, 4))]


def cw_by_hand(c):
    n = nodes(c, *CW_PTS)
    t, q = r.Mesh(c, "TRI3"), r.Mesh(c, "QUA4")
    for cell in CW_TRIS:
        t[0].add_cell([n[i] for i in cell])
    for cell in CW_QUADS:
        q[0].add_cell([n[i] for i in cell])
    return t | q


def cw_grid(c):
    """A 3 × 3 grid of clockwise QUA4 cells whose four interior nodes are off their places."""
    n = {(i, j): c.add_node([i + (0.2 * (-1) ** j if 0 < i < 3 and 0 < j < 3 else 0.0),
                             j + (0.15 * (-1) ** i if 0 < i < 3 and 0 < j < 3 else 0.0)])
         for j in range(4) for i in range(4)}
    m = r.Mesh(c, "QUA4")
    for j in range(3):
        for i in range(3):
            m[0].add_cell([n[i, j], n[i, j + 1], n[i + 1, j + 1], n[i + 1, j]])
    return m


def lh_by_hand(c):
    return hand_mesh(c, "HEX8", LH_PTS, LH_HEXES)


def cw_from_arrays(c):
    tags = np.arange(1, len(CW_PTS) + 1)
    blocks = [("TRI3", np.array(CW_TRIS).ravel() + 1, ["s"]), ("QUA4", np.array(CW_QUADS).ravel() + 1, ["s"])]
    return r.from_arrays(c, tags, np.array(CW_PTS, float).ravel(), blocks)[0]["s"]


def lh_from_arrays(c):
    tags = np.arange(1, len(LH_PTS) + 1)
    return r.from_arrays(c, tags, np.array(LH_PTS, float).ravel(), [("HEX8", np.array(LH_HEXES).ravel() + 1,
                                                                     ["b"])])[0]["b"]


def cw_gmsh(c):
    return r.read_gmsh_str(c, gmsh_text(2, CW_PTS, CW_TRIS))["physical 1"]


def lh_gmsh(c):
    return r.read_gmsh_str(c, gmsh_text(5, LH_PTS, LH_HEXES))["physical 1"]


def lh_tets(c):
    return r.invert(r.convert(r.extrude(plate(c), [0.0, 0.0, 1.0], 1), "TET4"))


# (label, coords maker, builder): results whose cells keep the user's (clockwise or left-handed) sense
KEPT = [
    ("by hand clockwise", c2, cw_by_hand),
    ("from_arrays clockwise", c2, cw_from_arrays),
    ("read_gmsh_str clockwise", c2, cw_gmsh),
    ("invert", c2, lambda c: r.invert(r.copy(cw_by_hand(c)))),
    ("orient", c2, lambda c: r.orient(cw_by_hand(c))),
    ("Mesh.duplicate", c2, lambda c: cw_by_hand(c).duplicate()),
    ("merge_nodes", c2, lambda c: r.merge_nodes(cw_by_hand(c), 1e-9)),
    ("regularize", c2, lambda c: r.regularize(cw_grid(c))),
    ("regularize in place", c2, lambda c: r.regularize(cw_grid(c), in_place=True)),
    ("cleanup", c2, lambda c: r.cleanup(cw_grid(c))),
    ("elements_on", c2, lambda c: (lambda m: r.elements_on(m, r.to_poi1(m)))(cw_by_hand(c))),
    ("consolidate_mesh", c2, lambda c: r.consolidate_mesh(cw_by_hand(c))),
    ("by hand left-handed", c3, lh_by_hand),
    ("from_arrays left-handed", c3, lh_from_arrays),
    ("read_gmsh_str left-handed", c3, lh_gmsh),
    ("invert", c3, lambda c: r.invert(r.extrude(plate(c), [0.0, 0.0, 1.0], 2))),
    ("orient", c3, lambda c: r.orient(lh_by_hand(c))),
    ("Mesh.duplicate", c3, lambda c: lh_by_hand(c).duplicate()),
    ("merge_nodes", c3, lambda c: r.merge_nodes(lh_by_hand(c), 1e-9)),
    ("elements_on", c3, lambda c: (lambda m: r.elements_on(m, r.to_poi1(m)))(lh_by_hand(c))),
    ("left-handed TET4", c3, lh_tets),
    ("left-handed TET10", c3, lambda c: r.invert(r.to_quadratic(r.invert(lh_tets(c))))),
    ("left-handed HEX20", c3, lambda c: r.invert(r.to_quadratic(r.invert(lh_by_hand(c))))),
    ("left-handed PENTA6", c3, lambda c: r.invert(r.extrude(r.convert(plate(c), "TRI3"), [0.0, 0.0, 1.0], 1))),
]


@pytest.mark.parametrize("label,make_coords,build", KEPT, ids=[f"{k[0]} {k[1].__name__}" for k in KEPT])
def test_skins_and_borders_point_out_of_cells_of_either_sense(label, make_coords, build):
    c = make_coords()
    m = build(c)
    dets, _ = numpy_jacobians(m)
    assert dets.max() < 0, "the input must keep its clockwise or left-handed cells"
    if c.dim == 2:
        # the loops run counter-clockwise round the domain: they enclose +area, cut at corners or not
        for angle in (None, 30.0):
            assert signed_area(r.border(m, angle)) == pytest.approx(abs_measure(m), rel=1e-12)
    else:
        sk = r.skin(m)
        assert skin_volume(m) == pytest.approx(abs_measure(m), rel=1e-9)
        # a reversed quadratic facet keeps each middle node between the corners it belongs to
        for t, X in cell_positions(sk):
            k = {"TRI6": 3, "QUA8": 4}.get(t)
            for x in X if k else []:
                for i in range(k):
                    assert np.allclose(x[k + i], (x[i] + x[(i + 1) % k]) / 2)


@pytest.mark.parametrize("scale", [1e150, 1e300, 1e-120, 1e-300])
@pytest.mark.parametrize("handed", ["right", "left"])
def test_skins_and_borders_are_the_same_at_every_scale(scale, handed):
    # The normals that group facets into flat faces and the turns that cut border loops at corners
    # over- or underflowed at these scales: a cube's skin fell into 24 faces of one facet each.
    c = c3()
    a, b = nodes(c, (0, 0, 0), (scale, 0, 0))
    h = r.extrude(r.extrude(r.line(a, b, 2), [0.0, scale, 0.0], 2), [0.0, 0.0, scale], 2)
    h = h if handed == "right" else r.invert(h)
    sk = r.skin(h)
    assert len(sk) == 6 and sk.cell_count() == 24
    # outward: (1/3) ∮ x·n dA over the unit-scaled skin is +1
    flux = 0.0
    for _, X in cell_positions(sk):
        for x in X / scale:
            flux += np.dot(x.mean(axis=0), np.cross(x[2] - x[0], x[3] - x[1])) / 2
    assert flux / 3 == pytest.approx(1.0, rel=1e-12)
    c = c2()
    a, b = nodes(c, (0, 0), (scale, 0))
    q = r.extrude(r.line(a, b, 3), [0.0, scale], 3)
    q = q if handed == "right" else r.invert(q)
    pieces = r.border(q, 45.0)
    assert len(pieces) == 4 and all(p.cell_count() == 3 for p in pieces)
    area = sum(x[0][0] * x[1][1] - x[0][1] * x[1][0] for _, X in cell_positions(pieces) for x in X / scale) / 2
    assert area == pytest.approx(1.0, rel=1e-12)  # counter-clockwise round the square
