"""Relations judged by what they read, not by where their nodes lie. A group
of relations linked through the nodes that no sub-model assembles (read
with a coefficient that is not zero) holds something of the model only when
one of them reads an unknown that a sub-model assembles. A reference point
tied to the top edge answers as its KKT system wherever it lies (on a node
it does not read, 1e-8 off it, 1e-3 off it); relations on a copy of the
mesh are refused wherever the copy lies, naming the relations and the
model's nearest node. The copy guard used to decide by a box of 1e-5 of the
extent: copies beyond it were answered with the model's edge left at
u_x = 0, reference points inside it refused."""
import math
import re

import numpy as np
import pytest

import _rororide as r


class Plate:
    """A unit square of 2 x 2 QUA4 in plane stress (E = 1, nu = 0.3), its
    bottom clamped; the relations added are also written by hand as rows of
    a KKT system."""

    def __init__(self):
        c = self.c = r.Coords(2)
        self.g = {(i, j): c.add_node([i / 2, j / 2]) for j in range(3) for i in range(3)}
        m = r.Mesh(c, "QUA4")
        for j in range(2):
            for i in range(2):
                m[0].add_cell([self.g[i, j], self.g[i + 1, j], self.g[i + 1, j + 1], self.g[i, j + 1]])
        self.phys = r.elasticity(r.FiniteElementSpace(m), "plane_stress")
        self.parts, self.rows, self.forces, self.imposed = [], [], [], []
        self.spare = 0
        self.hold([self.g[i, 0] for i in range(3)], "u_x")
        self.hold([self.g[i, 0] for i in range(3)], "u_y")

    def mult(self):
        self.spare += 1
        return r.poi1_from_nodes([self.c.add_node([50.0 + self.spare, 50.0])])

    def hold(self, nodes, var, value=0.0):
        p = r.poi1_from_nodes(nodes)
        m = p.barycenter()
        self.parts.append(r.dirichlet(self.phys, var, p, m))
        if value:
            self.imposed.append((m, "imposed_" + var, value))
        self.rows += [([(n.id, var, 1.0)], value) for n in nodes]

    def tie(self, terms, var):
        self.parts.append(r.mpc(self.phys, [(r.poi1_from_nodes([n]), var, a) for n, a in terms], self.mult()))
        self.rows.append(([(n.id, var, a) for n, a in terms], 0.0))

    def model(self):
        m = self.phys
        for p in self.parts:
            m = m | p
        return m

    def load(self):
        nodes = [n for n, _, _ in self.forces] or [self.g[2, 2]]
        f = r.NodeField(r.poi1_from_nodes(nodes), ["f_x", "f_y"])
        for n, fx, fy in self.forces:
            f[0].set_value(n, "f_x", fx)
            f[0].set_value(n, "f_y", fy)
        for m, name, value in self.imposed:
            g = r.NodeField(m, [name])
            g.add_to_component(name, value)
            f = f | g
        return f

    def reference(self):
        """numpy's solve of [[K, Cᵀ], [C, 0]]: K of the physics alone, C the
        rows written by hand."""
        k = r.stiffness(self.phys, r.material_field(self.phys, [("E", 1.0), ("nu", 0.3)]))
        k.finalize()
        cols = list(k.col_dofs())
        dual = {"f_x": "u_x", "f_y": "u_y"}
        keys = list(cols)
        for terms, _ in self.rows:
            keys += [(n, v) for n, v, _ in terms if (n, v) not in keys]
        index = {key: i for i, key in enumerate(keys)}
        nu, nc = len(keys), len(self.rows)
        a = np.zeros((nu + nc, nu + nc))
        a[np.ix_([index[n, dual[v]] for n, v in k.row_dofs()], [index[key] for key in cols])] = np.array(
            k.dense()).reshape(k.n_rows(), k.n_cols())
        b = np.zeros(nu + nc)
        for n, fx, fy in self.forces:
            for v, f in (("u_x", fx), ("u_y", fy)):
                if f:
                    b[index[n.id, v]] += f
        for i, (terms, rhs) in enumerate(self.rows):
            for n, v, coef in terms:
                a[nu + i, index[n, v]] += coef
                a[index[n, v], nu + i] += coef
            b[nu + i] = rhs
        x = np.linalg.solve(a, b)
        return {key: x[i] for key, i in index.items()}


# Where the extra node is put: on a node of the model that its relations do
# not read (the centre node, a clamped corner), on a node they read (the
# top centre), off the body; then moved by d along x or diagonally.
PLACES = {"centre node": (1, 1), "clamped corner": (0, 0), "read top node": (1, 2), "off the body": None}
DISTANCES = [0.0, 1e-8, 1e-6, 1e-5, 1.1e-5, 1e-3]
DIRECTIONS = {"x": (1.0, 0.0), "diagonal": (math.sqrt(0.5), math.sqrt(0.5))}


def place(p, where, d, direction):
    at = PLACES[where]
    x0 = [1.0, 2.0] if at is None else p.g[at].position()
    u = DIRECTIONS[direction]
    return p.c.add_node([x0[0] + d * u[0], x0[1] + d * u[1]])  # extent 1


