"""The README and the reference under docs/ stay true: every ```python
block runs (the blocks of one file in order, in one namespace, so a later
block may use an earlier block's names), every relative link reaches a
file (and a heading, where it names one), and the README's first analysis
is the example file it says it is."""
import re
import sys
import tempfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
PAGES = [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md"))
BLOCK = re.compile(r"^```python\n(.*?)^```$", re.S | re.M)
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def blocks(page):
    return BLOCK.findall(page.read_text())


def slug(heading):
    """The anchor a heading gets: lower case, punctuation dropped, spaces
    as hyphens."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def anchors(page):
    text = BLOCK.sub("", page.read_text())
    return {slug(h) for h in re.findall(r"^#+ (.*)$", text, re.M)}


@pytest.mark.parametrize("page", [p for p in PAGES if blocks(p)], ids=lambda p: p.name)
def test_python_blocks_run(page, tmp_path, monkeypatch):
    # Files the blocks write go to the test's own folder; the examples read
    # an output folder from the command line, which is pytest's here.
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    monkeypatch.setattr(sys, "argv", [page.name])
    namespace = {"__name__": "__doc_block__"}
    for i, code in enumerate(blocks(page)):
        try:
            exec(compile(code, f"{page.name} block {i + 1}", "exec"), namespace)
        except Exception as e:  # name the block that failed
            raise AssertionError(f"{page.relative_to(ROOT)}: python block {i + 1} failed: {e!r}") from e


def test_links_resolve():
    broken = []
    for page in PAGES:
        for target in LINK.findall(BLOCK.sub("", page.read_text())):
            if re.match(r"[a-z]+:", target):
                continue
            path, _, anchor = target.partition("#")
            dest = (page.parent / path).resolve() if path else page
            if not dest.exists():
                broken.append(f"{page.name}: {target} (no such file)")
            elif anchor and dest.suffix == ".md" and anchor not in anchors(dest):
                broken.append(f"{page.name}: {target} (no such heading)")
    assert not broken, "\n".join(broken)


def test_first_analysis_is_the_example():
    example = (ROOT / "examples" / "first_analysis.py").read_text()
    assert example in blocks(ROOT / "README.md")
