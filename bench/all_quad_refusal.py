"""What all_quad=True costs the surface pavers against the same call
without it, on inputs where all_quad ends in a refusal (or, for the
airfoils, in a mesh either way).

Inputs (tests/data/meshers): a 284-node spiral strip, a 1,372-node
triangle with graded sides and the same triangle with every segment
halved (2,744 nodes, size halved), and two NACA outlines (558 and 390
nodes); each with its own size and relax. Meshers: pave_surface,
grid_surface and grid_surface2.

Each (input, mesher) runs with and without all_quad in the same process,
alternately, REPEATS times; the processor time of each call is taken
(time.process_time, one process) and the median printed, with how each
call ended and the ratio with all_quad over without. The "peer" here is
the same call without all_quad: an all_quad refusal should come within a
few times of it.

Run by hand (never in CI), pinned to one processor:
    taskset -c 0 .venv/bin/python bench/all_quad_refusal.py [repeats [input ...]]
"""
import json
import os
import statistics
import sys

import _rororide as r
from contours import contour_mesh
from timing import mesher_call

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "meshers")
MESHERS = {"pave_surface": r.pave_surface, "grid_surface": r.grid_surface, "grid_surface2": r.grid_surface2}


def load(name):
    with open(os.path.join(DATA, name)) as f:
        return json.load(f)


def halved(d):
    """The same loops with every segment cut in two, at half the size."""
    loops = []
    for loop in d["loops"]:
        out = []
        for i, a in enumerate(loop):
            b = loop[(i + 1) % len(loop)]
            out += [a, [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2]]
        loops.append(out)
    kwargs = dict(d["kwargs"])
    kwargs["size"] = kwargs["size"] / 2
    return {"loops": loops, "kwargs": kwargs}


def inputs():
    """name -> (loops, keyword arguments other than all_quad)."""
    out = {}
    tri = load("graded_triangle_1372.json")
    for name, d in (("spiral_284", load("spiral_284.json")), ("graded_triangle_1372", tri),
                    ("graded_triangle_2744", halved(tri)), ("naca_558", load("naca_outline_558.json")),
                    ("naca_390", load("naca_outline_b.json"))):
        kwargs = {k: v for k, v in d["kwargs"].items() if k != "all_quad"}
        out[name] = (d["loops"], kwargs)
    return out


def one_call(mesher, loops, kwargs, all_quad):
    """(processor seconds, how it ended) of one call on a fresh contour."""
    contour = contour_mesh(r, loops)
    t, m, refusal = mesher_call(lambda: mesher(contour, "QUA4", all_quad=all_quad, **kwargs))
    if m is None:
        return t, "refused: " + refusal[refusal.find(":") + 2:][:60]
    return t, "meshed " + "+".join(f"{len(s)} {s.element_type}" for s in m)


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    chosen = sys.argv[2:]
    print(f"processor time, median of {repeats} calls each; load average {os.getloadavg()[0]:.1f}")
    print(f"{'input':22} {'mesher':14} {'without s':>9} {'with s':>8} {'ratio':>6}  without -> with")
    worst = (0.0, "")
    for name, (loops, kwargs) in inputs().items():
        if chosen and name not in chosen:
            continue
        for mname, mesher in MESHERS.items():
            times = {False: [], True: []}
            ends = {}
            for _ in range(repeats):
                for aq in (False, True):
                    t, ends[aq] = one_call(mesher, loops, kwargs, aq)
                    times[aq].append(t)
            plain, with_aq = statistics.median(times[False]), statistics.median(times[True])
            ratio = with_aq / plain if plain > 0 else float("inf")
            if ratio > worst[0]:
                worst = (ratio, f"{name} {mname}")
            print(f"{name:22} {mname:14} {plain:9.2f} {with_aq:8.2f} {ratio:6.2f}  {ends[False][:40]} -> {ends[True]}",
                  flush=True)
    print(f"largest ratio: {worst[0]:.2f} ({worst[1]})")


if __name__ == "__main__":
    main()
