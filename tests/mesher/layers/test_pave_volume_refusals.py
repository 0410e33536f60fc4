"""pave_volume's refusals: each names its cause in the documented words,
the argument checks come before anything else (a bad `size` is reported
even when the envelope is unusable too), a non-finite coordinate never
reaches it (the Coords refuses it), and a refused or interrupted call leaves no node behind
that the Coords could not collect."""
import math
import re

import pytest

from _rororide import Coords, Mesh, invert, pave_volume
from envelopes import box, sphere_shell
from interrupts import interrupted_after
from layered_mesh_checks import check_volume_mesh as check_layered


def open_box():
    """A cube with its top facet missing."""
    c, m = box()
    opened = Mesh(c, "QUA4")
    for k, cell in enumerate(m[0]):
        if k != 1:  # the facet x = 1
            opened[0].add_cell(list(cell))
    return c, opened


def flipped_one():
    """A cube with one facet walked the other way."""
    c, m = box()
    flipped = Mesh(c, "QUA4")
    for k, cell in enumerate(m[0]):
        nodes = list(cell)
        flipped[0].add_cell(nodes[::-1] if k == 0 else nodes)
    return c, flipped


def plane_box():
    c = Coords(2)
    nodes = [c.add_node(p) for p in [(0, 0), (1, 0), (0, 1)]]
    m = Mesh(c, "TRI3")
    m[0].add_cell(nodes)
    return c, m


def segments():
    c, m = box()
    seg = Mesh(c, "SEG2")
    seg[0].add_cell([c.acquire(0), c.acquire(1)])
    return c, m | seg


def no_cells():
    c = Coords(3)
    return c, Mesh(c, "QUA4")


def inverted_cube():
    c, m = box((2, 2, 2))
    return c, invert(m)


def book():
    """Three triangles on one edge."""
    c = Coords(3)
    n = [c.add_node(p) for p in [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1)]]
    m = Mesh(c, "TRI3")
    for t in [(0, 1, 2), (1, 0, 3), (0, 1, 4)]:
        m[0].add_cell([n[i] for i in t])
    return c, m


CASES = [
    # (envelope, keyword arguments, message)
    (open_box, dict(layers=0), "pave_volume: layers must be ≥ 1 (for an all-tetrahedron mesh use triangulate_volume), got 0"),
    (box, dict(thickness=0.0), "pave_volume: thickness must be > 0, got 0"),
    (box, dict(thickness=-1.0), "pave_volume: thickness must be > 0, got -1"),
    (box, dict(thickness=math.nan), "pave_volume: thickness must be > 0, got NaN"),
    (box, dict(thickness=math.inf), "pave_volume: thickness must be a finite number, got inf"),
    # size is checked with the other arguments, before the envelope is read.
    (open_box, dict(size=0.0), "pave_volume: size must be > 0, got 0"),
    (open_box, dict(size=-0.5), "pave_volume: size must be > 0, got -0.5"),
    (no_cells, dict(size=math.nan), "pave_volume: size must be > 0, got NaN"),
    (open_box, dict(size=math.inf), "pave_volume: size must be a finite length, got inf"),
    (open_box, dict(layers=0, size=0.0), "pave_volume: layers must be ≥ 1 (for an all-tetrahedron mesh use triangulate_volume), got 0"),
    (lambda: (Coords(3), Mesh(Coords(3))), {}, "coords: mesh has no submeshes"),
    (plane_box, {}, "pave_volume: the envelope must live in a 3-D Coords"),
    (segments, {}, "pave_volume: the envelope must be made of TRI3 and QUA4 facets, got SEG2"),
    (no_cells, {}, "pave_volume: the envelope is empty"),
    # (an envelope node at NaN, once refused here by name, can no longer be
    # made: the Coords refuses every non-finite position)
    # {} stands for "a and b" (node numbers), any edge of the listed ones.
    (open_box, {}, ("pave_volume: the envelope is not closed — the edge between nodes {} belongs to 1 facet(s), not 2",
                    {(4, 5), (5, 6), (6, 7), (4, 7)})),
    (book, {}, ("pave_volume: the envelope is not manifold at the edge between nodes {}: 3 facets meet there where "
                "a closed surface has exactly 2 — the parts that touch along this edge must not share its nodes: give "
                "each part its own nodes there, or mesh the parts separately", {(0, 1)})),
    (flipped_one, {}, ("pave_volume: the envelope's facets disagree on orientation across the edge between nodes {}; "
                       "run `orient` on it first", {(0, 1), (1, 2), (2, 3), (0, 3)})),
    # Coordinates whose volume overflows: named as such, not as an
    # inverted envelope.
    (lambda: box((1e200, 1e200, 1e200)), {}, "pave_volume: the volume the envelope encloses is not a finite number "
     "(NaN); its coordinates are too large for the arithmetic"),
    # (The twisted spherical shell with layers=3, once refused here with
    # "layer 3 has nowhere to go", is meshed since welds that would pinch
    # the front are not made: test_pave_volume_thin_walls.py.)
    (inverted_cube, {}, "pave_volume: the envelope encloses a signed volume of -8.000e0, so its normals point into the material rather than out of it. Run `invert` on it."),
]


def expect_message(text, message):
    if isinstance(message, str):
        assert text == message
        return
    template, edges = message
    m = re.search(r"between nodes (\d+) and (\d+)", text)
    assert m, text
    a, b = int(m.group(1)), int(m.group(2))
    assert (min(a, b), max(a, b)) in edges, text
    assert text == template.format(f"{a} and {b}")


