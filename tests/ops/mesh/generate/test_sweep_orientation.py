"""extrude and revolve gave inverted cells (and skins pointing inward) when the sweep ran against the
normal of the source cells; every swept cell must have a positive Jacobian and every skin facet must
point out of its cell, whatever the direction or the sign of the angle.

The reference volumes and normals are computed here with numpy from the node positions alone."""
import math
import re

import numpy as np
import pytest

import _rororide as rr

# Derivatives of the HEX8 / PENTA6 / QUA4 shapes at the reference centre, node order of the
# library's element tables (bottom face then top face, as the sweep writes them).
HEX8_DN = 0.125 * np.array([[-1, -1, -1], [1, -1, -1], [1, 1, -1], [-1, 1, -1],
                            [-1, -1, 1], [1, -1, 1], [1, 1, 1], [-1, 1, 1]], dtype=float)
# PENTA6 at (1/3, 1/3, 0): N = L_i (1 ∓ ζ) / 2 with L = (1 − ξ − η, ξ, η).
PENTA6_DN = np.array([[-0.5, -0.5, -1 / 6], [0.5, 0.0, -1 / 6], [0.0, 0.5, -1 / 6],
                      [-0.5, -0.5, 1 / 6], [0.5, 0.0, 1 / 6], [0.0, 0.5, 1 / 6]])


def cells(mesh):
    for s in range(len(mesh)):
        for k in range(mesh[s].cell_count()):
            yield np.array([n.position() for n in mesh[s][k].nodes()]), [n.id for n in mesh[s][k].nodes()]


def centre_jacobian(p):
    if len(p) == 8:
        return np.linalg.det(p.T @ HEX8_DN)
    if len(p) == 6:
        return np.linalg.det(p.T @ PENTA6_DN)
    # QUA4 in 2-D: the shoelace area
    x, y = p[:, 0], p[:, 1]
    return 0.5 * np.sum(x * np.roll(y, -1) - np.roll(x, -1) * y)


def plate(c, ccw=True):
    a, b = c.add_node([1.0, 0.0, 0.0]), c.add_node([2.0, 0.0, 0.0])
    return rr.extrude(rr.line(a, b, 2), [0.0, 1.0 if ccw else -1.0, 0.0], 2)


def triangles(c):
    n = [c.add_node(p) for p in ([1.0, 0.0, 0.0], [2.0, 0.0, 0.0], [2.0, 1.0, 0.0], [1.0, 1.0, 0.0])]
    m = rr.Mesh(c, "TRI3")
    m[0].add_cell([n[0], n[1], n[2]])  # counter-clockwise seen from +z
    m[0].add_cell([n[0], n[3], n[2]])  # clockwise: the two cells face opposite ways
    return m


def segment_2d(c):
    a, b = c.add_node([1.0, 0.0]), c.add_node([2.0, 0.5])
    return rr.line(a, b, 3)


CASES = {
    "extrude +z": (3, plate, lambda m: rr.extrude(m, [0.0, 0.0, 1.0], 2)),
    "extrude -z": (3, plate, lambda m: rr.extrude(m, [0.0, 0.0, -1.0], 2)),
    "extrude -z, clockwise plate": (3, lambda c: plate(c, False), lambda m: rr.extrude(m, [0.0, 0.0, -1.0], 2)),
    "extrude oblique": (3, plate, lambda m: rr.extrude(m, [0.3, -0.2, -0.7], 3)),
    "extrude mixed triangles +z": (3, triangles, lambda m: rr.extrude(m, [0.0, 0.0, 1.0], 2)),
    "extrude mixed triangles -z": (3, triangles, lambda m: rr.extrude(m, [0.0, 0.0, -1.0], 2)),
    "revolve +y, +90 deg": (3, plate, lambda m: rr.revolve(m, math.pi / 2, 4, [0.0, 0.0, 0.0], [0.0, 1.0, 0.0])),
    "revolve +y, -90 deg": (3, plate, lambda m: rr.revolve(m, -math.pi / 2, 4, [0.0, 0.0, 0.0], [0.0, 1.0, 0.0])),
    "revolve -y, +90 deg": (3, plate, lambda m: rr.revolve(m, math.pi / 2, 4, [0.0, 0.0, 0.0], [0.0, -1.0, 0.0])),
    "revolve +y, full turn": (3, plate, lambda m: rr.revolve(m, 2 * math.pi, 8, [0.0, 0.0, 0.0], [0.0, 1.0, 0.0])),
    "revolve -y, full turn back": (3, plate,
                                   lambda m: rr.revolve(m, -2 * math.pi, 8, [0.0, 0.0, 0.0], [0.0, -1.0, 0.0])),
    "2-D extrude +y": (2, segment_2d, lambda m: rr.extrude(m, [0.0, 1.0], 2)),
    "2-D extrude -y": (2, segment_2d, lambda m: rr.extrude(m, [0.0, -1.0], 2)),
    "2-D revolve +": (2, segment_2d, lambda m: rr.revolve(m, 1.0, 3, [0.0, 0.0])),
    "2-D revolve -": (2, segment_2d, lambda m: rr.revolve(m, -1.0, 3, [0.0, 0.0])),
}


