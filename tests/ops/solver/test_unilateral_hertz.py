"""The default active-set mode against the refactorizing one on a Hertz
contact: an elastic quarter disk (plane strain, R = 1, E = 1, ν = 0.3)
pressed by δ = 0.004 onto a rigid flat, the flat a one-sided support
u_y >= −y on the arc nodes of a finely meshed cap. At four cap sizes the
default mode must converge within the default iteration bound, in at
most twice the iterations of the refactorizing mode (it used to need
338 where that one needed 8: its status solves, updates of the base
factors, were not refined and the loop took another path), with the
same active set and the same peak pressure; the contact's width is
checked against Hertz's b = sqrt(4·P·R/(π·E*)), its force against the load."""
import math

import numpy as np
import pytest

from _rororide import (Coords, FiniteElementSpace, Mesh, dirichlet, elasticity, material_field, poi1_from_nodes,
                       solve_unilateral, stiffness, triangulate_surface)

R, E, NU, DELTA, Y1 = 1.0, 1.0, 0.3, 0.004, 0.02


def graded(a, b, h0, hmax, g=1.1):
    out, s, h = [a], a, h0
    while s + h < b - 0.5 * h:
        s += h
        out.append(s)
        h = min(h * g, hmax)
    out.append(b)
    return out


def loop_mesh(c, nodes):
    m = Mesh(c, "SEG2")
    for a, b in zip(nodes, nodes[1:] + nodes[:1]):
        m[0].add_cell([a, b])
    return m


def nodes_of(mesh):
    seen = {}
    for s in range(len(mesh)):
        part = mesh[s]
        for i in range(part.cell_count()):
            for n in part[i].nodes():
                seen.setdefault(n.id, n)
    return list(seen.values())


class Hertz:
    """The quarter disk: a cap y <= Y1 meshed at h0, the rest graded up
    to hmax; symmetry u_x = 0 on the axis, u_y = −δ on the top."""

    def __init__(self, h0, hmax=0.08):
        c = Coords(2)
        phi1 = math.acos(1 - Y1 / R)
        s1 = R * phi1
        n_cap = max(2, int(round(s1 / h0)))
        arc = [c.add_node([R * math.sin(k * s1 / n_cap / R), R - R * math.cos(k * s1 / n_cap / R)])
               for k in range(n_cap + 1)]
        x1 = arc[-1].position()[0]
        n_if = max(2, int(round(x1 / h0)))
        iface = [c.add_node([x1 * (1 - k / n_if), Y1]) for k in range(1, n_if)]
        n_ax = max(1, int(round(Y1 / h0)))
        top_pt = c.add_node([0.0, Y1])
        ax_cap = [c.add_node([0.0, Y1 * (1 - k / n_ax)]) for k in range(1, n_ax)]
        arc_rest = [c.add_node([R * math.sin(s / R), R - R * math.cos(s / R)])
                    for s in graded(s1, R * math.pi / 2, h0, hmax)[1:]]
        n_top = int(round(R / hmax))
        top = [c.add_node([R * (1 - k / n_top), R]) for k in range(1, n_top + 1)]
        ax_rest = sorted((c.add_node([0.0, R + Y1 - s]) for s in graded(Y1, R, h0, hmax)[1:-1]),
                         key=lambda n: -n.position()[1])
        cap = triangulate_surface(loop_mesh(c, arc + iface + [top_pt] + ax_cap), "TRI3", size=h0)
        rest = triangulate_surface(loop_mesh(c, [arc[-1]] + arc_rest + top + ax_rest + [top_pt] + iface[::-1]),
                                   "TRI3", size=hmax)
        mesh = cap | rest
        self.cells = sum(mesh[s].cell_count() for s in range(len(mesh)))
        body = elasticity(FiniteElementSpace(mesh), "plane_strain")
        nodes = nodes_of(mesh)
        axis = poi1_from_nodes([n for n in nodes if abs(n.position()[0]) < 1e-12])
        self.cut = [n for n in nodes if abs(n.position()[1] - R) < 1e-12]
        cut = poi1_from_nodes(self.cut)
        sym = dirichlet(body, "u_x", axis, axis.barycenter())
        self.press = dirichlet(body, "u_y", cut, cut.barycenter())
        self.slaves = arc
        sp = poi1_from_nodes(arc)
        self.flat = dirichlet(body, "u_y", sp, sp.barycenter(), sense=">=")
        self.model = body | sym | self.press | self.flat
        self.rhs = (self.press.constraint_rhs([(n, -DELTA) for n in self.cut])
                    | self.flat.constraint_rhs([(n, -n.position()[1]) for n in arc]))
        self.k = stiffness(self.model, material_field(self.model, [("E", E), ("nu", NU)]))

    def solve(self, mode, max_iter=100):
        u = solve_unilateral(self.k, self.model, self.rhs, active_set=mode, max_iter=max_iter, cache=False)
        fm, cm = self.flat.multiplier_mesh(), self.press.multiplier_mesh()
        forces = np.array([u.value(fm.node(0, i, 0), "lambda_u_y") for i in range(len(self.slaves))])
        load = 2 * abs(sum(u.value(cm.node(0, i, 0), "lambda_u_y") for i in range(len(self.cut))))
        return forces, load

    def converges(self, mode, max_iter):
        """The solve's result if it converges within max_iter, else None."""
        try:
            return self.solve(mode, max_iter)
        except RuntimeError as e:
            assert "did not converge" in str(e)
            return None

    def iterations(self, mode):
        """The least max_iter with which the solve converges (bisection:
        the loop's path does not depend on the bound, only where it stops),
        and the result of that solve."""
        lo, hi = 0, 100
        result = self.solve(mode, hi)
        while hi - lo > 1:
            mid = (lo + hi) // 2
            found = self.converges(mode, mid)
            if found is None:
                lo = mid
            else:
                hi, result = mid, found
        return hi, result


