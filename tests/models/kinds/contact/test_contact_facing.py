"""Which side a contact master faces, judged before the active-set loop:
one table over the master's shape (a convex pin's rim, a concave hole's
rim, a pocket's floor in 2-D and 3-D, a held step ground and a held flat
ground, both without cells), the thickness of the cells next to the
master (0.05 to 0.5) and its orientation (correct, reversed, partly
reversed). A correct master is answered, equal to a numpy KKT system of
the physics-only matrix and the contact rows written by hand (closest
facet, its normal and the foot's weights), solved by its own active-set
loop; a reversed or partly reversed one is refused, naming exactly the
slave nodes whose facet faces away. The side was judged from the centres
of every cell sharing a node with the facet, so thin first cells, the
walls of a pocket and the neighbours of a concave rim's facet turned the
verdict: correct masters refused and reversed ones answered."""
import math
import re

import numpy as np
import pytest

import _rororide as r

MAT = [("E", 1.0), ("nu", 0.3)]


class Case:
    """A contact model written twice: for the library, and as rows of a
    numpy KKT system. `facets` are the master's cells, each listed the
    correct way round (normal toward the slave body)."""

    def __init__(self, dim):
        self.dim = dim
        self.c = r.Coords(dim)
        self.ids = {}
        self.bodies = []
        self.held = []  # (node, variable)
        self.slaves = []
        self.facets = []
        self.loads = {}
        self.watch = None

    def node(self, *x):
        key = tuple(round(v, 12) for v in x)
        if key not in self.ids:
            self.ids[key] = self.c.add_node(list(x))
        return self.ids[key]

    def body(self, etype, cells):
        m = r.Mesh(self.c, etype)
        for cell in cells:
            m[0].add_cell(cell)
        self.bodies.append(m)

    def hold(self, nodes, variables=None):
        for n in nodes:
            for v in variables or ["u_x", "u_y", "u_z"][:self.dim]:
                self.held.append((n, v))

    # ---- the library's answer ----
    def solve(self, flipped):
        law = "plane_strain" if self.dim == 2 else "full_3d"
        phys = r.elasticity(r.FiniteElementSpace(self.bodies[0]), law)
        for m in self.bodies[1:]:
            phys = phys | r.elasticity(r.FiniteElementSpace(m), law)
        master = r.Mesh(self.c, "SEG2" if self.dim == 2 else "QUA4")
        for k, f in enumerate(self.facets):
            master[0].add_cell(f[::-1] if k in flipped else f)
        model = phys
        for n, v in self.held:
            p = r.poi1_from_nodes([n])
            model = model | r.dirichlet(phys, v, p, p.barycenter())
        ct = r.contact(phys, r.poi1_from_nodes(self.slaves), master, ["u_x", "u_y", "u_z"][:self.dim])
        model = model | ct
        k = r.stiffness(model, r.material_field(model, MAT))
        k.finalize()
        f = r.NodeField(r.poi1_from_nodes(list(self.loads)), ["f_x", "f_y", "f_z"][:self.dim])
        for n, load in self.loads.items():
            for v, value in zip(["f_x", "f_y", "f_z"], load):
                f[0].set_value(n, v, value)
        return phys, r.solve_unilateral(k, model, f | model.contact_gaps(), cache=False)

    # ---- the reference ----
    def pairing(self, s, flipped):
        """The closest facet of slave `s` (the first met on a tie, as the
        library pairs): (facet index, {node: weight}, unit normal, gap)."""
        x = np.array(s.position())
        best = None
        for k, f in enumerate(self.facets):
            f = f[::-1] if k in flipped else f
            p = [np.array(n.position()) for n in f]
            if self.dim == 2:
                t = p[1] - p[0]
                a = min(max(np.dot(x - p[0], t) / np.dot(t, t), 0.0), 1.0)
                w = {f[0].id: 1 - a, f[1].id: a}
                normal = np.array([t[1], -t[0]])
            else:  # an axis-aligned rectangle in a plane z = const
                lo, hi = np.min(p, axis=0), np.max(p, axis=0)
                q = np.clip(x, lo, hi)
                a, b = (q[0] - lo[0]) / (hi[0] - lo[0]), (q[1] - lo[1]) / (hi[1] - lo[1])
                w = {}
                for n, pn in zip(f, p):
                    w[n.id] = (a if pn[0] == hi[0] else 1 - a) * (b if pn[1] == hi[1] else 1 - b)
                normal = np.cross(p[1] - p[0], p[2] - p[1])
            foot = sum(wi * np.array(r_node.position()) for r_node, wi in zip(f, [w[n.id] for n in f]))
            d = np.linalg.norm(x - foot)
            if best is None or d < best[0]:
                normal = normal / np.linalg.norm(normal)
                best = (d, k, w, normal, float(np.dot(x - foot, normal)))
        return best[1:]

    def reference(self, phys, start=None):
        """The displacement of every unknown from the KKT system of the
        physics-only matrix, the held values and the contact rows, the rows
        active as a textbook active-set loop finds them: it starts from the
        rows that `start` (a solution) closes, or from every row, and ends
        only where the multipliers of the active rows push and no other row
        is violated, which makes its answer the one solution."""
        k = r.stiffness(phys, r.material_field(phys, MAT))
        k.finalize()
        dual = {"f_x": "u_x", "f_y": "u_y", "f_z": "u_z"}
        cols = [(n, v) for n, v in k.col_dofs()]
        index = {key: i for i, key in enumerate(cols)}
        nu = len(cols)
        kd = np.zeros((nu, nu))
        kd[np.ix_([index[n, dual[v]] for n, v in k.row_dofs()], list(range(nu)))] = np.array(k.dense()).reshape(nu, nu)
        comps = ["u_x", "u_y", "u_z"][:self.dim]
        # A held ground's nodes are unknowns of no body: held, read by the
        # contact rows.
        for n in [n for n, _ in self.held] + [a for f in self.facets for a in f]:
            for v in comps:
                if (n.id, v) not in index:
                    index[n.id, v] = len(index)
        nu = len(index)
        kd = np.pad(kd, ((0, nu - len(kd)), (0, nu - len(kd))))
        eq = []
        for n, v in self.held:
            row = np.zeros(nu)
            row[index[n.id, v]] = 1.0
            eq.append(row)
        ineq, rhs = [], []
        for s in self.slaves:
            _, w, normal, gap = self.pairing(s, ())
            row = np.zeros(nu)
            for j, v in enumerate(comps):
                row[index[s.id, v]] += normal[j]
                for a, wa in w.items():
                    row[index[a, v]] -= wa * normal[j]
            ineq.append(row)
            rhs.append(-gap)
        f = np.zeros(nu)
        for n, load in self.loads.items():
            for v, value in zip(comps, load):
                f[index[n.id, v]] += value
        active = [True] * len(ineq)  # every gap closed at the start
        if start is not None:
            by_id = {n.id: n for n in self.ids.values()}
            u = np.zeros(nu)
            for (n, v), i in index.items():
                u[i] = start.value(by_id[n], v)
            active = [abs(np.dot(c, u) - g) <= 1e-9 * max(1.0, abs(g)) for c, g in zip(ineq, rhs)]
        for _ in range(50):
            rows = eq + [c for c, a in zip(ineq, active) if a]
            b = [0.0] * len(eq) + [g for g, a in zip(rhs, active) if a]
            m = len(rows)
            kkt = np.zeros((nu + m, nu + m))
            kkt[:nu, :nu] = kd
            if m:
                kkt[nu:, :nu] = np.array(rows)
                kkt[:nu, nu:] = np.array(rows).T
            x = np.linalg.solve(kkt, np.concatenate([f, b]))
            lam = iter(x[nu + len(eq):])
            size = max(1e-300, np.max(np.abs(x[nu + len(eq):]), initial=0.0))
            new = []
            for c, g, a in zip(ineq, rhs, active):
                new.append(next(lam) <= 1e-9 * size if a else np.dot(c, x[:nu]) < g - 1e-12)
            if new == active:
                return {key: x[i] for key, i in index.items()}
            active = new
        raise AssertionError("the reference's active-set loop did not settle")