@pytest.mark.parametrize("case", list(CASES))
def test_swept_cells_are_positive(case):
    dim, source, sweep = CASES[case]
    mesh = sweep(source(rr.Coords(dim)))
    jac = np.array([centre_jacobian(p) for p, _ in cells(mesh)])
    assert len(jac) > 0 and (jac > 0).all(), f"{np.count_nonzero(jac <= 0)} of {len(jac)} cells inverted"
    # The cells fill the body once: their volumes add up to the swept volume of the source.
    if case.startswith("extrude") and "oblique" not in case and "triangles" not in case:
        vols = []
        fes = rr.FiniteElementSpace(mesh)
        for s in range(len(mesh)):
            sub = fes[s]
            for c in range(sub.cell_count()):
                vols.append(sum(np.linalg.det(np.array(sub.jacobian(c, g)).reshape(3, 3)) * sub.gauss_weight(g)
                                for g in range(sub.gauss_count())))
        assert min(vols) > 0 and sum(vols) == pytest.approx(1.0)


@pytest.mark.parametrize("case", [k for k, v in CASES.items() if v[0] == 3])
def test_skins_of_swept_solids_point_out_of_their_cells(case):
    _, source, sweep = CASES[case]
    mesh = sweep(source(rr.Coords(3)))
    body = list(cells(mesh))
    sk = rr.skin(mesh)
    facets = list(cells(sk))
    assert facets
    for q, ids in facets:
        owner = [p for p, cell_ids in body if set(ids) <= set(cell_ids)]
        assert len(owner) == 1
        # Newell's normal: right-hand rule over the facet's nodes, exact for warped quadrangles too.
        nrm = sum(np.cross(q[i], q[(i + 1) % len(q)]) for i in range(len(q)))
        assert np.dot(nrm, q.mean(axis=0) - owner[0].mean(axis=0)) > 0


def _patch(dim, kind):
    c = rr.Coords(dim)
    pts = [[0, 0], [1, 0], [1, 1], [0, 1]]
    A, B, C, D = [c.add_node(p + [0.0] * (dim - 2)) for p in pts]
    return c, rr.transfinite(rr.line(A, B, 2), rr.line(B, C, 2), rr.line(C, D, 2), rr.line(D, A, 2), kind)


@pytest.mark.parametrize("dim", [2, 3])
@pytest.mark.parametrize("kind,out", [("QUA4", "HEX8"), ("TRI3", "PENTA6")])
def test_every_solid_sweep_needs_room_in_its_coords(dim, kind, out):
    # Generators of volume cells × dimension of the Coords: on a plane each
    # refuses alike (sweep_solid used to return volume cells on plane
    # positions, of no volume), in space each makes cells of positive
    # volume, nodes added only then.
    c, s = _patch(dim, kind)
    far = [0.0, 0.0, 2.0][:dim] if dim == 3 else [0.0, 2.0]
    calls = {
        "extrude": lambda: rr.extrude(s, [0.0, 0.0, 1.0][:dim] if dim == 3 else [0.0, 1.0], 2),
        "revolve": lambda: rr.revolve(s, 1.0, 2, [-1.0, 0.0, 0.0], [0.0, 1.0, 0.0]) if dim == 3
        else rr.revolve(s, 1.0, 2, [-1.0, 0.0]),
        "sweep_solid": lambda: rr.sweep_solid(s, rr.translate(s, far), 2),
    }
    for op, call in calls.items():
        if dim == 2:
            if op == "sweep_solid":
                moved = rr.translate(s, far)
                before = c.node_count()
                with pytest.raises(RuntimeError, match="^" + re.escape(
                        f"sweep_solid: sweeping {kind} elements produces {out}, which needs 3-D coordinates (the mesh "
                        "is 2-D)") + "$"):
                    rr.sweep_solid(s, moved, 2)
                assert c.node_count() == before
            else:
                before = c.node_count()
                with pytest.raises(RuntimeError, match=re.escape(
                        f"{op}: sweeping {kind} elements produces {out}, which needs 3-D coordinates (the mesh is "
                        "2-D)")):
                    call()
                assert c.node_count() == before
        else:
            m = call()
            for p, _ in cells(m):
                assert centre_jacobian(p) > 0.0


def test_a_sweep_between_lines_needs_a_plane():
    c = rr.Coords(1)
    a = rr.line(c.add_node([0.0]), c.add_node([1.0]), 2)
    b = rr.line(c.add_node([2.0]), c.add_node([3.0]), 2)
    before = c.node_count()
    with pytest.raises(RuntimeError, match="^" + re.escape(
            "sweep: sweeping SEG2 elements produces QUA4, which needs 3-D coordinates (the mesh is 1-D)") + "$"):
        rr.sweep(a, b, 2)
    assert c.node_count() == before
