"""The spilling allocator from Python: its configuration, read while the
module is imported, and spill_stats().

The configuration is read once per process, so every setting runs in a
fresh interpreter with its own environment."""
import ast
import inspect
import os
import signal
import subprocess
import sys

import pytest

import _rororide

SPILL_VARS = ("RORORIDE_SPILL_DIR", "RORORIDE_SPILL_MIN", "RORORIDE_SPILL_LOG")
KEYS = ["threshold", "count", "largest", "live", "peak"]
DIR_MESSAGE = "rororide: RORORIDE_SPILL_DIR '{dir}' cannot be opened as a directory: {reason}\n"
MIN_MESSAGE = "rororide: RORORIDE_SPILL_MIN must be a byte count\n"

# Prints the counters as a list of pairs, so the key order survives.
PRINT_STATS = "import _rororide; print(list(_rororide.spill_stats().items()))"


def run(code, **env):
    """Runs `code` in a new interpreter whose only spill settings are `env`."""
    full = {k: v for k, v in os.environ.items() if k not in SPILL_VARS}
    full.update(env)
    return subprocess.run([sys.executable, "-c", code], env=full, capture_output=True, text=True, timeout=120)


def stats_of(proc):
    assert proc.returncode == 0, proc.stderr
    return dict(ast.literal_eval(proc.stdout.strip().splitlines()[-1]))


def size_text(n):
    """The log's size form: bytes below 1024, else the largest unit reached
    (kB to TB) with the tenth truncated."""
    if n < 1024:
        return f"{n} B"
    unit, name = 1024, "kB"
    for bigger in ("MB", "GB", "TB"):
        if n < unit * 1024:
            break
        unit, name = unit * 1024, bigger
    return f"{n // unit}.{n % unit * 10 // unit} {name}"


def test_spill_stats_signature_and_docstring():
    assert _rororide.spill_stats.__doc__.startswith("Counters of the spilling allocator, as a dictionary.")
    assert str(inspect.signature(_rororide.spill_stats)) == "()"
    with pytest.raises(TypeError):
        _rororide.spill_stats(1)
    with pytest.raises(TypeError):
        _rororide.spill_stats(threshold=1)


def test_spill_stats_returns_a_new_dict_of_ints_in_key_order():
    first = _rororide.spill_stats()
    second = _rororide.spill_stats()
    assert first is not second
    assert list(first) == KEYS
    assert first["threshold"] is None or type(first["threshold"]) is int
    assert all(type(first[k]) is int for k in KEYS[1:])
    first.clear()  # the caller owns it
    assert list(_rororide.spill_stats()) == KEYS


@pytest.mark.parametrize(
    "env",
    [
        {},
        # Without a directory the other two variables are not read at all.
        {"RORORIDE_SPILL_MIN": "12a", "RORORIDE_SPILL_LOG": ""},
        # 23 digits overflow 64 bits and saturate: nothing can reach the threshold.
        {"RORORIDE_SPILL_DIR": "{tmp}", "RORORIDE_SPILL_MIN": "12345678901234567890123"},
    ],
    ids=["unset", "min_without_dir", "saturated"],
)
def test_spilling_off(env, tmp_path):
    env = {k: v.format(tmp=tmp_path) for k, v in env.items()}
    proc = run(PRINT_STATS, **env)
    assert stats_of(proc) == {"threshold": None, "count": 0, "largest": 0, "live": 0, "peak": 0}
    assert proc.stderr == ""
    assert list(tmp_path.iterdir()) == []


def test_default_threshold(tmp_path):
    proc = run(PRINT_STATS, RORORIDE_SPILL_DIR=str(tmp_path))
    assert stats_of(proc)["threshold"] == 67108864


