"""Numbers on plots tell different values apart: the colour bar's ticks,
the component box's min and max and the curve axes, on ranges with a
large offset and a small spread, where every 9-character form of the
values themselves reads the same. Such labels read as an offset ("+300")
plus short differences.

Each label is read back with decimal arithmetic and compared with the
tick values computed here (numpy's linspace of the range), never with the
program's own output.
"""
import math
import re
import xml.etree.ElementTree as ET
from decimal import Decimal

import numpy as np
import pytest

from _rororide import SubEvolution
from test_plot_real_meshes import tri_square

TOP = (0.0, 90.0, 1.0)
SVG = "{http://www.w3.org/2000/svg}"
NUMBER = re.compile(r"^-?(\d+(\.\d*)?|\.\d+)(e-?\d+)?$")
OFFSET = re.compile(r"^[+-](\d+(\.\d*)?|\.\d+)(e-?\d+)?$")
# "300.0001", "1000-1e-9", "1000+1e-9": a number, or an offset and a
# signed difference.
BOUND = re.compile(r"^(-?[\d.]+(?:e-?\d+)?)(?:([+-][\d.]+(?:e-?\d+)?))?$")

RANGES = [(300.0, 300.0001), (101325.0, 101325.5), (1e6, 1e6 + 1.0), (1e3 - 1e-9, 1e3 + 1e-9),
          (-300.0001, -300.0), (2.5, 7.5), (1e-12, 3e-12)]


def svg_texts(path):
    return [(e.text, float(e.get("x")), float(e.get("y"))) for e in ET.parse(path).getroot().iter(SVG + "text")]


def bound_value(s):
    m = BOUND.match(s)
    assert m, s
    return Decimal(m.group(1)) + (Decimal(m.group(2)) if m.group(2) else 0)


@pytest.mark.parametrize("lo, hi", RANGES)
def test_colour_bar_and_component_box_tell_the_range_apart(tmp_path, lo, hi):
    mesh, field = tri_square(2, lambda x, y: lo * (1 - x) + hi * x)
    path = tmp_path / "f.svg"
    mesh.plot(save=str(path), field=field, view=TOP, show_axes=False)
    texts = svg_texts(path)
    spread = Decimal(hi) - Decimal(lo)

    box = [t for t, _, _ in texts if t.startswith("[T]")]
    assert len(box) == 1
    m = re.fullmatch(r"\[T\]  min=(\S+)  max=(\S+)", box[0])
    assert m, box
    vmin, vmax = bound_value(m.group(1)), bound_value(m.group(2))
    assert m.group(1) != m.group(2)
    assert abs(vmin - Decimal(lo)) <= spread / 100
    assert abs(vmax - Decimal(hi)) <= spread / 100

    # Five tick labels and, when they need one, their offset above the top
    # one (the number highest on the figure).
    numbers = sorted(((t, y) for t, _, y in texts if NUMBER.match(t or "") or OFFSET.match(t or "")),
                     key=lambda ty: ty[1])
    assert len(numbers) in (5, 6)
    offsets, bar = numbers[:len(numbers) - 5], numbers[len(numbers) - 5:]
    assert all(len(t) <= 9 for t, _ in numbers)
    assert len({t for t, _ in bar}) == 5
    offset = Decimal(offsets[0][0]) if offsets else Decimal(0)
    if offsets:
        assert OFFSET.match(offsets[0][0])
    # Bottom to top: vmin … vmax in quarters.
    bar.sort(key=lambda ty: -ty[1])
    expected = np.linspace(lo, hi, 5)
    for (t, _), want in zip(bar, expected):
        assert abs(offset + Decimal(t) - Decimal(want)) <= spread / 50, (t, offset, want)


