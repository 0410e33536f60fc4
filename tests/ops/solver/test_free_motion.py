"""A body left free along a rigid-body motion by everything that holds it
(dirichlet, relations, contact normals) is refused on every path, the
motion named ("rotation about z through (0, 0) of the body of node N"), for
bodies in contact, tied to reference points and frames with rotation
unknowns,
whatever the position of a reference point the relations read; nodes that
no sub-model assembles and that their relations leave free (a tilted ground
held at its mean, free to stretch along itself) are named as such. Each
case is checked against numpy: the assembled matrix has a null space
exactly when the case is refused, and every null vector moves the named
body as the named motion (about the named point) and nothing else. Sound
variants of the same models are answered (a pin held at two nodes, a
block whose far face is held) and equal numpy's solve of the assembled
system. A pin held at its centre in a hole whose contact normals all pass
through it used to be answered by solve and solve_unilateral with an
arbitrary rotation (8e-18 the smallest singular value of the matrix); a
block held by a reference point off its body was called "not a rigid-body
motion: a mechanism"; the ground's stretch was called ill-conditioned."""
import math
import re

import numpy as np
import pytest

import _rororide as r

P = r.poi1_from_nodes


class Case:
    """A model, its matrix and load, the nodes of each body, and the paths
    it is solved on."""

    def __init__(self, coords, model, rhs, bodies, paths, watch):
        self.coords, self.model, self.rhs, self.bodies, self.paths, self.watch = (coords, model, rhs, bodies,
                                                                                   paths, watch)
        self.k = r.stiffness(model, r.material_field(model, [("E", 1.0), ("nu", 0.3)]))
        self.k.finalize()

    def solve(self, path):
        if path == "solve":
            return r.solve(self.k, self.rhs, cache=False)
        if path == "solve_eliminate":
            return r.solve_eliminate(self.k, self.model, self.rhs, cache=False)
        return r.solve_unilateral(self.k, self.model, self.rhs, active_set=path.split()[1], cache=False)


