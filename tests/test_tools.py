"""The build and test scripts run every build tool from the checkout's
virtual environment: a cmake or ctest taken from PATH (Debian's 3.25) refuses
the files the environment's newer CMake writes, or is missing altogether."""
import pathlib
import re

import pytest

TOOLS = pathlib.Path(__file__).resolve().parent.parent / "tools"
# Tools the environment provides; a bare name at a command position means
# whatever PATH holds.
VENV_TOOLS = ("cmake", "ctest", "ninja", "pytest", "pip", "python")
SEPARATORS = re.compile(r"&&|\|\||[;&|]|\$\(|\(")
PREFIXES = {"if", "then", "else", "elif", "do", "while", "until", "!", "exec", "time"}


def commands(text):
    """The first word of each command in a shell script (comments dropped)."""
    for line in text.splitlines():
        line = "" if line.lstrip().startswith("#") else line.split(" #", 1)[0]
        for part in SEPARATORS.split(line):
            words = part.split()
            while words and (words[0] in PREFIXES or re.fullmatch(r"[A-Za-z_]+=\S*", words[0])):
                words.pop(0)
            if words:
                yield words[0]


@pytest.mark.parametrize("script", sorted(p.name for p in TOOLS.glob("*.sh") if p.name != "setup.sh"))
def test_scripts_take_no_build_tool_from_path(script):
    words = list(commands((TOOLS / script).read_text()))
    assert words, script
    bare = [w for w in words if w.strip('"') in VENV_TOOLS]
    assert bare == [], f"{script} runs {bare} from PATH"


def test_the_command_scan_sees_bare_tools():
    """The scan itself: the forms the scripts use are recognised."""
    text = "set -e\nctest --test-dir x\nfoo && cmake -S .\nA=1 ninja\nif ! pytest -q; then :; fi\n.venv/bin/ctest\n"
    assert [w for w in commands(text) if w in VENV_TOOLS] == ["ctest", "cmake", "ninja", "pytest"]


SILENT_TEST_LIST = re.compile(r"^\s*(?:\[|test\s).*&&(?!.*\|\|)")


@pytest.mark.parametrize("script", sorted(p.name for p in TOOLS.glob("*.sh")))
def test_no_check_whose_failure_errexit_ignores(script):
    """Under `set -e`, a failing test that is not the last of an && list does
    not stop the script: "[ a ] && [ b ]" as a statement let the test command
    report success with failing Python tests."""
    lines = [line for line in (TOOLS / script).read_text().splitlines() if SILENT_TEST_LIST.match(line)]
    assert lines == []