# ---- the shapes ----------------------------------------------------------------------------------


def ring(case, n, radii, centre=(0.0, 0.0), offset=0.0, inward=False):
    """QUA4 cells between the circles of `radii`, counter-clockwise; the
    node rings as ring[i, j]."""
    nodes = {}
    for j, rad in enumerate(radii):
        for i in range(n):
            t = 2 * math.pi * (i + offset) / n - math.pi / 2
            nodes[i, j] = case.node(centre[0] + rad * math.cos(t), centre[1] + rad * math.sin(t))
    case.body("QUA4", [[nodes[i, j], nodes[i, j + 1], nodes[(i + 1) % n, j + 1], nodes[(i + 1) % n, j]]
                       for j in range(len(radii) - 1) for i in range(n)])
    return nodes


def disk(case, n, radii, offset=0.0):
    """A TRI3 disk: a centre node and rings of `radii` (the last its rim)."""
    ctr = case.node(0.0, 0.0)
    p = {}
    for j, rad in enumerate(radii, start=1):
        for i in range(n):
            t = 2 * math.pi * (i + offset) / n - math.pi / 2
            p[i, j] = case.node(rad * math.cos(t), rad * math.sin(t))
    cells = [[ctr, p[i, 1], p[(i + 1) % n, 1]] for i in range(n)]
    for j in range(1, len(radii)):
        for i in range(n):
            a, b, A, B = p[i, j], p[(i + 1) % n, j], p[i, j + 1], p[(i + 1) % n, j + 1]
            cells += [[a, A, B], [a, B, b]]
    case.body("TRI3", cells)
    return ctr, p