@pytest.mark.parametrize("relations", [1, 2, 3])
@pytest.mark.parametrize("direction", list(DIRECTIONS))
@pytest.mark.parametrize("where", list(PLACES))
def test_a_reference_point_answers_as_its_kkt_system_wherever_it_lies(where, direction, relations):
    """R tied to the mean of the top edge in u_y (1 relation), in u_x too
    (2), and a second point R2 kept level with R (3), loaded at R2 or R:
    every distance answers as numpy's KKT solve, on solve and
    solve_unilateral (and solve_eliminate)."""
    for d in DISTANCES:
        p = Plate()
        point = place(p, where, d, direction)
        top = [p.g[i, 2] for i in range(3)]
        p.tie([(point, 1.0)] + [(t, -1.0 / 3) for t in top], "u_y")
        if relations >= 2:
            p.tie([(point, 1.0)] + [(t, -1.0 / 3) for t in top], "u_x")
        loaded = point
        if relations >= 3:
            second = p.c.add_node([3.0, 3.0])
            p.tie([(second, 1.0), (point, -1.0)], "u_y")
            loaded = second
        p.forces.append((loaded, 0.0, -1.0))
        if relations >= 2:
            if loaded == point:
                p.forces[-1] = (point, 0.5, -1.0)
            else:
                p.forces.append((point, 0.5, 0.0))
        model = p.model()
        k = r.stiffness(model, r.material_field(model, [("E", 1.0), ("nu", 0.3)]))
        k.finalize()
        expected = p.reference()
        for name, u in (("solve", r.solve(k, p.load())),
                        ("solve_eliminate", r.solve_eliminate(k, model, p.load(), cache=False)),
                        ("solve_unilateral", r.solve_unilateral(k, model, p.load(), cache=False))):
            got = [u.value(p.c.acquire(n), v) for n, v in expected]
            np.testing.assert_allclose(got, list(expected.values()), rtol=1e-10, atol=1e-13,
                                       err_msg=f"{name} at d = {d}")


NOTHING = re.compile(r"^(\w+): relation \d+ of (\w+) \(position (\d+) in the model, multiplier node \d+\)(.*) read only "
                     r"unknowns that no sub-model assembles \('u_[xy]' at node (\d+): (?:node (\d+) of the model lies "
                     r"there|the model's nearest node is node (\d+), (\S+) away)\), and no relation ties them to one "
                     r"that a sub-model assembles, so they hold nothing of the model — ")


@pytest.mark.parametrize("relations", [1, 2, 3])
@pytest.mark.parametrize("direction", list(DIRECTIONS))
def test_relations_on_a_copy_are_refused_wherever_the_copy_lies(direction, relations):
    """u_x = 0.1 imposed on a copy of the right edge (dirichlet), the copy's
    two nodes kept together (mpc), one of them held in u_y (dirichlet):
    refused at every distance, at assembly and by the solvers that read a
    model, naming the first relation, the others of its group and the
    model's node nearest to the copy's (lying there at d = 0)."""
    for d in DISTANCES:
        p = Plate()
        own = [p.g[2, 1], p.g[2, 2]]
        right = [p.c.add_node([n.position()[0] + d * DIRECTIONS[direction][0],
                               n.position()[1] + d * DIRECTIONS[direction][1]]) for n in own]
        p.hold(right, "u_x", 0.1)
        if relations >= 2:
            p.tie([(right[1], 1.0), (right[0], -1.0)], "u_x")
        if relations >= 3:
            p.hold([right[0]], "u_y")
        model = p.model()
        load = p.load()
        bare = r.stiffness(p.phys, r.material_field(p.phys, [("E", 1.0), ("nu", 0.3)]))
        bare.finalize()
        for op, call in (("stiffness", lambda: r.stiffness(model, r.material_field(model, [("E", 1.0), ("nu", 0.3)]))),
                         ("solve_eliminate", lambda: r.solve_eliminate(bare, model, load)),
                         ("solve_unilateral", lambda: r.solve_unilateral(bare, model, load))):
            with pytest.raises(RuntimeError) as e:
                call()
            said = NOTHING.match(str(e.value))
            assert said and said[1] == op, str(e.value)
            assert said[2] == "Dirichlet" and int(said[3]) == 3, str(e.value)
            # The group's other relations are named.
            assert said[4].count("relation ") == 1 + (relations >= 2) + (relations >= 3), str(e.value)
            node = int(said[5])
            assert node in (right[0].id, right[1].id), str(e.value)
            twin = own[[right[0].id, right[1].id].index(node)].id
            if d == 0.0:
                assert said[6] and int(said[6]) == twin, str(e.value)
            else:
                assert int(said[7]) == twin and float(said[8]) == pytest.approx(d, rel=1e-6), str(e.value)


def test_zero_coefficients_read_nothing():
    """A copy's relations listing the model's edge nodes with coefficient 0
    are still a copy's."""
    p = Plate()
    right = [p.c.add_node([1.0 + 4e-6, y]) for y in (0.5, 1.0)]
    p.hold(right, "u_x", 0.1)
    p.tie([(right[1], 1.0), (right[0], -1.0), (p.g[2, 1], 0.0), (p.g[2, 2], 0.0)], "u_x")
    model = p.model()
    with pytest.raises(RuntimeError) as e:
        r.stiffness(model, r.material_field(model, [("E", 1.0), ("nu", 0.3)]))
    assert NOTHING.match(str(e.value)), str(e.value)