@pytest.mark.parametrize("lo, hi", RANGES)
def test_curve_axis_labels_tell_the_range_apart(tmp_path, lo, hi):
    SubEvolution([(0.0, lo), (1.0, hi)]).plot(save=str(tmp_path / "c.svg"))
    texts = svg_texts(tmp_path / "c.svg")
    # The y labels stand left of the plotting area, the x labels below it.
    # Left of the plotting area and above the x labels: the y labels and,
    # when they need one, their offset above the axis (the topmost text,
    # a line above the top label).
    column = sorted(((t, y) for t, x, y in texts if (NUMBER.match(t or "") or OFFSET.match(t or "")) and x < 100
                     and y < 540), key=lambda ty: ty[1])
    offsets = []
    if OFFSET.match(column[0][0]) and column[1][1] - column[0][1] >= 20:
        offsets = [column[0][0]]
    y_labels = column[len(offsets):]
    assert len(y_labels) >= 3 and len(offsets) <= 1
    assert all(len(t) <= 9 for t, _ in y_labels) and all(len(t) <= 9 for t in offsets)
    assert len({t for t, _ in y_labels}) == len(y_labels)
    offset = Decimal(offsets[0]) if offsets else Decimal(0)
    values = [offset + Decimal(t) for t, _ in sorted(y_labels, key=lambda ty: -ty[1])]
    # Increasing upwards, inside the data range widened by the axis margin.
    assert values == sorted(values) and len(set(values)) == len(values)
    spread = Decimal(hi) - Decimal(lo)
    assert Decimal(lo) - spread / 5 <= values[0] and values[-1] <= Decimal(hi) + spread / 5


def half_unit(label):
    """Half a unit of the label's last printed digit, as a Decimal."""
    m = re.fullmatch(r"-?\d+(?:\.(\d*))?(?:e(-?\d+))?", label)
    assert m, label
    decimals = len(m.group(1) or "")
    exponent = int(m.group(2) or 0)
    return Decimal(5) * Decimal(10) ** (exponent - decimals - 1)


@pytest.mark.parametrize("value", [101325.25, 1e6 + 0.5, 0.25, 7.0, 1 / 3, -2.5e-7, 123456789.25, -0.0625])
def test_a_constant_reads_back_within_half_a_unit_of_every_label(tmp_path, value):
    # Every colour-bar label and the component box's bounds of a constant
    # field, read back with decimal arithmetic.
    mesh, field = tri_square(2, lambda x, y: np.full_like(x, value))
    path = tmp_path / "c.svg"
    mesh.plot(save=str(path), field=field, view=TOP, show_axes=False)
    texts = [t for t, _, _ in svg_texts(path)]
    box = [t for t in texts if t.startswith("[T]")]
    m = re.fullmatch(r"\[T\]  min=(\S+)  max=(\S+)", box[0])
    labels = [t for t in texts if NUMBER.match(t or "")] + [m.group(1), m.group(2)]
    assert len(labels) == 7
    # Exact where the value has an exact text of at most 9 characters
    # (101325.25 is not "101325"), else within half a unit of the last digit.
    exact = len(repr(value).replace("e-0", "e-")) <= 9
    for label in labels:
        assert len(label) <= 9
        if exact:
            assert float(label) == value, (label, value)
        assert abs(Decimal(label) - Decimal(value)) <= half_unit(label), (label, value)


@pytest.mark.parametrize("lo, hi", [r for r in RANGES if r not in ((300.0, 300.0001), (1e6, 1e6 + 1.0),
                                                                     (1e3 - 1e-9, 1e3 + 1e-9), (-300.0001, -300.0))])
def test_colour_bar_labels_read_back_within_half_a_unit(tmp_path, lo, hi):
    # Ranges whose labels need no offset: each of the five labels is its
    # tick value to half a unit of its last digit.
    mesh, field = tri_square(2, lambda x, y: lo * (1 - x) + hi * x)
    path = tmp_path / "f.svg"
    mesh.plot(save=str(path), field=field, view=TOP, show_axes=False)
    bar = sorted(((t, y) for t, _, y in svg_texts(path) if NUMBER.match(t or "")), key=lambda ty: -ty[1])
    assert len(bar) == 5
    for (label, _), want in zip(bar, np.linspace(lo, hi, 5)):
        assert abs(Decimal(label) - Decimal(want)) <= half_unit(label), (label, want)


