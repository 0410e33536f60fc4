"""What all_quad=True costs the surface pavers against the same call
without it, on inputs where all_quad ends in a refusal (or, for the
airfoils, in a mesh either way).

Inputs (tests/data/meshers): a 284-node spiral strip, a 1,372-node
triangle with graded sides and the same triangle with every segment
halved (2,744 nodes, size halved), and two NACA outlines (558 and 390
nodes); each with its own size and relax. Meshers: pave_surface,
grid_surface and grid_surface2.

Each (input, mesher) runs with and without all_quad in the same process,
the two calls taking turns REPEATS times (at least 3); each call is timed
from the point loops (the contour built, then the mesher called, which
answers with a mesh or a refusal): processor time min and median, the
memory each call adds (the rise of the resident peak), how each call ended
and the ratio with all_quad over without (medians). The "peer" here is the
same call without all_quad: an all_quad refusal should come within a few
times of it.

Run by hand (never in CI); the process pins itself to one processor (the
first of the affinity mask, or --cpu N) before the module loads:
    .venv/bin/python bench/all_quad_refusal.py [--cpu N] [repeats [input ...]]
"""
import json
import os
import sys

import measure_extra
import timing

_CPU = sys.argv[sys.argv.index("--cpu") + 1] if "--cpu" in sys.argv else str(sorted(os.sched_getaffinity(0))[0])
timing.pin(_CPU)  # before the module loads: its pool sizes itself from the mask
os.environ.update(timing.threads_env(1))

import _rororide as r  # noqa: E402
from contours import contour_mesh  # noqa: E402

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
    """How one call on a fresh contour ended."""
    try:
        m = mesher(contour_mesh(r, loops), "QUA4", all_quad=all_quad, **kwargs)
    except RuntimeError as e:
        refusal = str(e)
        return "refused: " + refusal[refusal.find(":") + 2:][:60]
    return "meshed " + "+".join(f"{len(s)} {s.element_type}" for s in m)


def main():
    args = measure_extra.argv_without_cpu()
    repeats = max(3, int(args[0])) if args else 3
    chosen = args[1:]
    print(timing.machine())
    print(f"pinned to processor {_CPU}; processor time min/median of {repeats} calls each, taking turns; "
          f"{timing.load_line()}", flush=True)
    print(f"{'input':22} {'mesher':14} {'without s':>13} {'with s':>13} {'MiB':>9} {'ratio':>6}  without -> with")
    worst = (0.0, "")
    for name, (loops, kwargs) in inputs().items():
        if chosen and name not in chosen:
            continue
        for mname, mesher in MESHERS.items():
            plain, with_aq = measure_extra.interleaved(
                [(None, lambda: one_call(mesher, loops, kwargs, False)),
                 (None, lambda: one_call(mesher, loops, kwargs, True))], repeats)
            ratio = with_aq.cpu_median / plain.cpu_median if plain.cpu_median > 0 else float("inf")
            if ratio > worst[0]:
                worst = (ratio, f"{name} {mname}")
            print(f"{name:22} {mname:14} {plain.cpu_min:6.2f}/{plain.cpu_median:<6.2f} "
                  f"{with_aq.cpu_min:6.2f}/{with_aq.cpu_median:<6.2f} {plain.rise / 2**20:4.0f}/{with_aq.rise / 2**20:<4.0f} "
                  f"{ratio:6.2f}  {plain.result[:40]} -> {with_aq.result}", flush=True)
    print(f"largest ratio: {worst[0]:.2f} ({worst[1]}); at the end: {timing.load_line()}")


if __name__ == "__main__":
    main()
