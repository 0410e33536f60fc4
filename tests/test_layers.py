"""The layering of src/: every #include of a project header points to the
including file's own layer or a lower one, in the order the README's
Layout list gives; every folder at the top of src/ is a listed layer; the
folders of the Python tests are folders of src/."""
import os
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
SRC = ROOT / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
LAYER_ITEM = re.compile(r"^\d+\.\s+`src/([a-z_]+)/`")


def readme_layers(text):
    """The layer names of the README's Layout section, bottom first."""
    section = text.split("\n## Layout\n", 1)[1].split("\n## ", 1)[0]
    return [m.group(1) for line in section.splitlines() if (m := LAYER_ITEM.match(line))]


def upward_includes(src, layers):
    """(file, line number, included path, why) for every include of `src`
    that reaches a later layer or no project file. An include is resolved
    as the compiler does: beside the including file first, then from the
    source root."""
    rank = {name: i for i, name in enumerate(layers)}
    found = []
    for path in sorted(src.rglob("*")):
        if not path.is_file() or path.suffix not in (".hpp", ".cpp", ".h", ".inc"):
            continue
        own = path.relative_to(src).parts[0]
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = None
            for base in (path.parent, src):
                candidate = pathlib.Path(os.path.normpath(base / m.group(1)))
                if candidate.is_file():
                    target = candidate
                    break
            if target is None:
                continue  # a system or third-party header spelled with quotes
            try:
                layer = target.relative_to(src).parts[0]
            except ValueError:
                found.append((path, number, m.group(1), "outside src"))
                continue
            if layer not in rank or own not in rank:
                found.append((path, number, m.group(1), "not in a listed layer"))
            elif rank[layer] > rank[own]:
                found.append((path, number, m.group(1), f"{own} includes the later layer {layer}"))
    return found


@pytest.fixture(scope="module")
def layers():
    names = readme_layers((ROOT / "README.md").read_text())
    assert len(names) == len(set(names)) and "core" in names, names
    return names


def test_every_source_folder_is_a_listed_layer(layers):
    folders = sorted(p.name for p in SRC.iterdir() if p.is_dir())
    assert [f for f in folders if f not in layers] == []
    files = sorted(p.name for p in SRC.iterdir() if p.is_file())
    assert files == [], "source files belong in a layer's folder"


def test_no_include_points_to_a_later_layer(layers):
    bad = [f"{p.relative_to(ROOT)}:{n}: {inc} ({why})" for p, n, inc, why in upward_includes(SRC, layers)]
    assert bad == [], "\n".join(bad)


def test_python_test_folders_mirror_src():
    tests = ROOT / "tests"
    folders = sorted({p.parent.relative_to(tests) for p in tests.rglob("test_*.py")} - {pathlib.Path(".")})
    assert [str(f) for f in folders if not (SRC / f).is_dir()] == []


@pytest.mark.parametrize(
    "file, include, fault",
    [
        ("models/kind.cpp", "core/error.hpp", None),
        ("models/kind.cpp", "models/frame.hpp", None),
        ("models/kind.cpp", "frame.hpp", None),  # beside the including file
        ("models/kind.cpp", "archive/codec.hpp", "models includes the later layer archive"),
        ("models/kind.cpp", "../archive/codec.hpp", "models includes the later layer archive"),
        ("core/error.hpp", "models/frame.hpp", "core includes the later layer models"),
        ("models/kind.cpp", "loose.hpp", "not in a listed layer"),
        ("models/kind.cpp", "<vector>", None),
    ],
)
def test_the_check_resolves_includes_like_the_compiler(tmp_path, file, include, fault):
    for name in ("core/error.hpp", "models/frame.hpp", "archive/codec.hpp", "loose.hpp"):
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text("#pragma once\n")
    spelled = include if include.startswith("<") else f'"{include}"'
    (tmp_path / file).write_text(f"#pragma once\n#include {spelled}\n")
    found = [why for p, _, _, why in upward_includes(tmp_path, ["core", "models", "archive"]) if p == tmp_path / file]
    assert found == ([fault] if fault else [])