def concave(t, n=8, offset=0.5, rings=None):
    """A pin (TRI3, radius 0.95) pressed down into a QUA4 ring hole of
    radius 1 whose first layer is t thick; master the hole's rim. The
    pin's rim nodes face the middles of the hole's facets (offset 0.5) or
    its nodes (offset 0)."""
    case = Case(2)
    hole = ring(case, n, [1.0, 1.0 + t, 1.3 + t, 2.0 + t] if rings is None else rings[0])
    ctr, pin = disk(case, n, [0.3, 0.6, 0.95] if rings is None else rings[1], offset=offset)
    last = len(rings[1]) if rings else 3
    case.hold([hole[i, 3] for i in range(n)])
    case.hold([ctr, pin[n // 2, last]], ["u_x"])
    case.slaves = [pin[i, last] for i in range(n)]
    # Clockwise, normal to the centre; the reproducer's list runs from the
    # bottom node clockwise.
    case.facets = [[hole[(i + 1) % n, 0], hole[i, 0]] for i in (range(n) if rings is None else range(n - 1, -1, -1))]
    case.loads = {ctr: (0.0, -0.01)}
    case.watch = (ctr, "u_y")
    return case


def convex(t, n=8):
    """The same pin and hole the other way: the pin's rim (its last ring t
    inside it) is the master, the hole's rim nodes, facing the middles of
    the pin's facets, the slaves."""
    case = Case(2)
    hole = ring(case, n, [1.0, 1.3, 2.0])
    ctr, pin = disk(case, n, [0.4, 0.95 - t, 0.95], offset=0.5)
    case.hold([hole[i, 2] for i in range(n)])
    case.hold([ctr, pin[n // 2, 3]], ["u_x"])
    case.slaves = [hole[i, 0] for i in range(n)]
    case.facets = [[pin[i, 3], pin[(i + 1) % n, 3]] for i in range(n)]  # counter-clockwise: normal out
    case.loads = {ctr: (0.0, -0.01)}
    case.watch = (ctr, "u_y")
    return case


def pocket2(t):
    """A block 0.001 above the floor of a U-shaped pocket whose floor is t
    thick, walls rising beside the block; master the floor."""
    case = Case(2)
    xs, ys = [-0.5, 0.0, 0.25, 0.5, 0.75, 1.0, 1.5], [-t, 0.0, 0.25, 0.5]
    q = lambda i, j: case.node(xs[i], ys[j])
    case.body("QUA4", [[q(i, j), q(i + 1, j), q(i + 1, j + 1), q(i, j + 1)] for i in range(6) for j in range(3)
                       if ys[j] < 0 or xs[i + 1] <= 0 or xs[i] >= 1])
    bx, by = [0.1, 0.3, 0.55, 0.7, 0.9], [0.001, 0.201, 0.401]
    b = {(i, j): case.node(bx[i], by[j]) for i in range(5) for j in range(3)}
    case.body("QUA4", [[b[i, j], b[i + 1, j], b[i + 1, j + 1], b[i, j + 1]] for i in range(4) for j in range(2)])
    case.hold([q(i, 0) for i in range(7)])
    case.hold([b[2, 2]], ["u_x"])
    case.slaves = [b[i, 0] for i in range(5)]
    floor = [q(i, 1) for i in (5, 4, 3, 2, 1)]  # right to left: normal up
    case.facets = [[a, c] for a, c in zip(floor[:-1], floor[1:])]
    case.loads = {b[i, 2]: (0.0, -0.01) for i in range(5)}
    case.watch = (b[0, 0], "u_y")
    return case


def pocket3(t):
    """A HEX8 block 0.001 above the floor of a 3-D pocket t thick, walls
    all round; master the floor's four QUA4 facets."""
    case = Case(3)
    xs, zs = [-0.5, 0.0, 0.5, 1.0, 1.5], [-t, 0.0, 0.5]
    h = lambda i, j, k: case.node(xs[i], xs[j], zs[k])
    cells = []
    for i in range(4):
        for j in range(4):
            for k in range(2):
                if k == 0 or not (0 < i < 3 and 0 < j < 3):
                    cells.append([h(i, j, k), h(i + 1, j, k), h(i + 1, j + 1, k), h(i, j + 1, k),
                                  h(i, j, k + 1), h(i + 1, j, k + 1), h(i + 1, j + 1, k + 1), h(i, j + 1, k + 1)])
    case.body("HEX8", cells)
    bx, bz = [0.1, 0.45, 0.9], [0.001, 0.301]
    b = {(i, j, k): case.node(bx[i], bx[j], bz[k]) for i in range(3) for j in range(3) for k in range(2)}
    case.body("HEX8", [[b[i, j, 0], b[i + 1, j, 0], b[i + 1, j + 1, 0], b[i, j + 1, 0],
                        b[i, j, 1], b[i + 1, j, 1], b[i + 1, j + 1, 1], b[i, j + 1, 1]] for i in range(2) for j in range(2)])
    case.hold([h(i, j, 0) for i in range(5) for j in range(5)])
    case.hold([b[1, 1, 1]], ["u_x", "u_y"])
    case.hold([b[2, 1, 1]], ["u_y"])
    case.slaves = [b[i, j, 0] for j in range(3) for i in range(3)]
    case.facets = [[h(i, j, 1), h(i + 1, j, 1), h(i + 1, j + 1, 1), h(i, j + 1, 1)]  # counter-clockwise from above
                   for j in (1, 2) for i in (1, 2)]
    case.loads = {b[i, j, 1]: (0.0, 0.0, -0.01) for i in range(3) for j in range(3)}
    case.watch = (b[0, 0, 0], "u_z")
    return case


def step(t):
    """An L-shaped slave body whose first cells above its reflex corner are
    t thick, resting 0.001 above a held step ground (no cells): top level
    y = 0.3 for x > 0.5, bottom level y = 0.05 for x < 0.5, wall at
    x = 0.5. The slave nodes run along the body's whole lower boundary."""
    case = Case(2)
    xs, ys = [0.0, 0.25, 0.51, 0.75, 1.0], [0.051, 0.301, 0.301 + t, 0.9]
    q = lambda i, j: case.node(xs[i], ys[j])
    case.body("QUA4", [[q(i, j), q(i + 1, j), q(i + 1, j + 1), q(i, j + 1)] for i in range(4) for j in range(3)
                       if not (xs[i] >= 0.51 and j == 0)])
    g = [case.node(*p) for p in ([2.0, 0.3], [0.5, 0.3], [0.5, 0.05], [-1.0, 0.05])]
    case.hold(g)
    case.hold([q(2, 3)], ["u_x"])
    case.slaves = [q(0, 0), q(1, 0), q(2, 0), q(2, 1), q(3, 1), q(4, 1)]
    case.facets = [[a, b] for a, b in zip(g[:-1], g[1:])]
    case.loads = {q(i, 3): (0.0, -1e-3) for i in range(5)}
    case.watch = (q(2, 1), "u_y")
    return case


def ground2(t, start=0.001):
    """A 4 × 2 QUA4 block whose first row is t high, its bottom `start`
    above a held ground line of two segments (no cells); a negative start
    puts the block that deep inside the ground."""
    case = Case(2)
    xs, ys = [0.1, 0.3, 0.5, 0.7, 0.9], [start, start + t, start + t + 0.3]
    b = {(i, j): case.node(xs[i], ys[j]) for i in range(5) for j in range(3)}
    case.body("QUA4", [[b[i, j], b[i + 1, j], b[i + 1, j + 1], b[i, j + 1]] for i in range(4) for j in range(2)])
    g = [case.node(2.0, 0.0), case.node(0.45, 0.0), case.node(-1.0, 0.0)]
    case.hold(g)
    case.hold([b[2, 2]], ["u_x"])
    case.slaves = [b[i, 0] for i in range(5)]
    case.facets = [[g[0], g[1]], [g[1], g[2]]]
    case.loads = {b[i, 2]: (0.0, -1e-3) for i in range(5)}
    case.watch = (b[0, 0], "u_y")
    return case


def ground3(t):
    """A 2 × 2 HEX8 block whose cells are t high, 0.001 above a held 3 × 3
    QUA4 ground (no cells)."""
    case = Case(3)
    bx, bz = [0.0, 0.5, 1.0], [0.001, 0.001 + t]
    b = {(i, j, k): case.node(bx[i], bx[j], bz[k]) for i in range(3) for j in range(3) for k in range(2)}
    case.body("HEX8", [[b[i, j, 0], b[i + 1, j, 0], b[i + 1, j + 1, 0], b[i, j + 1, 0],
                        b[i, j, 1], b[i + 1, j, 1], b[i + 1, j + 1, 1], b[i, j + 1, 1]] for i in range(2) for j in range(2)])
    gx = [-0.5, 0.25, 0.8, 1.5]
    g = {(i, j): case.node(gx[i], gx[j], 0.0) for i in range(4) for j in range(4)}
    case.hold(list(g.values()))
    case.hold([b[0, 0, 1]], ["u_x", "u_y"])
    case.hold([b[2, 0, 1]], ["u_y"])
    case.slaves = [b[i, j, 0] for j in range(3) for i in range(3)]
    case.facets = [[g[i, j], g[i + 1, j], g[i + 1, j + 1], g[i, j + 1]] for j in range(3) for i in range(3)]
    case.loads = {b[i, j, 1]: (0.0, 0.0, -0.01) for i in range(3) for j in range(3)}
    case.watch = (b[0, 0, 0], "u_z")
    return case


SHAPES = {"convex": convex, "concave": concave, "pocket 2-D": pocket2, "pocket 3-D": pocket3, "held step": step,
          "held ground 2-D": ground2, "held ground 3-D": ground3,
          "held ground, slave 0.03 inside": lambda t: ground2(t, start=-0.03)}
# The facets turned over when the master is partly reversed: half of a
# rim, a pocket floor's two end facets, the step's wall, a ground's left
# part.
PART = {"convex": range(4), "concave": range(4), "pocket 2-D": (0, 3), "pocket 3-D": (0, 2), "held step": (1,),
        "held ground 2-D": (1,), "held ground 3-D": (0, 3, 6), "held ground, slave 0.03 inside": (1,)}


@pytest.mark.parametrize("orientation", ["correct", "reversed", "partly reversed"])
@pytest.mark.parametrize("t", [0.05, 0.15, 0.5])
@pytest.mark.parametrize("shape", list(SHAPES))
def test_a_master_is_answered_when_it_faces_its_slave_body_and_refused_where_it_does_not(shape, t, orientation):
    case = SHAPES[shape](t)
    flipped = {"correct": (), "reversed": tuple(range(len(case.facets))), "partly reversed": tuple(PART[shape])}[orientation]
    if orientation == "correct":
        phys, x = case.solve(flipped)
        ref = case.reference(phys, x)
        by_id = {n.id: n for n in case.ids.values()}
        got = np.array([x.value(by_id[n], v) for n, v in ref])
        want = np.array(list(ref.values()))
        scale = np.max(np.abs(want))
        assert scale > 0
        np.testing.assert_allclose(got, want, rtol=0, atol=1e-9 * scale)
        return
    away = [s.id for s in case.slaves if case.pairing(s, flipped)[0] in flipped]
    assert away, "the reversed facets must be some slave node's closest"
    n = len(case.slaves)
    which = f"at every slave node ({n} of {n}: " if len(away) == n else f"at {len(away)} of its {n} slave nodes ("
    with pytest.raises(RuntimeError, match="^" + re.escape(
            "solve_unilateral: the master surface of Contact (position ") + r"\d+" + re.escape(
            f" in the model) faces away from its slave body {which}{', '.join(map(str, away))}) — at slave node "
            f"{away[0]} ")):
        case.solve(flipped)


def test_the_thin_concave_rim_of_the_issue_answers_as_before():
    """The ring hole of 16 facets whose first layer is 0.05 thick, the pin
    pressed by 0.01: the pin's centre went down by −6.98e-2 before the
    facing check existed; the check refused this correct master and
    answered the reversed one with −9.07e-3. Each rim node of the pin lies
    across from a node of the hole, at the end of two facets (paired with
    the first listed), so the figure of that commit is the reference."""
    case = concave(0.05, n=16, offset=0.0, rings=([1.0, 1.05, 1.3, 2.0], [0.95 * j / 4 for j in range(1, 5)]))
    _, x = case.solve(())
    assert x.value(*case.watch) == pytest.approx(-6.98e-2, abs=5e-5)
    with pytest.raises(RuntimeError, match="at every slave node \\(16 of 16: "):
        case.solve(tuple(range(16)))


@pytest.mark.parametrize("winding", ["as listed", "other winding"])
@pytest.mark.parametrize("turn, scale", [(0.0, 1.0), (0.7, 1e3), (2.0, 1e-3)])
def test_the_verdict_does_not_change_with_winding_turn_or_scale(winding, turn, scale):
    """The 2-D pocket and the held ground turned and scaled, the bodies'
    cells given in either winding: the facet's own cell tells its side by
    its winding, so the correct floor is answered and the reversed one
    refused at every slave node in every frame; a held ground is judged by
    the slave's boundary, whose side nodes (their boundary along the
    normal, n·m a round-off of zero once turned) are not counted."""
    for build, extra_side_nodes in ((pocket2, False), (ground2, True)):
        case = build(0.05)
        if extra_side_nodes:
            # The block's side nodes above its bottom row as slaves too.
            side = [n for n in case.ids.values() if n.position()[0] in (0.1, 0.9) and 0.01 < n.position()[1] < 0.1]
            assert len(side) == 2
            case.slaves = case.slaves + side
        co, si = math.cos(turn), math.sin(turn)
        for n in list(case.ids.values()):
            x, y = n.position()
            n.set_position([scale * (co * x - si * y), scale * (si * x + co * y)])
        if winding == "other winding":
            case.bodies = [r.invert(m) for m in case.bodies]
        case.loads = {n: (-si * scale * v[1], co * scale * v[1]) for n, v in case.loads.items()}
        phys, x = case.solve(())
        ref = case.reference(phys, x)
        want = np.array(list(ref.values()))
        by_id = {n.id: n for n in case.ids.values()}
        np.testing.assert_allclose([x.value(by_id[n], v) for n, v in ref], want, rtol=0, atol=1e-9 * np.max(np.abs(want)))
        n = len(case.slaves)
        bottom = ", ".join(str(s.id) for s in case.slaves[:5])
        which = f"at every slave node ({n} of {n}: {bottom})" if n == 5 else f"at 5 of its {n} slave nodes ({bottom})"
        with pytest.raises(RuntimeError, match=re.escape(f"faces away from its slave body {which} — ")):
            case.solve(tuple(range(len(case.facets))))
