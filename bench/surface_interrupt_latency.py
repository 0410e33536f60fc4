"""How fast Ctrl-C stops each surface mesher and improver on inputs of
about 10^6 cells: the time from the signal to its handler running inside
the operation's own poll.

Each operation is timed once whole (T), then run again with an alarm at
MOMENTS evenly spread over (0.02 s, 0.95 T); the alarm's handler notes the
time it runs (the poll runs it) and raises KeyboardInterrupt. Printed per
operation: the whole time, the median and the largest latency, and any
faulty run: the call finished after the alarm went off without raising
(the signal lost), raised another text than "computation interrupted" (the
interpreter ran the handler after the call: no poll in the tail), or left
the Coords grown. No peer runs here; the target is a latency under 0.2 s
of work on an idle machine (the load average is printed: on a loaded
machine a parallel slice waits for descheduled workers).

Run by hand (never in CI), as
    .venv/bin/python bench/surface_interrupt_latency.py [cells] [operation ...]
"""
import math
import os
import signal
import statistics
import sys
import time

import _rororide as r
from contours import circle, contour_mesh, polyline

MOMENTS = 12
AREA = 72 - math.pi * 1.5**2


def plate(h):
    """A 12 x 6 plate with a round hole, its contour at spacing h."""
    return contour_mesh(r, [polyline([(0, 0), (12, 0), (12, 6), (0, 6)], h), circle(3, 3, 1.5, h, True)])


def operations(cells):
    """name -> (Coords, call): each call works on an input made once."""
    h = math.sqrt(AREA / cells)  # quads of side h
    s = math.sqrt(4 * AREA / (math.sqrt(3) * cells))  # triangles of side s
    out = {}
    for name, mesher, kind in (("pave_surface", r.pave_surface, "QUA4"), ("grid_surface", r.grid_surface, "QUA4"),
                               ("grid_surface2", r.grid_surface2, "QUA4")):
        m = plate(h)
        out[name] = (m, lambda m=m, f=mesher, k=kind: f(m, k, size=h))
    for kind in ("TRI3", "QUA4"):
        m = plate(s)
        out[f"triangulate_surface {kind}"] = (m, lambda m=m, k=kind: r.triangulate_surface(m, k, size=s))
    m = plate(s)
    tri = r.triangulate_surface(m, "TRI3", size=s)
    quads = r.merge_triangles(tri)
    out["merge_triangles"] = (tri, lambda: r.merge_triangles(tri))
    out["cleanup"] = (quads, lambda: r.cleanup(quads))
    out["regularize"] = (quads, lambda: r.regularize(quads, sweeps=20))
    return out


def one_run(call, coords, after):
    """(latency or None, fault text or None) of a call with the alarm set
    `after` seconds ahead."""
    noted = []

    def handler(signum, frame):
        noted.append(time.perf_counter())
        raise KeyboardInterrupt

    old = signal.signal(signal.SIGALRM, handler)
    n = coords.capacity()
    fault = None
    interrupted = False
    try:
        start = time.perf_counter()
        signal.setitimer(signal.ITIMER_REAL, after)
        try:
            call()
            remaining, _ = signal.setitimer(signal.ITIMER_REAL, 0)
            end = time.perf_counter()
            if remaining == 0:
                fault = f"finished at {end - start:.2f} s without raising (signal at {after:.2f} s lost)"
        except KeyboardInterrupt as e:
            interrupted = True
            if str(e) != "computation interrupted":
                fault = f"raised {e!r} (handler run after the call: no poll in its last steps)"
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
    # A call that finished before the alarm added its mesh's nodes.
    if interrupted and coords.capacity() != n:
        fault = (fault + "; " if fault else "") + f"Coords grew by {coords.capacity() - n}"
    latency = noted[0] - (start + after) if noted else None
    return latency, fault


def main():
    cells = float(sys.argv[1]) if len(sys.argv) > 1 else 1e6
    wanted = sys.argv[2:]
    print(f"threads: {len(os.sched_getaffinity(0))} (affinity mask); load average {os.getloadavg()[0]:.1f}; "
          f"about {cells:.0f} cells", flush=True)
    print(f"{'operation':26s} {'whole':>8s} {'median':>8s} {'largest':>8s}  faults")
    for name, (mesh, call) in operations(cells).items():
        if wanted and not any(w in name for w in wanted):
            continue
        coords = mesh.coords()
        t0 = time.perf_counter()
        call()
        whole = time.perf_counter() - t0
        latencies, faults = [], []
        for k in range(MOMENTS):
            after = 0.02 + (0.95 * whole - 0.02) * k / max(MOMENTS - 1, 1)
            lat, fault = one_run(call, coords, after)
            if lat is not None:
                latencies.append(lat)
            if fault:
                faults.append(f"at {after:.2f} s: {fault}")
        med = statistics.median(latencies) if latencies else float("nan")
        top = max(latencies) if latencies else float("nan")
        print(f"{name:26s} {whole:7.2f}s {med:7.3f}s {top:7.3f}s  {len(faults)}", flush=True)
        for f in faults:
            print(f"    {f}")
    print(f"load average at the end {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
