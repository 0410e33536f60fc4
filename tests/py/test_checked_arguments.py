"""Every tolerance and count argument of the API is checked where the
bindings convert their arguments: NaN, infinite and negative tolerances are
refused as ValueError, negative counts as OverflowError (the interpreter's
type for an integer outside an unsigned argument's range), both naming the
function and the argument, before anything is computed. They used to pass (`tol=nan` left a
one-sided relation active for ever, `merge_nodes(mesh, inf)` welded every
node) or raise a bare "can't convert negative int to unsigned"."""
import math
import os

import pytest

import _rororide as r


class Objects:
    """Small valid objects: every other argument of the calls below converts,
    so the refusal can only come from the argument under test."""

    def __init__(self):
        c = r.Coords(2)
        self.c = c
        n = [c.add_node(p) for p in ([0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0])]
        self.n = n
        m = r.Mesh(c, "QUA4")
        m[0].add_cell(n)
        self.mesh = m
        seg = r.Mesh(c, "SEG2")
        for a, b in zip(n, n[1:] + n[:1]):
            seg[0].add_cell([a, b])
        self.contour = seg
        self.fes = r.FiniteElementSpace(m)
        self.phys = r.elasticity(self.fes, "plane_stress")
        bottom = r.poi1_from_nodes(n[:2])
        top = r.poi1_from_nodes(n[2:3])
        self.model = (self.phys | r.dirichlet(self.phys, "u_x", bottom, bottom.barycenter())
                      | r.dirichlet(self.phys, "u_y", bottom, bottom.barycenter())
                      | r.dirichlet(self.phys, "u_y", top, top.barycenter(), sense="<="))
        self.k = r.stiffness(self.model, r.material_field_per_sub_model(
            self.model, [[("E", 1.0), ("nu", 0.3)], [], [], []]))
        self.k.finalize()
        self.load = r.NodeField(top, ["f_x", "f_y"])
        self.field = r.NodeField(r.poi1_from_nodes(n), ["T"])
        self.zones = r.ElementField(self.fes, ["s"])
        self.evolution = r.Evolution([(0.0, self.field), (1.0, self.field)])
        c3 = r.Coords(3)
        n3 = [c3.add_node(p) for p in ([0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0])]
        tet = r.Mesh(c3, "TET4")
        tet[0].add_cell(n3)
        self.envelope = r.skin(tet)


@pytest.fixture(scope="module")
def objs():
    return Objects()


# (function as named in the message, argument, call(objects, value))
TOLERANCES = [
    ("solve_unilateral", "tol", lambda o, v: r.solve_unilateral(o.k, o.model, o.load, tol=v)),
    ("solve_unilateral", "tol", lambda o, v: o.k.solve_unilateral(o.model, o.load, tol=v)),
    ("merge_nodes", "tol", lambda o, v: r.merge_nodes(o.mesh, v)),
    ("merge_nodes", "tol", lambda o, v: o.mesh.merge_nodes(v, in_place=True)),
    ("embedded", "tol", lambda o, v: r.embedded(o.phys, r.poi1_from_nodes(o.n[:1]), o.mesh, ["u_x"], tol=v)),
    ("interface_transfer", "tol", lambda o, v: r.interface_transfer(o.fes, o.fes, o.phys, [("u_x", "f_x")], tol=v)),
    ("border", "angle_deg", lambda o, v: r.border(o.mesh, angle_deg=v)),
    ("skin", "angle_deg", lambda o, v: o.mesh.skin(angle_deg=v)),
    ("points_in_sphere", "tol", lambda o, v: r.points_in_sphere(o.mesh, [0, 0], 1.0, tol=v)),
    ("points_on_sphere", "tol", lambda o, v: o.mesh.points_on_sphere([0, 0], 1.0, tol=v)),
    ("points_in_cylinder", "tol", lambda o, v: r.points_in_cylinder(o.mesh, [0, 0], [1, 0], 1.0, tol=v)),
    ("points_on_cylinder", "tol", lambda o, v: o.mesh.points_on_cylinder([0, 0], [1, 0], 1.0, tol=v)),
    ("points_in_cone", "tol", lambda o, v: r.points_in_cone(o.mesh, [0, 0], [1, 0], 1.0, tol=v)),
    ("points_on_cone", "tol", lambda o, v: o.mesh.points_on_cone([0, 0], [1, 0], 1.0, tol=v)),
    ("points_in_torus", "tol", lambda o, v: r.points_in_torus(o.mesh, [0, 0], [0, 1], 1.0, 0.1, tol=v)),
    ("points_on_torus", "tol", lambda o, v: o.mesh.points_on_torus([0, 0], [0, 1], 1.0, 0.1, tol=v)),
    ("points_on_plane", "tol", lambda o, v: r.points_on_plane(o.mesh, [0, 0], [0, 1], tol=v)),
    ("points_below_plane", "tol", lambda o, v: o.mesh.points_below_plane([0, 0], [0, 1], tol=v)),
    ("points_on_line", "tol", lambda o, v: r.points_on_line(o.mesh, [0, 0], [1, 0], tol=v)),
]

