"""The README and the reference under docs/ stay true: every ```python
block runs and every ```pycon call answers as shown (the blocks of one file
in order, in one namespace, so a later block may use an earlier block's
names), every relative link reaches a file (and a heading, where it names
one), every public name of the module has one entry whose signature is the
module's, and the README's first analysis is the example file it says it
is."""
import re
import sys
import tempfile
from pathlib import Path

import pytest

import _rororide

ROOT = Path(__file__).resolve().parents[1]
PAGES = [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md"))
BLOCK = re.compile(r"^```python\n(.*?)^```$", re.S | re.M)
RUNNABLE = re.compile(r"^```(python|pycon)\n(.*?)^```$", re.S | re.M)
FENCED = re.compile(r"^```.*?^```$", re.S | re.M)
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
PUBLIC = sorted(n for n in dir(_rororide) if not n.startswith("_"))


def blocks(page):
    return BLOCK.findall(page.read_text())


def slug(heading):
    """The anchor a heading gets: lower case, punctuation dropped, spaces
    as hyphens."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def anchors(page):
    text = FENCED.sub("", page.read_text())
    return {slug(h) for h in re.findall(r"^#+ (.*)$", text, re.M)}


def shown_as(expected, kind, message):
    """Whether a refusal quoted as `expected` ("Type: text", where "…"
    stands for words left out) is the one raised."""
    head, _, text = expected.partition(": ")
    if head != kind:
        return False
    pieces = [p.strip() for p in text.split("…")]
    at = 0
    for i, piece in enumerate(pieces):
        found = message.find(piece, at)
        if found < 0 or (i == 0 and found != 0):
            return False
        at = found + len(piece)
    return len(pieces) > 1 or at == len(message)


def run_console(code, namespace, where):
    """Each `>>> call` of a pycon block: a call followed by "Type: text"
    must raise that refusal (its first line); one followed by another line
    must print that repr; one followed by nothing must run."""
    calls = re.split(r"^>>> ", code, flags=re.M)[1:]
    for call in calls:
        source, *shown = call.rstrip("\n").split("\n")
        expected = "\n".join(shown)
        try:
            result = eval(compile(source, where, "eval"), namespace)
        except Exception as e:
            message = str(e).split("\n")[0]
            assert expected and shown_as(expected, type(e).__name__, message), \
                f"{where}: {source} raised {type(e).__name__}: {message}\nthe page shows: {expected or 'no refusal'}"
        else:
            assert not re.match(r"\w+(Error|Exception): ", expected), \
                f"{where}: {source} was not refused; the page shows: {expected}"
            assert not expected or repr(result) == expected, \
                f"{where}: {source} gave {result!r}; the page shows: {expected}"


@pytest.mark.parametrize("page", [p for p in PAGES if RUNNABLE.search(p.read_text())], ids=lambda p: p.name)
def test_blocks_run(page, tmp_path, monkeypatch):
    # Files the blocks write go to the test's own folder; the examples read
    # an output folder from the command line, which is pytest's here.
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    monkeypatch.setattr(sys, "argv", [page.name])
    namespace = {"__name__": "__doc_block__"}
    for i, (kind, code) in enumerate(RUNNABLE.findall(page.read_text())):
        where = f"{page.relative_to(ROOT)}: {kind} block {i + 1}"
        if kind == "pycon":
            run_console(code, namespace, where)
            continue
        try:
            exec(compile(code, where, "exec"), namespace)
        except Exception as e:  # name the block that failed
            raise AssertionError(f"{where} failed: {e!r}") from e


def test_links_resolve():
    broken = []
    for page in PAGES:
        for target in LINK.findall(FENCED.sub("", page.read_text())):
            if re.match(r"[a-z]+:", target):
                continue
            path, _, anchor = target.partition("#")
            dest = (page.parent / path).resolve() if path else page
            if not dest.exists():
                broken.append(f"{page.name}: {target} (no such file)")
            elif anchor and dest.suffix == ".md" and anchor not in anchors(dest):
                broken.append(f"{page.name}: {target} (no such heading)")
    assert not broken, "\n".join(broken)


def entries():
    """Every `### name` entry of docs/: (page, name, its text up to the
    next heading of its level or above)."""
    found = []
    for page in PAGES[1:]:
        text = page.read_text()
        for m in re.finditer(r"^### (\w+)\n(.*?)(?=^#{1,3} |\Z)", text, re.S | re.M):
            found.append((page.name, m.group(1), m.group(2)))
    return found


def signature(name, obj):
    text = getattr(obj, "__text_signature__", None)
    return None if text is None else name + re.sub(r"^\(\$\w+,?\s*", "(", text)


def test_every_public_name_has_one_entry_with_its_signature():
    by_name = {}
    for page, name, body in entries():
        by_name.setdefault(name, []).append((page, body))
    faults = []
    for name in PUBLIC:
        obj = getattr(_rororide, name)
        found = by_name.get(name, [])
        if len(found) != 1:
            faults.append(f"{name}: {len(found)} entries ({[p for p, _ in found]})")
            continue
        page, body = found[0]
        sig = signature(name, obj)
        first = body.strip().split("\n")[0]
        if sig and not first.startswith(f"`{sig}`"):
            faults.append(f"{name} ({page}): the entry does not show `{sig}`")
        if isinstance(obj, type):  # its methods and attributes, each in the entry's table
            for member in (m for m in dir(obj) if not m.startswith("_")):
                shown = signature(member, getattr(obj, member)) or member
                if f"| `{shown}` |" not in body:
                    faults.append(f"{name}.{member} ({page}): the entry's table does not show `{shown}`")
    assert not faults, "\n".join(faults)


def test_index_lists_every_public_name_at_its_entry():
    index = (ROOT / "docs" / "index.md").read_text()
    where = {name: page for page, name, _ in entries()}
    listed = dict(re.findall(r"\[`(\w+)`\]\((\w+\.md)#\w+\)", index))
    assert sorted(listed) == PUBLIC
    assert {n: p for n, p in listed.items() if where.get(n) != p} == {}


def test_first_analysis_is_the_example():
    example = (ROOT / "examples" / "first_analysis.py").read_text()
    assert example in blocks(ROOT / "README.md")