# The finest cap repeats the coarser caps' paths at four times their size:
# the spilling run leaves it out.
@pytest.mark.parametrize("h0", [0.008, 0.004, 0.002, pytest.param(0.001, marks=pytest.mark.plain_only)])
def test_the_default_mode_follows_the_refactorizing_one(h0):
    h = Hertz(h0)
    # The default mode's count by bisection; the refactorizing mode needs
    # at least half of it exactly when it does not converge within fewer
    # (one bounded solve instead of a bisection of the costlier mode).
    default, (f_s, p_s) = h.iterations("schur")
    fewer = (default + 1) // 2 - 1
    assert h.converges("refactorize", fewer) is None, \
        f"the default mode took {default} iterations, the refactorizing one at most {fewer}"
    f_r, p_r = h.solve("refactorize")
    assert list(f_s != 0.0) == list(f_r != 0.0)
    xs = np.array([n.position()[0] for n in h.slaves])
    # The pressure at the axis: half the force of the first node over half
    # the distance to the second.
    p0_s, p0_r = abs(f_s[0]) / (xs[1] / 2), abs(f_r[0]) / (xs[1] / 2)
    assert p0_s == pytest.approx(p0_r, rel=1e-8)
    # Equilibrium: the flat carries what the top pushes down (half of P).
    assert abs(f_r.sum()) == pytest.approx(p_r / 2, rel=1e-9)
    # Hertz's half-width b = sqrt(4·P·R/(π·E*)) lies between the last
    # node in contact and the first one free, to the cap's mesh size.
    es = E / (1 - NU ** 2)
    b = math.sqrt(4 * p_r * R / (math.pi * es))
    last = int(np.nonzero(f_r != 0.0)[0].max())
    assert xs[last] - 2 * h0 <= b <= xs[last + 1] + 2 * h0 + 0.03 * b
