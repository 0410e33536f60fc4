"""triangulate_volume on the skin of a thin-walled pipe tee (681 nodes, 1,366
TRI3 facets, tests/data/meshers/pipe_tee_5.json) at size 0.0197, about
5·10^5 cells, in processor seconds, against two references measured in the
same run on the same processor:

- the machine's scale: triangulate_surface on the wavy 10,000-vertex polygon
  (tests/data/meshers/polygon_10000.json.gz) at its default size, which
  took 25 s on the machine where a volume call was to answer within 60 s;
  the pipe tee's time is also printed scaled to that machine;
- with --old DIR, the same call through an older build of the module
  (the directory holding its _rororide.abi3.so), run alternately with the
  current one.

Each call runs in a child process of its own (a fresh interpreter, the
module imported from the path given), one after another, so that both
builds see the same load. Run by hand (never in CI), pinned to one
processor:
    taskset -c 3 .venv/bin/python bench/tet_pipe_tee.py [--old DIR] [--rounds N] [--size S]
"""
import argparse
import os
import subprocess
import sys

from timing import processor

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "meshers")
REFERENCE_SECONDS = 25.0

CHILD = r"""
import gzip, json, sys, time
sys.path.insert(0, sys.argv[1]) if sys.argv[1] else None
import _rororide as r
what, data = sys.argv[2], sys.argv[3]
if what == "polygon":
    d = json.load(gzip.open(data, "rt"))
    c = r.Coords(2); n = [c.add_node(list(p)) for p in d["loops"][0]]; m = r.Mesh(c, "SEG2")
    for i in range(len(n)): m[0].add_cell([n[i], n[(i + 1) % len(n)]])
    t = time.process_time(); out = r.triangulate_surface(m, "TRI3"); t = time.process_time() - t
    cells = sum(s.cell_count() for s in out)
else:
    d = json.load(open(data))
    c = r.Coords(3); ids = [c.add_node(p) for p in d["P"]]; env = r.Mesh(c, "TRI3")
    for f in d["F"]: env[0].add_cell([ids[i] for i in f])
    t = time.process_time(); out = r.triangulate_volume(env, size=float(sys.argv[4])); t = time.process_time() - t
    cells = out.cell_count()
print(t, cells)
"""


def run(module_dir, what, data, size=0.0):
    env = dict(os.environ)
    if module_dir:
        env.pop("PYTHONPATH", None)
    out = subprocess.run([sys.executable, "-c", CHILD, module_dir or "", what, data, str(size)], env=env,
                         capture_output=True, text=True, check=True)
    t, cells = out.stdout.split()
    return float(t), int(cells)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--old", help="directory of an older _rororide.abi3.so to compare with")
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--size", type=float, default=0.0197)
    a = ap.parse_args()
    polygon = os.path.join(DATA, "polygon_10000.json.gz")
    tee = os.path.join(DATA, "pipe_tee_5.json")
    print(f"processor: {processor()}; one process at a time, processor seconds")
    scale, new, old = [], [], []
    for k in range(a.rounds):
        t, cells = run(None, "polygon", polygon)
        scale.append(t)
        print(f"round {k + 1}: triangulate_surface polygon_10000: {t:.2f} s ({cells} cells)", flush=True)
        t, cells = run(None, "tee", tee, a.size)
        new.append(t)
        print(f"round {k + 1}: triangulate_volume pipe tee, this build: {t:.2f} s ({cells} cells)", flush=True)
        if a.old:
            t, cells = run(os.path.abspath(a.old), "tee", tee, a.size)
            old.append(t)
            print(f"round {k + 1}: triangulate_volume pipe tee, old build: {t:.2f} s ({cells} cells)", flush=True)
    s, n = min(scale), min(new)
    print(f"pipe tee / triangulate_surface: {n / s:.2f} (best of {a.rounds}); "
          f"on the {REFERENCE_SECONDS:.0f} s machine: {REFERENCE_SECONDS * n / s:.1f} s of the 60 s allowed")
    if old:
        o = min(old)
        print(f"this build / old build: {n / o:.2f} ({n:.2f} s vs {o:.2f} s, best of {a.rounds}); "
              f"old on the {REFERENCE_SECONDS:.0f} s machine: {REFERENCE_SECONDS * o / s:.1f} s")


if __name__ == "__main__":
    main()