COUNTS = [
    ("Coords", "dim", lambda o, v: r.Coords(v)),
    ("line", "n_elems", lambda o, v: r.line(o.n[0], o.n[1], v)),
    ("arc", "n_elems", lambda o, v: r.arc(o.n[1], o.n[0], o.n[3], v)),
    ("circle", "n_elems", lambda o, v: r.circle(o.n[0], [0, 0, 1], 1.0, v)),
    ("extrude", "n_layers", lambda o, v: r.extrude(o.contour, [0.0, 1.0], v)),
    ("extrude", "n_layers", lambda o, v: o.contour.extrude([0.0, 1.0], v)),
    ("revolve", "n_layers", lambda o, v: r.revolve(o.contour, 1.0, v, [0.0, 0.0])),
    ("sweep", "n_layers", lambda o, v: r.sweep(o.contour, o.contour, v)),
    ("sweep", "n_layers", lambda o, v: o.contour.sweep(o.contour, v)),
    ("sweep_solid", "n_layers", lambda o, v: r.sweep_solid(o.mesh, o.mesh, v)),
    ("pave_volume", "layers", lambda o, v: r.pave_volume(o.envelope, layers=v)),
    ("grid_surface", "band", lambda o, v: r.grid_surface(o.contour, "QUA4", band=v)),
    ("grid_surface2", "band", lambda o, v: r.grid_surface2(o.contour, "QUA4", band=v)),
    ("regularize", "sweeps", lambda o, v: r.regularize(o.mesh, sweeps=v)),
    ("solve_unilateral", "max_iter", lambda o, v: r.solve_unilateral(o.k, o.model, o.load, max_iter=v)),
    ("plot", "smooth", lambda o, v: o.mesh.plot(save=os.devnull + ".png", smooth=v)),
    ("plot", "smooth", lambda o, v: o.mesh[0].plot(save=os.devnull + ".png", smooth=v)),
    ("plot", "smooth", lambda o, v: o.zones.plot(save=os.devnull + ".png", smooth=v)),
    ("plot", "smooth", lambda o, v: o.evolution.plot(save=os.devnull + ".png", mesh=o.mesh, smooth=v)),
    ("plot", "frame", lambda o, v: o.evolution.plot(save=os.devnull + ".png", mesh=o.mesh, frame=v)),
] + [("dump", option, (lambda o, v, option=option, pick=pick: pick(o).dump(**{option: v})))
     for option in ("precision", "max_rows", "max_cols")
     for pick in (lambda o: o.c, lambda o: o.n[0], lambda o: o.mesh, lambda o: o.mesh[0], lambda o: o.model,
                  lambda o: o.k, lambda o: o.field, lambda o: o.evolution)]


MESH_SIZING_LEAST = {("Coords", "dim"): 1, ("line", "n_elems"): 1, ("arc", "n_elems"): 1, ("circle", "n_elems"): 3,
                     ("extrude", "n_layers"): 1, ("revolve", "n_layers"): 1, ("sweep", "n_layers"): 1,
                     ("sweep_solid", "n_layers"): 1, ("pave_volume", "layers"): 1}
# The words after the least value, where the function says why.
LEAST_WHY = {("pave_volume", "layers"): " (for an all-tetrahedron mesh use triangulate_volume)"}
# The largest value, with its words, of the counts bounded at conversion
# (the others are bounded by 2^64 - 1, or by the cells they ask for).
MOST = {("Coords", "dim"): (255, ""), ("plot", "smooth"): (64, " (each face is cut into smooth² triangles)"),
        ("dump", "precision"): (65535, "")}


