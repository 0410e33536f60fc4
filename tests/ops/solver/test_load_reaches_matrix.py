"""No load is dropped on its way into a solve: `solve`, `solve_eliminate`
and `solve_unilateral` refuse a load with a non-zero value on a node the
matrix has no row for, and a load none of whose components is a row
variable of the matrix; `flux` refuses a boundary with nodes its target
does not have. Zero values off the model pass, and the solves that go
through balance the load exactly (reaction = applied load)."""
import re

import pytest

import _rororide as r

SOLVERS = ["solve", "solve_eliminate", "solve_unilateral"]


class Plate:
    """A unit QUA4 heat-conduction square, T held at its left edge by a
    `dirichlet`, `k` = 1."""

    def __init__(self, solver="solve"):
        # solve_unilateral gets a one-sided hold (T >= 0), so that its
        # active-set loop, not the direct fall-back, reads the load.
        sense = ">=" if solver == "solve_unilateral" else None
        self.sign = -1.0 if sense else 1.0
        self.co = r.Coords(2)
        self.a = [self.co.add_node(p) for p in ([0, 0], [1, 0], [1, 1], [0, 1])]
        mesh = r.Mesh(self.co, "QUA4")
        mesh[0].add_cell(self.a)
        self.body = r.heat_conduction(r.FiniteElementSpace(mesh))
        left = r.poi1_from_nodes([self.a[0], self.a[3]])
        self.hold = r.dirichlet(self.body, "T", left, left.barycenter(), sense=sense)
        self.model = self.body | self.hold
        self.k = r.stiffness(self.model, self.model.material_field([("k", 1.0)]))
        self.fixed = self.hold.constraint_rhs([(self.a[0], 0.0), (self.a[3], 0.0)])

    def run(self, solver, load):
        rhs = load | self.fixed
        if solver == "solve":
            return r.solve(self.k, rhs)
        if solver == "solve_eliminate":
            return r.solve_eliminate(self.k, self.model, rhs)
        return r.solve_unilateral(self.k, self.model, rhs)


def q_load(plate, nodes, comp, values):
    f = r.NodeField(r.poi1_from_nodes(nodes), [comp])
    for n, v in zip(nodes, values):
        f[0].set_value(n, comp, v)
    return f


@pytest.mark.parametrize("solver", SOLVERS)
@pytest.mark.parametrize("comp", ["Q", "T", "f_x"])
def test_a_load_in_none_of_the_row_variables_is_refused(solver, comp):
    p = Plate(solver)
    load = q_load(p, [p.a[1], p.a[2]], comp, [5.0, 5.0])
    # Alone: none of its components is a row variable.
    with pytest.raises(RuntimeError, match="^" + re.escape(
            f"solve: the load's component(s) [\"{comp}\"] are none of the matrix's dual variables")):
        r.solve(p.k, load)
    # Beside the imposed values: those are rows of the matrix, but the
    # load meant for the body is still in a component it has no row for.
    with pytest.raises(RuntimeError, match="^" + re.escape(
            f"{solver}: the load's component(s) [\"{comp}\"] are none of the matrix's dual variables")) as e:
        p.run(solver, load)
    assert "only gives the relations' imposed values" in str(e.value)


@pytest.mark.parametrize("solver", SOLVERS)
def test_a_non_zero_load_on_a_node_outside_the_model_is_refused_a_zero_one_passes(solver):
    p = Plate(solver)
    stray = p.co.add_node([10.0, 10.0])
    f = 5.0 * p.sign
    load = q_load(p, [p.a[1], p.a[2], stray], "q", [f, f, 2.5])
    with pytest.raises(RuntimeError, match="^" + re.escape(
            f"{solver}: the load has 2.5 at (node {stray.id}, 'q'), which is not a row of the matrix")):
        p.run(solver, load)
    # The same load without the stray value: solved, and the held edge
    # carries all of it (k = 1: T = ±10 on the loaded edge).
    ok = q_load(p, [p.a[1], p.a[2], stray], "q", [f, f, 0.0])
    t = p.run(solver, ok)
    assert t.value(p.a[1], "T") == pytest.approx(2.0 * f, rel=1e-12)
    assert t.value(p.a[2], "T") == pytest.approx(2.0 * f, rel=1e-12)


def test_flux_on_nodes_its_target_does_not_have_is_refused():
    p = Plate()
    b = [p.co.add_node(x) for x in ([2, 0], [3, 0], [3, 1], [2, 1])]
    other = r.Mesh(p.co, "SEG2")
    other[0].add_cell([b[1], b[2]])
    with pytest.raises(RuntimeError, match="^" + re.escape(
            f"Flux: node {b[1].id} of the loaded boundary (its cell 0, nodes {b[1].id}, {b[2].id}) is not a node of "
            "the body it acts on")):
        r.flux(r.FiniteElementSpace(other), p.body, "q")
    # A quadratic edge on the linear body: refused by the cell types, its
    # middle node being no node of the body.
    edge = r.Mesh(p.co, "SEG2")
    edge[0].add_cell([p.a[1], p.a[2]])
    quad = r.to_quadratic(edge)
    with pytest.raises(RuntimeError, match="^" + re.escape(
            "Flux: the loaded boundary has SEG3 cells on a body of QUA4 cells, whose side there is SEG2")):
        r.flux(r.FiniteElementSpace(quad, "LAGRANGE2"), p.body, "q")
    # The body's own edge is accepted, and the whole applied load reaches
    # the held edge as its reaction.
    ld = r.flux(r.FiniteElementSpace(edge), p.body, "q")
    model = p.model | ld
    mat = model.material_field([("k", 1.0), ("phi_q", 10.0)])
    fe = r.external_forces(model, mat)
    t = r.solve(r.stiffness(model, mat), fe | p.fixed)
    lam = [c for c in t.components() if c.startswith("lambda")][0]
    assert fe.sum("q") == pytest.approx(10.0, rel=1e-14)
    assert abs(t.sum(lam)) == pytest.approx(10.0, rel=1e-12)
