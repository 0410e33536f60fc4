"""Every SVG and SVGZ figure parses as XML whatever its texts hold: a
title, an axis label or a component name with a control character (which
XML 1.0 cannot carry, even as a reference) is written with U+FFFD in its
place, the other characters as given. Such names used to be written raw,
and the whole file was refused by every XML reader."""
import gzip
import xml.etree.ElementTree as ET

import numpy as np
import pytest

from _rororide import NodeField, SubEvolution
from test_plot_files import square_mesh

SVG = "{http://www.w3.org/2000/svg}"

NAMES = ["load\x01case", "u\x00", "t\x1b[0m", "a\x7fb", "x\ufffey", "\ufdd0\U0010ffff", "tab\there", "<&>\"'",
         "δ\u2028ε", "a\x80b\x85c\x9fd"]


def shown(text):
    """The text as the figure must show it: XML 1.0's characters kept
    (tab, line feed, carriage return, U+0020 and above but the surrogates,
    U+FFFE and U+FFFF), every other one as U+FFFD, and so are DEL and the
    other Unicode noncharacters (U+FDD0 to U+FDEF, the last two of every
    plane), which the font machinery refuses."""
    def keep(ch):
        c = ord(ch)
        xml = c in (0x9, 0xA, 0xD) or 0x20 <= c <= 0xD7FF or 0xE000 <= c <= 0xFFFD or c >= 0x10000
        # The C1 controls (U+0080 to U+009F) are controls as the C0 ones are.
        return xml and c != 0x7F and not 0x80 <= c <= 0x9F and not 0xFDD0 <= c <= 0xFDEF and c & 0xFFFE != 0xFFFE
    return "".join(ch if keep(ch) else "\ufffd" for ch in text)


def plots(name):
    """(what, plot(**kw)) for each place a given string reaches a figure."""
    mesh = square_mesh(1)
    field = NodeField(mesh, [name])
    curve = SubEvolution(np.array([[0.0, 1.0], [1.0, 2.0]]))
    return [
        ("mesh title", lambda **kw: mesh.plot(title=name, **kw)),
        ("component", lambda **kw: field.plot(**kw)),
        ("curve title", lambda **kw: curve.plot(title=name, **kw)),
        ("x label", lambda **kw: curve.plot(x_label=name, **kw)),
        ("y label", lambda **kw: curve.plot(y_label=name, **kw)),
    ]


@pytest.mark.parametrize("suffix", ["svg", "svgz", "png"])
@pytest.mark.parametrize("name", NAMES, ids=[repr(n) for n in NAMES])
def test_every_figure_parses_and_shows_its_texts(tmp_path, name, suffix):
    # A picture is drawn whatever the name (a noncharacter once left the
    # font machinery refusing every later text of the thread).
    for what, plot in plots(name):
        path = tmp_path / f"f.{suffix}"
        plot(save=str(path))
        data = path.read_bytes()
        if suffix == "png":
            assert data.startswith(b"\x89PNG")
            continue
        root = ET.fromstring(gzip.decompress(data) if suffix == "svgz" else data)
        texts = [t.text or "" for t in root.iter(SVG + "text")]
        assert any(shown(name) in t for t in texts), (what, texts)