def pin_in_hole(hold):
    """A TRI3 pin (radius 0.95) in a QUA4 ring hole of 16 facets whose rim
    nodes face the middles of the facets (every contact normal radial), the
    ring's outer edge clamped, the pin pushed down at its centre; held in
    u_x at its centre ("centre": free to spin), or in u_x at its centre and
    in u_y at its rightmost rim node ("two nodes": held)."""
    n = 16
    c = r.Coords(2)
    ring = {}
    for j, radius in enumerate([1.0, 1.15, 1.3, 2.0]):
        for i in range(n):
            t = 2 * math.pi * i / n - math.pi / 2
            ring[i, j] = c.add_node([radius * math.cos(t), radius * math.sin(t)])
    hole = r.Mesh(c, "QUA4")
    for j in range(3):
        for i in range(n):
            hole[0].add_cell([ring[i, j], ring[i, j + 1], ring[(i + 1) % n, j + 1], ring[(i + 1) % n, j]])
    centre = c.add_node([0.0, 0.0])
    rim = {}
    for j in range(1, 5):
        for i in range(n):
            t = 2 * math.pi * (i + 0.5) / n - math.pi / 2
            rim[i, j] = c.add_node([0.95 * j / 4 * math.cos(t), 0.95 * j / 4 * math.sin(t)])
    pin = r.Mesh(c, "TRI3")
    for i in range(n):
        pin[0].add_cell([centre, rim[i, 1], rim[(i + 1) % n, 1]])
        for j in range(1, 4):
            a, b, aa, bb = rim[i, j], rim[(i + 1) % n, j], rim[i, j + 1], rim[(i + 1) % n, j + 1]
            pin[0].add_cell([a, aa, bb])
            pin[0].add_cell([a, bb, b])
    master = r.Mesh(c, "SEG2")
    order = [ring[(n - i) % n, 0] for i in range(n + 1)]
    for a, b in zip(order[:-1], order[1:]):
        master[0].add_cell([a, b])
    ph = r.elasticity(r.FiniteElementSpace(hole), "plane_strain") | r.elasticity(r.FiniteElementSpace(pin),
                                                                                 "plane_strain")
    outer = P([ring[i, 3] for i in range(n)])
    model = ph | r.dirichlet(ph, "u_x", outer, outer.barycenter()) | r.dirichlet(ph, "u_y", outer, outer.barycenter())
    model = model | r.dirichlet(ph, "u_x", P([centre]), P([centre]).barycenter())
    if hold == "two nodes":
        side = P([rim[n // 4, 4]])
        model = model | r.dirichlet(ph, "u_y", side, side.barycenter())
    model = model | r.contact(ph, P([rim[i, 4] for i in range(n)]), master, ["u_x", "u_y"])
    f = r.NodeField(P([centre]), ["f_y"])
    f[0].set_value(centre, "f_y", -0.01)
    bodies = [[ring[k].id for k in ring], [centre.id] + [rim[k].id for k in rim]]
    return Case(c, model, f | model.contact_gaps(), bodies, ["solve", "solve_unilateral refactorize",
                                                              "solve_unilateral schur"], (centre, "u_y"))


def block_on_ground():
    """A 2 × 2 × 1 HEX8 block on a held QUA4 ground under frictionless
    contact at its 9 bottom nodes, held in u_x and u_y at its bottom centre:
    free to spin about z."""
    c = r.Coords(3)
    g = {(i, j, k): c.add_node([i / 2, j / 2, float(k)]) for k in range(2) for j in range(3) for i in range(3)}
    m = r.Mesh(c, "HEX8")
    for j in range(2):
        for i in range(2):
            m[0].add_cell([g[i, j, 0], g[i + 1, j, 0], g[i + 1, j + 1, 0], g[i, j + 1, 0],
                           g[i, j, 1], g[i + 1, j, 1], g[i + 1, j + 1, 1], g[i, j + 1, 1]])
    ph = r.elasticity(r.FiniteElementSpace(m), "full_3d")
    corners = [c.add_node(p) for p in ([-1, -1, 0], [2, -1, 0], [2, 2, 0], [-1, 2, 0])]
    ground = r.Mesh(c, "QUA4")
    ground[0].add_cell(corners)
    gp, pin = P(corners), P([g[1, 1, 0]])
    model = ph
    for v in ("u_x", "u_y", "u_z"):
        model = model | r.dirichlet(ph, v, gp, gp.barycenter())
    for v in ("u_x", "u_y"):
        model = model | r.dirichlet(ph, v, pin, pin.barycenter())
    model = model | r.contact(ph, P([g[i, j, 0] for j in range(3) for i in range(3)]), ground, ["u_x", "u_y", "u_z"])
    top = [g[i, j, 1] for j in range(3) for i in range(3)]
    f = r.NodeField(P(top), ["f_z"])
    for t in top:
        f[0].set_value(t, "f_z", -0.01)
    return Case(c, model, f | model.contact_gaps(), [[n.id for n in g.values()]],
                ["solve", "solve_unilateral refactorize", "solve_unilateral schur"], (g[1, 1, 1], "u_z"))


def reference_block(at, loaded, far_face_held=False):
    """A TET4 cube (3 × 3 × 3 cubes of 6) held only by a reference point at
    `at`, tied in u_x, u_y, u_z to the mean of its face x = 0 and held
    there: free to turn about any axis through that face's centroid. With
    `loaded`, a second point tied likewise to the face x = 1 carries the
    load; with `far_face_held`, that face is held in u_y and u_z too, which
    holds every turn."""
    n = 3
    x, y, z = np.meshgrid(*(np.arange(n + 1, dtype=float),) * 3, indexing="ij")
    pts = np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1) / n
    vid = np.arange((n + 1) ** 3).reshape(n + 1, n + 1, n + 1)
    v = [vid[i:i + n, j:j + n, k:k + n].ravel() for i in (0, 1) for j in (0, 1) for k in (0, 1)]
    tets = np.concatenate([np.stack([v[0], v[a], v[b], v[7]], axis=1)
                           for a, b in ((4, 6), (4, 5), (1, 5), (1, 3), (2, 3), (2, 6))])
    c = r.Coords(3)
    meshes, _, _ = r.from_arrays(c, np.arange(1, len(pts) + 1, dtype=np.uint64), pts.ravel().copy(),
                                 [("TET4", (tets.ravel() + 1).astype(np.uint64), ["body"])])
    body = r.elasticity(r.FiniteElementSpace(meshes["body"]), "full_3d")
    nodes = [c.acquire(i) for i in range(len(pts))]
    spare = []

    def fresh():
        spare.append(c.add_node([5.0 + len(spare), 5.0, 5.0]))
        return P([spare[-1]])

    model = body
    ends = [(c.add_node(list(at)), np.flatnonzero(pts[:, 0] == 0.0))]
    if loaded:
        ends.append((c.add_node([2.0, 0.5, 0.5]), np.flatnonzero(pts[:, 0] == 1.0)))
    for point, face in ends:
        for w in ("u_x", "u_y", "u_z"):
            model = model | r.mpc(body, [(P([point]), w, 1.0)] + [(P([nodes[i]]), w, -1.0 / len(face)) for i in face],
                                  fresh())
    for w in ("u_x", "u_y", "u_z"):
        model = model | r.dirichlet(body, w, P([ends[0][0]]), fresh())
    if far_face_held:
        far = P([nodes[i] for i in np.flatnonzero(pts[:, 0] == 1.0)])
        for w in ("u_y", "u_z"):
            model = model | r.dirichlet(body, w, far, far.barycenter())
    corner = nodes[-1]
    where = ends[-1][0] if loaded else corner
    f = r.NodeField(P([where]), ["f_x", "f_y", "f_z"])
    f[0].set_value(where, "f_x", 1.0)
    rhs = f
    return Case(c, model, rhs, [[nd.id for nd in nodes]],
                ["solve", "solve_eliminate", "solve_unilateral refactorize"], (corner, "u_x"))


def tilted_ground(slope=0.1):
    """A QUA4 block resting by frictionless contact on a ground line tilted
    by `slope` that no sub-model assembles, held in u_x at its top centre.
    The ground's mean is tied to a held reference point and its turn held by
    one mpc along its normal: it is free to stretch along itself, which
    changes no gap."""
    c = r.Coords(2)
    ids = {(i, j): c.add_node([i / 4, 0.3 + 0.5 * j / 2]) for j in range(3) for i in range(5)}
    blk = r.Mesh(c, "QUA4")
    for j in range(2):
        for i in range(4):
            blk[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
    g = [c.add_node([2.0, 2.0 * slope]), c.add_node([-1.0, -1.0 * slope])]
    ground = r.Mesh(c, "SEG2")
    ground[0].add_cell(g)
    ph = r.elasticity(r.FiniteElementSpace(blk), "plane_stress")
    spare = []

    def fresh():
        spare.append(c.add_node([7.0 + len(spare), 7.0]))
        return P([spare[-1]])

    top = P([ids[2, 2]])
    model = ph | r.dirichlet(ph, "u_x", top, top.barycenter())
    model = model | r.contact(ph, P([ids[i, 0] for i in range(5)]), ground, ["u_x", "u_y"])
    point = P([c.add_node([0.5, -1.0])])
    for w in ("u_x", "u_y"):
        model = model | r.dirichlet(ph, w, point, point.barycenter())
        model = model | r.mpc(ph, [(point, w, 1.0), (P([g[0]]), w, -0.5), (P([g[1]]), w, -0.5)], fresh())
    d = np.array([3.0, 3.0 * slope]) / math.hypot(3.0, 3.0 * slope)
    normal = [-d[1], d[0]]
    model = model | r.mpc(ph, [(P([g[0]]), "u_x", normal[0]), (P([g[0]]), "u_y", normal[1]),
                               (P([g[1]]), "u_x", -normal[0]), (P([g[1]]), "u_y", -normal[1])], fresh())
    f = r.NodeField(P([ids[i, 2] for i in range(5)]), ["f_y"])
    for i in range(5):
        f[0].set_value(ids[i, 2], "f_y", -1e-4)
    return Case(c, model, f | model.contact_gaps(), [[n.id for n in ids.values()]],
                ["solve", "solve_unilateral refactorize", "solve_unilateral schur"], (ids[2, 0], "u_y"))


def pinned_frame(dim, clamped=False):
    """A Timoshenko frame of unit members along x, then y (then z), held in
    every displacement at its first node (free to turn about it), or in its
    rotations there too (clamped), loaded at its far end."""
    points = [(0, 0), (1, 0), (1, 1)] if dim == 2 else [(0, 0, 0), (1, 0, 0), (1, 1, 0), (1, 1, 1)]
    c = r.Coords(dim)
    nodes = [c.add_node([float(x) for x in p]) for p in points]
    mesh = r.Mesh(c, "SEG2")
    for a, b in zip(nodes[:-1], nodes[1:]):
        mesh[0].add_cell([a, b])
    frame = r.timoshenko(r.FiniteElementSpace(mesh, interpolation="MODEL_EMBEDDED"))
    held = ["u_x", "u_y"] + (["u_z"] if dim == 3 else [])
    if clamped:
        held += ["r_z"] if dim == 2 else ["r_x", "r_y", "r_z"]
    pin = P([nodes[0]])
    model = frame
    for w in held:
        model = model | r.dirichlet(frame, w, pin, pin.barycenter())
    section = dict(E=3.0, A=0.5, I=2.0, G=1.1, A_s=0.7) if dim == 2 else dict(E=3.0, A=0.5, I_y=2.0, I_z=0.8, J=1.5,
                                                                               G=1.1, A_sy=0.7, A_sz=0.4)
    f = r.NodeField(P([nodes[-1]]), ["f_y"])
    f[0].set_value(nodes[-1], "f_y", 1.0)
    case = Case.__new__(Case)
    case.coords, case.model, case.rhs, case.bodies, case.watch = c, model, f, [[n.id for n in nodes]], (nodes[-1], "u_y")
    case.paths = ["solve", "solve_eliminate", "solve_unilateral refactorize"]
    case.k = r.stiffness(model, r.material_field(model, list(section.items())))
    case.k.finalize()
    return case


# (name, builder, the free motion's name or None for a model that is held).
CENTROID = (0.0, 0.5, 0.5)
CASES = [
    ("pin held at its centre", lambda: pin_in_hole("centre"), "rotation about z through (0, 0)"),
    ("pin held at two nodes", lambda: pin_in_hole("two nodes"), None),
    ("block on a ground, pinned", block_on_ground, "rotation about z through (0.5, 0.5, 0.5)"),
    ("tilted ground held at its mean", tilted_ground, "nodes"),
    ("plane frame pinned", lambda: pinned_frame(2), "rotation about z through (0, 0)"),
    ("space frame pinned", lambda: pinned_frame(3), "rotation about any axis through (0, 0, 0)"),
    ("space frame clamped", lambda: pinned_frame(3, clamped=True), None),
] + [
    (f"reference point {where}{', loaded point' if loaded else ''}", lambda at=at, loaded=loaded: reference_block(
        at, loaded), "rotation about any axis through (0, 0.5, 0.5)")
    for where, at in (("at the face centroid", CENTROID), ("1e-8 off it", (0.0, 0.5, 0.5 + 1e-8)),
                      ("on an interior node", (1 / 3, 1 / 3, 1 / 3)), ("off the body", (-1.0, 0.5, 0.5)))
    for loaded in (False, True)
] + [
    ("reference point off the body, far face held", lambda: reference_block((-1.0, 0.5, 0.5), True, True), None),
]

MOTION = re.compile(r"^(\w+): LU failed \(matrix is singular — the structure is not held against a rigid-body motion: "
                    r"rotation about (x|y|z|any axis) through \(([^)]*)\) of the body of node (\d+)(, with nodes? [\d ,and]+ "
                    r"\(which no sub-model assembles\) moving along)?, in which \(node (\d+), '([ur]_[xyz])'\) moves: check "
                    r"that its supports and constraints hold every rigid-body motion\)$")
NODES = re.compile(r"^(\w+): LU failed \(matrix is singular — nodes? ([\d ,and]+), which no sub-model assembles, "
                   r"(?:is|are) left free by the relations that read them, along a motion in which \(node (\d+), "
                   r"'(u_[xy])'\) moves: hold them, as by a dirichlet on each node's unknowns\)$")


def null_space(case):
    """numpy's null vectors of the assembled matrix (singular values below
    1e-12 of the largest) over its columns, and the columns' keys."""
    a = np.array(case.k.dense()).reshape(case.k.n_rows(), case.k.n_cols())
    _, s, vt = np.linalg.svd(a)
    return vt[s <= 1e-12 * s[0]], list(case.k.col_dofs()), a


def rotation_fit(case, vector, cols, nodes, point):
    """How far the displacements of `nodes` in `vector` are from a rotation
    ω × (p − point) (ω fitted by least squares), relative to their size."""
    dim = 2 if len(point) == 2 else 3
    rows, rhs = [], []
    for i, (nid, var) in enumerate(cols):
        if nid not in nodes or not var.startswith("u_"):
            continue
        p = np.array(case.coords.acquire(nid).position()) - np.array(point)
        p3 = np.append(p, 0.0) if dim == 2 else p
        # (ω × p)_axis as a row over ω.
        axis = "xyz".index(var[-1])
        e = np.zeros(3)
        e[axis] = 1.0
        rows.append(np.cross(p3, e))  # e · (ω × p) = ω · (p × e)
        rhs.append(vector[i])
    rows, rhs = np.array(rows), np.array(rhs)
    omega = np.linalg.lstsq(rows, rhs, rcond=None)[0]
    return np.linalg.norm(rows @ omega - rhs) / np.linalg.norm(rhs), omega


@pytest.mark.parametrize("name, build, motion", CASES, ids=[c[0] for c in CASES])
def test_a_free_motion_is_refused_on_every_path_and_named_as_numpy_finds_it(name, build, motion):
    case = build()
    null, cols, a = null_space(case)
    assert (len(null) > 0) == (motion is not None), (name, len(null))
    if motion is None:
        # Held: every path answers; the direct solve equals numpy's solve of
        # the assembled system, and the active-set modes agree.
        b = np.zeros(len(cols))
        rows = list(case.k.row_dofs())
        given = set(case.rhs.components())
        for i, (nid, var) in enumerate(rows):
            if var in given:
                try:
                    b[i] = case.rhs.value(case.coords.acquire(nid), var)
                except (RuntimeError, ValueError, KeyError):
                    b[i] = 0.0
        x = np.linalg.solve(a, b)
        answers = {path: case.solve(path) for path in case.paths}
        node, var = case.watch
        expect = x[cols.index((node.id, var))]
        for path in ("solve", "solve_eliminate"):
            if path in answers:
                assert answers[path].value(node, var) == pytest.approx(expect, rel=1e-8, abs=1e-14), path
        values = [u.value(node, var) for path, u in answers.items() if path.startswith("solve_unilateral")]
        assert all(v == pytest.approx(values[0], rel=1e-10, abs=1e-15) for v in values)
        return
    for path in case.paths:
        with pytest.raises(RuntimeError) as refused:
            case.solve(path)
        text = str(refused.value)
        if motion == "nodes":
            m = NODES.match(text)
            assert m and m.group(1) == path.split()[0], text
            named = {int(t) for t in re.findall(r"\d+", m.group(2))}
            # Every null vector moves the named nodes alone.
            for v in null:
                moved = {cols[i][0] for i in np.flatnonzero(np.abs(v) > 1e-9 * np.abs(v).max())
                         if not cols[i][1].startswith("lambda")}
                assert moved <= named, (moved, named)
            assert int(m.group(3)) in named
            continue
        m = MOTION.match(text)
        assert m and m.group(1) == path.split()[0], text
        axis, point, first = m.group(2), [float(t) for t in m.group(3).split(",")], int(m.group(4))
        assert motion == f"rotation about {axis} through ({m.group(3)})", text
        body = next(b for b in case.bodies if first in b)
        assert first == min(body)
        assert int(m.group(6)) in body
        # Every null vector turns the named body about the named point (and
        # the named axis), and moves no other body.
        for v in null:
            misfit, omega = rotation_fit(case, v, cols, set(body), point)
            assert misfit < 1e-8, (path, misfit)
            if axis != "any axis":
                assert np.linalg.norm(np.delete(omega, "xyz".index(axis))) < 1e-8 * np.linalg.norm(omega)
            for other in case.bodies:
                if other is body:
                    continue
                part = [v[i] for i, (nid, var) in enumerate(cols) if nid in other]
                assert np.abs(part).max() < 1e-9 * np.abs(v).max()