@pytest.mark.parametrize("top", [1e-300, 1e-200, 1e-20])
def test_a_curve_far_below_one_is_drawn_at_full_height(tmp_path, top):
    xs = np.linspace(0.0, 1.0, 5)
    SubEvolution([(float(x), float(x) * top) for x in xs]).plot(save=str(tmp_path / "c.svg"))
    root = ET.parse(tmp_path / "c.svg").getroot()
    line = [p for p in root.iter(SVG + "polyline") if p.get("stroke") == "#1f77b4"][0]
    ys = [float(p.split(",")[1]) for p in line.get("points").split()]
    # Rising from bottom to top over most of the 600-pixel figure's plot area.
    assert ys == sorted(ys, reverse=True) and ys[0] - ys[-1] > 400
    labels = [t for t, x, y in svg_texts(tmp_path / "c.svg") if NUMBER.match(t or "") and x < 100 and y < 540]
    values = sorted(Decimal(t) for t in labels)
    assert len(values) >= 3 and values[-1] >= Decimal(top) / 2 and values[-1] <= Decimal(top) * 2


def tick_labels_of(path, axis, stroke="#000000", length=5):
    """(pixel position, label) of each tick of a curve axis, in drawing
    order: a tick mark is a 5-pixel black line across the axis (a 4-pixel
    grey one beside a colour bar), and its label, when it has one, is the
    text drawn right after it."""
    elems = list(ET.parse(path).getroot())
    out = []
    for i, e in enumerate(elems):
        if e.tag != SVG + "polyline" or e.get("stroke") != stroke:
            continue
        (x1, y1), (x2, y2) = [tuple(map(float, p.split(","))) for p in e.get("points").split()]
        across = abs(x2 - x1) == length and y1 == y2 if axis == "y" else abs(y2 - y1) == length and x1 == x2
        if not across:
            continue
        nxt = elems[i + 1] if i + 1 < len(elems) else None
        label = nxt.text if nxt is not None and nxt.tag == SVG + "text" else None
        out.append((y1 if axis == "y" else x1, label if label and NUMBER.match(label) else None))
    return out


@pytest.mark.parametrize("lo, hi", [(1e15, 1e15 + 1), (2.0 ** 53, 2.0 ** 53 + 8), (1.0, 1.0 + 2 ** -50),
                                    (-1e15 - 1, -1e15)])
@pytest.mark.parametrize("axis", ["x", "y"])
def test_axes_a_few_ulps_wide_never_repeat_a_label(tmp_path, lo, hi, axis):
    # Ticks a few units in the last place apart land on doubles: each
    # tick's label (plus the offset) reads back to the value at its
    # position, found here from the data line's own pixels, within half a
    # unit of the label's last digit; no two ticks read alike; every text
    # keeps to 9 characters.
    pts = [(0.0, lo), (1.0, hi)] if axis == "y" else [(lo, 0.0), (hi, 1.0)]
    path = tmp_path / "c.svg"
    SubEvolution(pts).plot(save=str(path))
    root = ET.parse(path).getroot()
    line = [p for p in root.iter(SVG + "polyline") if p.get("stroke") == "#1f77b4"][0]
    ends = [tuple(map(float, p.split(","))) for p in line.get("points").split()]
    k = 1 if axis == "y" else 0
    p0, p1 = ends[0][k], ends[-1][k]
    ticks = tick_labels_of(path, axis)
    labels = [t for _, t in ticks if t is not None]
    # The offset is the signed number that labels no tick of either axis.
    all_labels = [t for a in "xy" for _, t in tick_labels_of(path, a)]
    offsets = [t for t, _, _ in svg_texts(path) if OFFSET.match(t or "") and t not in all_labels]
    assert len(offsets) <= 2 and all(len(t) <= 9 for t in offsets)
    offset = Decimal(offsets[0]) if offsets else Decimal(0)
    assert labels and len(set(labels)) == len(labels) and all(len(t) <= 9 for t in labels)
    lo_d, hi_d = Decimal(lo), Decimal(hi)
    px_size = abs(hi_d - lo_d) / Decimal(abs(p1 - p0))
    for pos, label in ticks:
        if label is None:
            continue
        want = lo_d + (hi_d - lo_d) * (Decimal(pos) - Decimal(p0)) / Decimal(p1 - p0)
        # A tick mark is drawn on a whole pixel row or column.
        assert abs(offset + Decimal(label) - want) <= half_unit(label) + px_size, (label, offset, want)


@pytest.mark.parametrize("lo, hi", [(-0.0017, 0.0017), (-1.7e308, 1.7e308), (-1.5e-300, 1.5e-300),
                                    (-1.3e200, 1.7e200), (-0.3, 0.3), (0.0, 1e6), (-1e-5, 3e-5),
                                    (123456.7, 123457.3)])
