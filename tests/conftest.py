"""The Python tests mirror src/: one folder per source folder. Shared helpers
(mesh_blocks.py at the top, the fixtures and builders some test modules
export to others) are imported by their module name, so this folder and
every folder holding tests is put on the import path before collection;
test module names are therefore unique across the tree."""
import os
import sys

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
