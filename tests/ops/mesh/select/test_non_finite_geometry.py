"""Node selectors refuse a point, direction or size that is not a finite
number, naming the argument, as they refuse a NaN radius: such a shape
makes every comparison false (or true), and an empty selection would flow
into boundary conditions without a word. One table over the selectors,
their arguments and NaN, +inf and -inf."""
import math

import pytest

import _rororide as r
from _rororide import Coords

NAN, INF = math.nan, math.inf

# name, arguments (3-D), which are points or directions, which are sizes
SELECTORS = [
    ("points_in_sphere", dict(center=[0.5, 0.5, 0.0], radius=2.0), ["center"], ["radius"]),
    ("points_on_sphere", dict(center=[0.5, 0.5, 0.0], radius=2.0), ["center"], ["radius"]),
    ("points_in_cylinder", dict(base=[0, 0, -1.0], top=[0, 0, 1.0], radius=2.0), ["base", "top"], ["radius"]),
    ("points_on_cylinder", dict(base=[0, 0, -1.0], top=[0, 0, 1.0], radius=2.0), ["base", "top"], ["radius"]),
    ("points_in_cone", dict(base=[0, 0, -1.0], top=[0, 0, 1.0], base_radius=2.0, top_radius=1.0),
     ["base", "top"], ["base_radius", "top_radius"]),
    ("points_on_cone", dict(base=[0, 0, -1.0], top=[0, 0, 1.0], base_radius=2.0, top_radius=1.0),
     ["base", "top"], ["base_radius", "top_radius"]),
    ("points_in_torus", dict(center=[0, 0, 0.0], axis=[0, 0, 1.0], major_radius=1.0, minor_radius=0.5),
     ["center", "axis"], ["major_radius", "minor_radius"]),
    ("points_on_torus", dict(center=[0, 0, 0.0], axis=[0, 0, 1.0], major_radius=1.0, minor_radius=0.5),
     ["center", "axis"], ["major_radius", "minor_radius"]),
    ("points_on_plane", dict(origin=[0, 0, 0.0], normal=[0, 0, 1.0]), ["origin", "normal"], []),
    ("points_below_plane", dict(origin=[0, 0, 0.0], normal=[0, 0, 1.0]), ["origin", "normal"], []),
    ("points_on_line", dict(a=[0, 0, 0.0], b=[1, 0, 0.0]), ["a", "b"], []),
]


def square():
    c = Coords(3)
    A, B, C, D = [c.add_node(p) for p in ([0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0])]
    return r.transfinite(r.line(A, B, 2), r.line(B, C, 2), r.line(C, D, 2), r.line(D, A, 2), "QUA4")


def fmt(v):
    return "NaN" if math.isnan(v) else ("inf" if v > 0 else "-inf")


@pytest.mark.parametrize("name,args,points,sizes", SELECTORS, ids=[s[0] for s in SELECTORS])
def test_non_finite_geometry_is_refused_naming_the_argument(name, args, points, sizes):
    mesh = square()
    f = getattr(r, name)
    assert f(mesh, **args) is not None  # the finite shape is taken
    for bad in (NAN, INF, -INF):
        for arg in points:
            for k in range(3):
                v = list(args[arg])
                v[k] = bad
                text = ", ".join(fmt(x) if not math.isfinite(x) else ("%g" % x) for x in v)
                with pytest.raises(RuntimeError, match=r"^" + name + ": " + arg + r" must have finite coordinates, got \[" +
                                   text.replace("-", r"\-").replace(".", r"\.") + r"\]$"):
                    f(mesh, **{**args, arg: v})
        for arg in sizes:
            expected = (f"{name}: {arg} must be finite, got inf" if bad == INF
                        else f"{name}: {arg} must be ≥ 0, got {fmt(bad)}")
            with pytest.raises(RuntimeError, match="^" + expected.replace("+", r"\+") + "$"):
                f(mesh, **{**args, arg: bad})
        # tol is refused by the argument conversion, as every tolerance.
        with pytest.raises(ValueError, match=f"^{name}: tol must be a finite number ≥ 0, got {fmt(bad)}$"):
            f(mesh, **args, tol=bad)


def test_an_infinite_radius_is_refused_alike_by_cylinder_and_cone():
    # Both used to differ: the cylinder selected every node, the cone none.
    mesh = square()
    for call in (lambda: r.points_in_cylinder(mesh, [0, 0, -1], [0, 0, 1], INF),
                 lambda: r.points_in_cone(mesh, [0, 0, -1], [0, 0, 1], INF),
                 lambda: r.points_in_cone(mesh, [0, 0, -1], [0, 0, 1], INF, INF),
                 lambda: r.points_in_sphere(mesh, [0, 0, 0], INF)):
        with pytest.raises(RuntimeError, match="must be finite, got inf$"):
            call()


def test_directions_of_any_finite_size_are_one_direction():
    # A normal so long or so short that its squares leave the range of
    # doubles is the same plane as the unit normal.
    mesh = square()
    count = lambda m: m[0].cell_count()
    unit = count(r.points_below_plane(mesh, [0.5, 0, 0], [1.0, 0, 0]))
    assert unit == 6
    for scale in (1e-200, 1e200, 1e300):
        assert count(r.points_below_plane(mesh, [0.5, 0, 0], [scale, 0, 0])) == unit
        assert count(r.points_on_plane(mesh, [0.5, 0, 0], [scale, 0, 0])) == 3
