"""The Python tests mirror src/: one folder per source folder. Shared helpers
(mesh_blocks.py at the top, the fixtures and builders some test modules
export to others) are imported by their module name, so this folder and
every folder holding tests is put on the import path before collection;
test module names are therefore unique across the tree."""
import gc
import os
import sys

# numpy's own OpenBLAS (the oracles' dense algebra, in this process and in
# the children the tests start) runs on one thread. With a thread per
# processor, its idle threads spin on small matrices while the other test
# runs wait: a shell's eigenvalue check took 50 processor seconds instead
# of 1.1 on eight processors. The module's BLAS (Debian's OpenBLAS 0.3.21)
# does not read this variable, so the solver's own threads are unchanged.
os.environ.setdefault("OPENBLAS_DEFAULT_NUM_THREADS", "1")

_HERE = os.path.dirname(os.path.abspath(__file__))
_SKIP = {"cpp", "data", "fuzz", "__pycache__"}


def _test_folders():
    yield _HERE
    for d, subdirs, files in os.walk(_HERE):
        subdirs[:] = sorted(s for s in subdirs if s not in _SKIP and not s.startswith("."))
        if d != _HERE and any(f.endswith(".py") for f in files):
            yield d


for _folder in _test_folders():
    if _folder not in sys.path:
        sys.path.insert(0, _folder)


# The test command runs the suite as several processes side by side: the
# plain run split in parts (RORORIDE_TEST_SHARD="k/n": every n-th test,
# in collection order, so that the long parametrised tables are shared
# out evenly) and a run with every large block spilled to
# mapped files, which leaves out the tests marked `plain_only`.
def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "plain_only: left out of the spilling run; the test runs its work in a child without the spilling "
        "allocator (or its work is a harness's, in children), or repeats at a larger size, a later moment or "
        "on another pool of threads a path that its other cases, or another test, run there too, or is a table of "
        "whole meshes compared whose meshers run there through their other tests")


#
# The tests that share a fixture of module or session scope defined in this
# tree (a table of meshes, a large surface, measured save times) all go to
# the part of the first of them: dealt out one by one, each part built the
# fixture again for its share of them.
def _shared_fixtures(item):
    info = getattr(item, "_fixtureinfo", None)
    found = []
    for name in getattr(item, "fixturenames", ()):
        for fixturedef in (info.name2fixturedefs.get(name, ()) if info is not None else ()):
            func = getattr(fixturedef, "func", None)
            code = getattr(func, "__code__", None)
            if (fixturedef.scope in ("module", "package", "session") and code is not None
                    and os.path.abspath(code.co_filename).startswith(_HERE + os.sep)):
                found.append((code.co_filename, code.co_firstlineno, name))
    return found


def pytest_collection_modifyitems(config, items):
    shard = os.environ.get("RORORIDE_TEST_SHARD")
    if not shard:
        return
    k, n = (int(v) for v in shard.split("/"))
    if not 1 <= k <= n:
        raise ValueError(f"RORORIDE_TEST_SHARD must be k/n with 1 <= k <= n, got {shard!r}")
    keep, drop = [], []
    part_of = {}  # shared fixture -> its part, the groups dealt out in turn
    for i, item in enumerate(items):
        part = i % n
        for key in _shared_fixtures(item):
            part = part_of.setdefault(key, len(part_of) % n)
        (keep if part == k - 1 else drop).append(item)
    config.hook.pytest_deselected(items=drop)
    items[:] = keep


# The collected tests (thousands of items with their parameters, marks and
# fixture definitions) live until the run ends, and every full collection
# of the interpreter's cycle collector walked them all again: 4.6 % of the
# processor time of a plain run. Frozen once collected, the collector
# leaves them out (half the plain run: 129 -> 120 processor seconds); what
# the tests themselves make is collected as before.
def pytest_collection_finish(session):
    gc.collect()
    gc.freeze()