@pytest.mark.parametrize(
    "env,message",
    [
        ({"RORORIDE_SPILL_DIR": "{file}"}, DIR_MESSAGE.format(dir="{file}", reason="Not a directory")),
        ({"RORORIDE_SPILL_DIR": "{tmp}/missing"}, DIR_MESSAGE.format(dir="{tmp}/missing", reason="No such file or directory")),
        ({"RORORIDE_SPILL_DIR": "{tmp}", "RORORIDE_SPILL_MIN": "12a"}, MIN_MESSAGE),
        ({"RORORIDE_SPILL_DIR": "{tmp}", "RORORIDE_SPILL_MIN": ""}, MIN_MESSAGE),
        ({"RORORIDE_SPILL_DIR": "{tmp}", "RORORIDE_SPILL_MIN": "-1"}, MIN_MESSAGE),
    ],
    ids=["regular_file", "missing", "12a", "empty", "negative"],
)
def test_bad_settings_abort_the_import(env, message, tmp_path):
    plain = tmp_path / "plain"
    plain.write_text("not a directory")
    env = {k: v.format(tmp=tmp_path, file=plain) for k, v in env.items()}
    proc = run("print('before', flush=True); import _rororide; print('after')", **env)
    assert proc.returncode == -signal.SIGABRT
    assert proc.stderr == message.format(tmp=tmp_path, file=plain)
    assert proc.stdout == "before\n"


def test_threshold_zero_spills_every_block_and_logs_each(tmp_path):
    # Changing the environment after the import changes nothing: the
    # configuration was read once. The child leaves without running exit
    # handlers, so the log ends where the counters were read.
    code = (
        "import os, sys, _rororide\n"
        "os.environ['RORORIDE_SPILL_MIN'] = '100'\n"
        "del os.environ['RORORIDE_SPILL_DIR']\n"
        "print(list(_rororide.spill_stats().items()))\n"
        "sys.stdout.flush(); sys.stderr.flush(); os._exit(0)\n"
    )
    proc = run(code, RORORIDE_SPILL_DIR=str(tmp_path), RORORIDE_SPILL_MIN="0", RORORIDE_SPILL_LOG="")
    stats = stats_of(proc)
    assert stats["threshold"] == 0
    # Every line of the log is one spill or one release, and the counters
    # agree with the log.
    lines = proc.stderr.splitlines()
    assert all(line.startswith("rororide spill: ") and line.endswith(" mapped") for line in lines), lines
    events = [line[len("rororide spill: "):-len(" mapped")].split(", ") for line in lines]
    spills = [size for size, _ in events if size.startswith("+")]
    assert stats["count"] == len(spills) >= 1
    assert events[-1][1] == size_text(stats["live"])
    assert stats["peak"] >= stats["live"] and stats["peak"] >= stats["largest"] > 0
    assert "+" + size_text(stats["largest"]) in spills
    # Spilled files are unnamed: the directory stays empty.
    assert list(tmp_path.iterdir()) == []



# ---- a directory that cannot take a block ---------------------------------------------------


def test_a_directory_without_spill_files_is_named_with_the_reason_during_the_import():
    """A directory where no spill file can be created (here procfs, which
    has no unnamed temporary files; a read-only one gives "Read-only file
    system") used to end the import with "memory allocation of 6144 bytes
    failed", naming neither the directory nor the cause."""
    proc = run("print('before', flush=True); import _rororide; print('after')", RORORIDE_SPILL_DIR="/proc",
               RORORIDE_SPILL_MIN="4096")
    assert proc.returncode == -signal.SIGABRT
    assert proc.stdout == "before\n"
    first = proc.stderr.splitlines()[0]
    assert first.startswith("rororide: cannot create a spill file in RORORIDE_SPILL_DIR '/proc': ")
    assert len(first) > len("rororide: cannot create a spill file in RORORIDE_SPILL_DIR '/proc': ")
    assert "memory allocation" not in proc.stderr


def test_a_full_directory_is_named_with_the_reason_before_the_abort(tmp_path):
    """A block the directory has no room for (a file-size limit of 1 MiB
    stands for a full disk) is reported with the directory and the
    system's reason, then the allocation fails as any other."""
    code = (
        "import resource, signal\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))\n"
        "import _rororide\n"
        "print('imported', flush=True)\n"
        "c = _rororide.Coords(3)\n"
        "for i in range(200000):\n"
        "    c.add_node([float(i), 0.0, 0.0])\n"
    )
    proc = run(code, RORORIDE_SPILL_DIR=str(tmp_path), RORORIDE_SPILL_MIN="4096")
    assert proc.stdout == "imported\n"
    assert proc.returncode == -signal.SIGABRT
    line = next(line for line in proc.stderr.splitlines() if line.startswith("rororide: "))
    assert line.startswith("rororide: cannot reserve a spill file of ")
    assert f" in RORORIDE_SPILL_DIR '{tmp_path}': File too large" in line
