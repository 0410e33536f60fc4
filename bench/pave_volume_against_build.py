"""pave_volume's processor time against another build of the module (an
earlier commit built in its own checkout), call for call on the same
envelopes: the STL-like cylinders of bench/pave_volume_stl_refusal.py
(n rim nodes per cap, tall side triangles, caps fanned from one rim node,
thickness 0.954), which every layer count refuses, two bodies that mesh
without a refusal (examples/data/block_with_hole.msh's skin, 3 layers of
0.04 at size 0.2 as in examples/volume_meshing.py; the QUA4 skin of a
2 x 1 x 1 box of 8 x 8 x 8 cells, 1 layer), and a torus whose layers at the
default thickness do not fit and are grown again thinner (TRI3 skin of 36
x 18 quadrangles halved, major radius 2, tube radius 0.6) and a filleted
bracket with bolt holes (a gmsh QUA4 skin, tests/data/meshers/
bracket_q0_skin.json), whose layers at the default thickness are grown
again thinner too.

Each call runs in a child process of its build's interpreter, pinned to
one processor; the two builds take turns --runs times (at least 3) so that
both see the same load. Printed per call: the minimum processor time of
each build, their ratio (this build over the other) and how the call
ended on each side.

Run by hand (never in CI), from the checkout whose module is measured:
    .venv/bin/python bench/pave_volume_against_build.py OTHER_PYTHON [--cpu N] [--runs R] [case ...]
OTHER_PYTHON is the other build's interpreter (e.g. /work/wt/base/.venv/bin/python).
Cases: stl:N:LAYERS (e.g. stl:100:4), block, box, torus:LAYERS,
bracket:LAYERS; default: stl:100:1 stl:100:4 stl:266:2 stl:266:3 stl:266:4
block box torus:3 torus:4 bracket:2 bracket:3.
"""
import json
import os
import subprocess
import sys

import measure_extra
import timing

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

CHILD = r"""
import json, math, os, sys, time
case, root = sys.argv[1], sys.argv[2]
import _rororide as r
sys.path.insert(0, os.path.join(root, "bench"))
from pave_volume_stl_refusal import envelope, stl_cylinder  # the same skin as that benchmark's

def stl(n):
    return envelope(*stl_cylinder(n))

def box():
    c = r.Coords(3); n = 8
    ids = {(i, j): c.add_node([2.0 * i / n, j / n, 0.0]) for j in range(n + 1) for i in range(n + 1)}
    m = r.Mesh(c, "QUA4")
    for j in range(n):
        for i in range(n):
            m[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
    return r.skin(r.extrude(m, [0, 0, 1.0], n))

def torus(nu=36, nv=18, R=2.0, a=0.6):
    c = r.Coords(3)
    ids = [[c.add_node([(R + a * math.cos(2 * math.pi * j / nv)) * math.cos(2 * math.pi * i / nu),
                        (R + a * math.cos(2 * math.pi * j / nv)) * math.sin(2 * math.pi * i / nu),
                        a * math.sin(2 * math.pi * j / nv)]) for j in range(nv)] for i in range(nu)]
    m = r.Mesh(c, "TRI3")
    for i in range(nu):
        for j in range(nv):
            p, q = ids[i][j], ids[(i + 1) % nu][j]
            s, t = ids[(i + 1) % nu][(j + 1) % nv], ids[i][(j + 1) % nv]
            m[0].add_cell([p, q, s])
            m[0].add_cell([p, s, t])
    return m

if case.startswith("stl:"):
    _, n, layers = case.split(":")
    env, kwargs = stl(int(n)), dict(layers=int(layers), thickness=0.954)
elif case == "block":
    c = r.Coords(3)
    env = r.read_gmsh(c, os.path.join(root, "examples", "data", "block_with_hole.msh"))["skin"]
    kwargs = dict(layers=3, thickness=0.04, size=0.2)
elif case.startswith("bracket:"):
    with open(os.path.join(root, "tests", "data", "meshers", "bracket_q0_skin.json")) as f:
        skin = json.load(f)
    c = r.Coords(3)
    ids = [c.add_node([float(v) for v in p]) for p in skin["nodes"]]
    env = None
    for et, cells in (("TRI3", skin["tri"]), ("QUA4", skin["qua"])):
        if cells:
            s = r.Mesh(c, et)
            for f in cells:
                s[0].add_cell([ids[i] for i in f])
            env = s if env is None else env | s
    kwargs = dict(layers=int(case.split(":")[1]))
elif case.startswith("torus:"):
    env, kwargs = torus(), dict(layers=int(case.split(":")[1]))
else:
    env, kwargs = box(), dict(layers=1)
os.dup2(os.open(os.devnull, os.O_WRONLY), 2)  # the layers' warnings
t = time.process_time()
try:
    out = r.pave_volume(env, **kwargs)
    end = "meshed " + "+".join(f"{len(s)} {s.element_type}" for s in out)
except RuntimeError as e:
    end = "refused: " + str(e)[len("pave_volume: "):][:40]
print(json.dumps({"cpu": time.process_time() - t, "end": end}))
"""


def run(python, case, cpu):
    env = dict(os.environ, **timing.threads_env(1))
    out = subprocess.run(["taskset", "-c", cpu, python, "-c", CHILD, case, ROOT], capture_output=True, text=True,
                         env=env, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    args, runs = measure_extra.argv_and_runs()
    if not args:
        sys.exit(__doc__)
    other, cases = args[0], args[1:] or ["stl:100:1", "stl:100:4", "stl:266:2", "stl:266:3", "stl:266:4", "block",
                                         "box", "torus:3", "torus:4", "bracket:2", "bracket:3"]
    cpu = sys.argv[sys.argv.index("--cpu") + 1] if "--cpu" in sys.argv else str(sorted(os.sched_getaffinity(0))[0])
    print(timing.machine())
    print(f"this build: {sys.executable}; other: {other}; processor {cpu}; min of {runs} turns; {timing.load_line()}",
          flush=True)
    print(f"{'case':>10} {'this s':>8} {'other s':>8} {'ratio':>6}  this ended / other ended")
    worst = (0.0, "")
    for case in cases:
        mine, theirs = [], []
        for _ in range(runs):
            mine.append(run(sys.executable, case, cpu))
            theirs.append(run(other, case, cpu))
        a, b = min(m["cpu"] for m in mine), min(t["cpu"] for t in theirs)
        ratio = a / b if b > 0 else float("inf")
        if ratio > worst[0]:
            worst = (ratio, case)
        ends = mine[-1]["end"] if mine[-1]["end"] == theirs[-1]["end"] else f"{mine[-1]['end']} / {theirs[-1]['end']}"
        print(f"{case:>10} {a:8.2f} {b:8.2f} {ratio:6.2f}  {ends}", flush=True)
    print(f"largest ratio: {worst[0]:.2f} ({worst[1]}); at the end: {timing.load_line()}")


if __name__ == "__main__":
    main()