@pytest.mark.parametrize("make, kwargs, message", CASES,
                         ids=[(c[2] if isinstance(c[2], str) else c[2][0])[13:60] for c in CASES])
def test_refusal_names_its_cause_and_adds_no_node(make, kwargs, message):
    c, envelope = make()
    n = c.capacity()
    # A count out of its range is refused at conversion (OverflowError).
    kind = OverflowError if "layers" in kwargs else RuntimeError
    with pytest.raises(kind) as e:
        pave_volume(envelope, **kwargs)
    expect_message(str(e.value), message)
    assert c.capacity() == n
    # The method twin refuses with the same words.
    if len(envelope) > 0:
        with pytest.raises(kind) as e2:
            envelope.pave_volume(**kwargs)
        expect_message(str(e2.value), message)


@pytest.mark.parametrize("kwargs, error", [
    (dict(layers=None), TypeError),
    (dict(layers=-1), (TypeError, OverflowError, ValueError)),
    (dict(thickness="thin"), TypeError),
])
def test_argument_conversion_refusals(kwargs, error):
    _, envelope = box()
    with pytest.raises(error):
        pave_volume(envelope, **kwargs)


@pytest.mark.parametrize("layers, error, cells", [
    # Beyond what any machine holds: refused where the argument is read.
    (2 ** 31, OverflowError, 2.0 ** 31),
    (2 ** 32, OverflowError, 2.0 ** 32),
    (2 ** 63, OverflowError, 2.0 ** 63),
    # Fits as a count, not once every layer covers the 6 facets of the box
    # with cells the mesher holds at its peak: refused at its entry.
    (10 ** 8, RuntimeError, 6e8),
])
def test_layer_counts_whose_cells_cannot_fit_are_refused_before_any_layer(layers, error, cells):
    c, envelope = box()
    n = c.capacity()
    with pytest.raises(error) as e:
        pave_volume(envelope, layers=layers)
    assert re.match(re.escape(f"pave_volume: layers = {layers} would need about {cells:.3g} cells, more than this "
                              "machine can hold (at most about "), str(e.value)), str(e.value)
    assert c.capacity() == n


def test_ctrl_c_during_the_layers_raises_keyboard_interrupt_and_adds_no_node():
    c, envelope = box((30, 30, 30), (30, 30, 30))
    n = c.capacity()

    # Forty thin layers on 5400 facets take over a second; the alarm goes
    # off well inside them.
    with interrupted_after(0.05) as e:
        pave_volume(envelope, layers=40, thickness=0.1)
    # The mesher's own poll stopped it (a handler run by the interpreter
    # would give a bare KeyboardInterrupt).
    assert str(e.value) == "computation interrupted"
    assert c.capacity() == n


def test_a_core_failure_reports_the_core_and_appends_no_node(capfd):
    # After one layer the twisted shell's fronts met node for node but not
    # facet for facet; welded, they left a flat double front the core could
    # not fill, and the layer was taken back. They are no longer welded
    # into edges of four facets, and where they would pass through each
    # other the layer is grown with less room: the layer is kept.
    c, envelope = sphere_shell(1.0, 0.8, 3, tri=True, twisted=True)
    mesh = pave_volume(envelope, layers=1)
    assert mesh.element_types() == ["PENTA6", "TET4"]
    check_layered(mesh, envelope, c)

    # A coarse torus cut along random diagonals whose envelope alone kept a
    # flat cell between nearly coplanar facets that the core could not
    # break without a node on the surface (the call was refused): the
    # core's rounds of breaking up by interior points now fill it, with the
    # layer or, where the layer is taken back, without it. A thin layer
    # keeps its layer.
    import os
    import numpy as np
    from envelopes import surface_mesh
    data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "meshers")
    c, envelope = surface_mesh(np.loadtxt(os.path.join(data, "torus_flat_cell_points.txt")).tolist(),
                               np.loadtxt(os.path.join(data, "torus_flat_cell_facets.txt"), dtype=int).tolist())
    capfd.readouterr()
    mesh = pave_volume(envelope, layers=1)
    assert "TET4" in mesh.element_types()
    check_layered(mesh, envelope, c)
    thin = pave_volume(envelope, layers=1, thickness=20.4265767 / 20)
    assert sorted(thin.element_types()) == ["PENTA6", "TET4"]
    check_layered(thin, envelope, c)


@pytest.mark.parametrize("size, words", [
    (1e-5, "would need about "),
    (1e-300, "is too small for the envelope's extent: the number of cells it asks for overflows; choose a larger size"),
])
@pytest.mark.parametrize("mesher", ["triangulate_volume", "pave_volume"])
def test_a_size_no_machine_could_hold_is_refused_at_once_naming_the_size(mesher, size, words, capfd):
    # pave_volume grew a layer, took it back when the core refused the size
    # and advised a thinner layer; both volume meshers now refuse the size
    # before any work, in the same words, and say nothing else.
    import _rororide
    from envelopes import surface_mesh
    import volume_checks
    c, envelope = surface_mesh(*volume_checks.icosphere(1.0, 1))
    n = c.capacity()
    with pytest.raises(RuntimeError) as e:
        getattr(_rororide, mesher)(envelope, size=size)
    text = str(e.value)
    assert text.startswith(f"{mesher}: size {size!r} "), text
    assert words in text and text.endswith("choose a larger size"), text
    assert "layer" not in text
    assert capfd.readouterr().err == ""
    assert c.capacity() == n