def test_no_two_tick_labels_overlap(tmp_path, lo, hi):
    # Each axis's labels measured with the font the figure names (12-pixel
    # DejaVu Sans): side by side under the x axis, one above the other
    # beside the y axis, none overlapping its neighbour.
    from PIL import ImageFont
    font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 12)
    r = [lo, lo / 2 + hi / 2, hi]
    for axis in "xy":
        path = tmp_path / f"{axis}.svg"
        SubEvolution(list(zip(r, [0.0, 1.0, 0.0])) if axis == "x" else list(zip([0.0, 1.0, 2.0], r))).plot(
            save=str(path))
        labels = [t for _, t in tick_labels_of(path, axis) if t is not None]
        assert len(labels) >= 2, axis
        # The axis's own labels: those on its row (x) or column (y).
        row = {}
        for t, px, py in svg_texts(path):
            if t in labels:
                row.setdefault(py if axis == "x" else px + font.getlength(t), []).append((t, px, py))
        texts = max(row.values(), key=len)
        boxes = sorted((px, px + font.getlength(t)) if axis == "x" else (py, py + 12) for t, px, py in texts)
        assert len(boxes) >= 2 and all(a[1] <= b[0] for a, b in zip(boxes, boxes[1:])), (axis, boxes)


def test_a_huge_constant_has_a_round_offset(tmp_path):
    SubEvolution([(0.0, 1e300), (1.0, 1e300)]).plot(save=str(tmp_path / "c.svg"))
    texts = [t for t, _, _ in svg_texts(tmp_path / "c.svg")]
    assert "+1e300" in texts and all(len(t) <= 9 for t in texts if NUMBER.match(t) or OFFSET.match(t))


# Ranges at the ends of the doubles: a few denormals, a few units of the
# last place at the smallest normal number, the whole finite range and its
# top. Each is drawn by a child process under a time limit, since a tick
# generator that never ends would hold up the suite.
TINY = 2.2250738585072014e-308
HUGE = 1.7976931348623157e308
EXTREME = [(0.0, 1e-323), (5e-324, 2e-323), (-5e-324, 5e-324), (TINY, TINY + 3 * 5e-324),
           (-HUGE, HUGE), (float(np.nextafter(np.nextafter(HUGE, 0), 0)), HUGE), (-HUGE, -HUGE + 1e292)]
DRAW_EXTREMES = """
import sys, time
sys.path[:0] = sys.argv[3:]
from _rororide import SubEvolution
from test_plot_real_meshes import tri_square
lo, hi, out = float.fromhex(sys.argv[1]), float.fromhex(sys.argv[2]), sys.argv[3]
for kind in ("y", "x", "bar"):
    t = time.process_time()
    path = f"{out}/{kind}.svg"
    if kind == "y":
        SubEvolution([(0.0, lo), (1.0, hi), (2.0, lo)]).plot(save=path)
    elif kind == "x":
        SubEvolution([(lo, 0.0), (hi, 1.0)]).plot(save=path)
    else:
        mesh, field = tri_square(1, lambda x, y: lo * (1 - x) + hi * x)
        mesh.plot(save=path, field=field, view=(0.0, 90.0, 1.0), show_axes=False)
    print(kind, time.process_time() - t, flush=True)
"""


def label_value(label, offset):
    return (Decimal(offset) if offset else Decimal(0)) + Decimal(label)