def show(v):
    return "NaN" if v != v else ("inf" if v == math.inf else ("-inf" if v == -math.inf else f"{v:g}"))


@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf, -1.0, -1e-300])
@pytest.mark.parametrize("function, argument, call", TOLERANCES,
                         ids=[f"{f}.{a}#{i}" for i, (f, a, _) in enumerate(TOLERANCES)])
def test_a_tolerance_must_be_a_finite_number_at_least_zero(objs, function, argument, call, value):
    with pytest.raises(ValueError) as e:
        call(objs, value)
    assert str(e.value) == f"{function}: {argument} must be a finite number ≥ 0, got {show(value)}"


@pytest.mark.parametrize("side", ["below", "above"])
@pytest.mark.parametrize("function, argument, call", COUNTS,
                         ids=[f"{f}.{a}#{i}" for i, (f, a, _) in enumerate(COUNTS)])
def test_a_count_out_of_its_range_is_refused_alike_at_any_value(objs, function, argument, call, side):
    # Every value out of a count's range, on one side, is refused with one
    # type (OverflowError, the interpreter's type for an integer outside an
    # unsigned range) and one text naming the function, the argument and
    # the value: from just past the bound to far beyond 64 bits. A count
    # that sizes a new mesh (and the dimension of a Coords) names the least
    # value its function takes, for 0 as for a negative value.
    key = (function, argument)
    least = MESH_SIZING_LEAST.get(key, 0)
    if side == "below":
        values = sorted({least - 1, -1, -2 ** 70})
        bound = f"≥ {least}{LEAST_WHY.get(key, '')}" if least else "an integer ≥ 0"
    else:
        if key not in MOST and (key in MESH_SIZING_LEAST or argument == "frame"):
            pytest.skip("bounded by the cells it asks for, or by the frames where it is used")
        most, why = MOST.get(key, (2 ** 64 - 1, ""))
        values = [most + 1, 2 ** 70]
        bound = f"at most {most}{why}"
    for value in values:
        with pytest.raises(OverflowError) as e:
            call(objs, value)
        assert str(e.value) == f"{function}: {argument} must be {bound}, got {value}"


def test_the_kinds_keep_their_type_errors_and_accept_their_range(objs):
    # A value of another type stays a TypeError naming the argument; zero,
    # an int for a float and the largest values pass.
    with pytest.raises(TypeError, match="tol"):
        r.merge_nodes(objs.mesh, "small")
    with pytest.raises(TypeError, match="n_elems"):
        r.line(objs.n[0], objs.n[1], 2.0)
    with pytest.raises(OverflowError, match="^Coords: dim must be at most 255, got 256$"):
        r.Coords(256)
    assert r.merge_nodes(objs.mesh, 0).cell_counts() == [1]
    assert r.merge_nodes(objs.mesh, 1e-300).cell_counts() == [1]
    assert r.line(objs.n[0], objs.n[1], 3).cell_count() == 3


def test_a_slack_one_sided_relation_is_released_at_every_valid_tolerance(objs):
    """The downward load leaves u_y(tip) <= 0 slack: the tip moves down as
    the same model without the relation does, at tol 0 as at the default
    (with tol = nan the relation used to stay active, u_y = 0)."""
    load = r.NodeField(r.poi1_from_nodes(objs.n[2:3]), ["f_x", "f_y"])
    load[0].set_value(objs.n[2], "f_y", -1.0)
    free_model = r.Model()
    for i in range(3):
        free_model = free_model | objs.model[i]
    k_free = r.stiffness(free_model, r.material_field_per_sub_model(free_model, [[("E", 1.0), ("nu", 0.3)], [], []]))
    k_free.finalize()
    expected = r.solve(k_free, load).value(objs.n[2], "u_y")
    assert expected < -1.0
    for tol in (0.0, 1e-10, 1e-3):
        u = r.solve_unilateral(objs.k, objs.model, load, tol=tol, cache=False).value(objs.n[2], "u_y")
        assert u == pytest.approx(expected, rel=1e-12)