@pytest.mark.plain_only
@pytest.mark.parametrize("lo, hi", EXTREME)
def test_extreme_ranges_finish_with_distinct_labels(tmp_path, lo, hi):
    import subprocess
    import sys
    here = __import__("os").path.dirname(__file__)
    try:
        run = subprocess.run([sys.executable, "-c", DRAW_EXTREMES, lo.hex(), hi.hex(), str(tmp_path), here],
                             capture_output=True, text=True, timeout=15)
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"not finished in 15 s: {e.stdout!r}")
    assert run.returncode == 0, run.stderr
    seconds = dict(line.split() for line in run.stdout.splitlines())
    assert set(seconds) == {"y", "x", "bar"} and all(float(s) < 2.0 for s in seconds.values()), seconds
    dlo, dhi = Decimal(lo), Decimal(hi)
    for kind in ("y", "x", "bar"):
        path = tmp_path / f"{kind}.svg"
        texts = svg_texts(path)
        ticks = (tick_labels_of(path, "y", "#6e6e6e", 4) if kind == "bar" else tick_labels_of(path, kind))
        # Along the axis, lowest value first (rows grow downwards).
        labels = [t for _, t in sorted(ticks, key=lambda pt: -pt[0] if kind != "x" else pt[0]) if t]
        offsets = [t for t, _, _ in texts if OFFSET.match(t or "") and t not in labels]
        assert labels, kind
        assert len(offsets) <= 1
        assert all(len(t) <= 9 for t in labels + offsets), labels
        assert len(set(labels)) == len(labels), (kind, labels)
        values = [label_value(t, offsets[0] if offsets else None) for t in labels]
        # Increasing along the axis, each a finite double inside the range
        # (the y axis gives the range a twentieth on each side) to a unit
        # of its last digit (half a unit where the nearest text is not past
        # the largest double).
        assert values == sorted(values) and len(set(values)) == len(values), (kind, labels)
        margin = (dhi - dlo) / 10 if kind == "y" else 0
        for t, v in zip(labels, values):
            assert math.isfinite(float(v)) and dlo - margin - 2 * half_unit(t) <= v <= dhi + margin + 2 * half_unit(t), \
                (kind, t, lo, hi)
        if kind == "bar":
            box = [t for t, _, _ in texts if t.startswith("[T]")]
            m = re.fullmatch(r"\[T\]  min=(\S+)  max=(\S+)", box[0])
            # Both bounds by one rule: written in full (reading back
            # exactly) where no short form tells them apart, else both
            # short; the two different.
            assert m.group(1) != m.group(2)
            full = [len(t) > 9 and BOUND.match(t).group(2) is None for t in m.groups()]
            assert full[0] == full[1], m.groups()
            for text, want in zip(m.groups(), (dlo, dhi)):
                if full[0]:
                    assert float(text) == float(want), text
                else:
                    assert abs(bound_value(text) - want) <= 2 * half_unit(BOUND.match(text).group(1)) + (dhi - dlo) / 20


# Ranges whose last x label ran past the figure's right edge (a long last
# value under the axis's right end), with ordinary and awkward ones from
# the tables above.
INSIDE = ([(99999.9, 100000.1), (0.0, HUGE), (-3.0, 7e6), (-2.5e9, 2.5e9), (0.0, 1.0), (0.0, 1e-3), (0.0, 1000.0),
           (-1e-300, 5e-323), (0.0, 1e-300), (-7e6, 3.0), (123456.7, 123457.3)] + RANGES
          + [(-0.0017, 0.0017), (-1.7e308, 1.7e308), (-1.5e-300, 1.5e-300), (-1.3e200, 1.7e200), (0.0, 1e6),
             (-1e-5, 3e-5), (1e15, 1e15 + 1), (2.0 ** 53, 2.0 ** 53 + 8), (-1e15 - 1, -1e15)] + EXTREME)


@pytest.mark.parametrize("lo, hi", INSIDE)
@pytest.mark.parametrize("axis", ["x", "y"])
def test_every_tick_label_lies_inside_the_figure(tmp_path, lo, hi, axis):
    # Each numeric text's box, measured with the font the figure names
    # (12-pixel DejaVu Sans), lies within the 800 × 600 figure, and the
    # axis keeps labels.
    from PIL import ImageFont
    font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 12)
    r = sorted({lo, lo / 2 + hi / 2, hi})  # two samples where the midpoint is an end
    path = tmp_path / "c.svg"
    SubEvolution(list(zip(r, [0.0, 1.0, 0.0])) if axis == "x" else list(zip([0.0, 1.0, 2.0], r))).plot(
        save=str(path))
    texts = [(t, px, py) for t, px, py in svg_texts(path) if t and (NUMBER.match(t) or OFFSET.match(t))]
    assert texts
    for t, px, py in texts:
        assert 0.0 <= px and px + font.getlength(t) <= 800.0 and 0.0 <= py <= 600.0 - 12, (t, px, py)
    assert [t for _, t in tick_labels_of(path, axis) if t is not None]
