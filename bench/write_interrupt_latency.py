"""How fast Ctrl-C stops a write, for every writer of large files: `save`,
`export_vtk` of a node field in text and in binary form, and a series of
three frames. The time from the signal to KeyboardInterrupt reaching the
caller, whether the old file was kept, and the longest stretch the write
ran without asking for signals.

The mesh is an n × n QUA4 grid (default n = 1414: 2 × 10^6 cells) with a
node field. Each write is made once whole (T); then:
  - with an alarm that ticks every millisecond and a handler that only
    notes when it runs (inside the write's own polls): the longest gap
    between two polls (the start and the end of the call count as polls),
    and where it began;
  - again with a single alarm at MOMENTS spread evenly over (0.05 s,
    0.95 T) over a file that holds "old": the handler notes when it runs
    and raises KeyboardInterrupt. Printed: the median and the largest lag
    from the alarm to the exception reaching the caller (wall, what a user
    waits), and any faulty run (the old file not kept, a temporary left)
    or signal that landed after the call's last poll (a bare
    KeyboardInterrupt). A call that finished before its alarm measures
    nothing.
No peer runs here; the target is a wall lag under 0.5 s at 2 × 10^6 cells
(the load average is printed: a loaded machine adds its own waits).

Run by hand (never in CI), as
    .venv/bin/python bench/write_interrupt_latency.py [n]
"""
import os
import signal
import statistics
import sys
import tempfile
import time

import numpy as np

import _rororide as r

MOMENTS = 6


def grid(n):
    c = r.Coords(2)
    xs, ys = np.meshgrid(np.linspace(0, 1, n + 1), np.linspace(0, 1, n + 1))
    tags = np.arange(1, (n + 1) ** 2 + 1, dtype=np.int64)
    xy = np.column_stack([xs.ravel(), ys.ravel()]).ravel()
    i, j = np.meshgrid(np.arange(n), np.arange(n))
    a = (j * (n + 1) + i).ravel() + 1
    conn = np.column_stack([a, a + 1, a + n + 2, a + n + 1]).ravel().astype(np.int64)
    meshes, nf, _ = r.from_arrays(c, tags, xy, [("QUA4", conn, [], ["all"])],
                                  node_fields=[(["T"], tags, np.sin(xs.ravel()))])
    return meshes["all"], nf[0]


def longest_gap(write, path):
    stamps = []
    old = signal.signal(signal.SIGALRM, lambda s, f: stamps.append(time.perf_counter()))
    start = time.perf_counter()
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
    try:
        write(path)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
    points = [start] + stamps + [time.perf_counter()]
    gaps = np.diff(points)
    k = int(np.argmax(gaps))
    return gaps[k], points[k] - start


def interrupted(write, path, after):
    with open(path, "wb") as f:
        f.write(b"old")
    fired = []

    def handler(signum, frame):
        fired.append(time.perf_counter())
        raise KeyboardInterrupt

    old = signal.signal(signal.SIGALRM, handler)
    fault = None
    try:
        signal.setitimer(signal.ITIMER_REAL, after)
        try:
            write(path)
            # Finished before the alarm went off: nothing was measured.
            return None, None
        except KeyboardInterrupt as e:
            if str(e) != "computation interrupted":
                # The handler ran in the interpreter once the call was over:
                # the signal came after the call's last poll.
                return None, "landed after the last poll"
        stopped = time.perf_counter()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
    folder = os.path.dirname(path)
    if fault is None and open(path, "rb").read() != b"old":
        fault = "old file not kept"
    if fault is None and any(n.startswith(".rr~") for n in os.listdir(folder)):
        fault = "temporary left"
    return (stopped - fired[0]) if fired else None, fault


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1414
    m, t = grid(n)
    evolution = r.Evolution([(0.0, t), (1.0, t * 2.0), (2.0, t * 3.0)])
    writers = {
        "save": (".rr", lambda p: r.save(p, {"m": m, "T": t})),
        "export_vtk text": (".vtk", lambda p: r.export_vtk(m, p, t)),
        "export_vtk binary": (".vtk", lambda p: r.export_vtk(m, p, t, True)),
        "series of 3 frames": (".vtk.series", lambda p: r.export_vtk(m, p, evolution)),
    }
    print(f"{n * n} QUA4 cells, {(n + 1) ** 2} nodes; load average {os.getloadavg()[0]:.1f}")
    with tempfile.TemporaryDirectory() as d:
        for name, (ending, write) in writers.items():
            path = os.path.join(d, "out" + ending)
            start = time.perf_counter()
            write(path)
            whole = time.perf_counter() - start
            gap, at = longest_gap(write, path)
            lags, faults = [], []
            for k in range(MOMENTS):
                after = 0.05 + (0.95 * whole - 0.05) * k / max(1, MOMENTS - 1)
                lag, fault = interrupted(write, path, max(0.001, after))
                if lag is not None:
                    lags.append(lag)
                if fault:
                    faults.append(f"{after:.2f} s: {fault}")
            print(f"{name:20s} whole {whole:6.3f} s  longest without a poll {gap:6.3f} s (from {at:.3f} s)  "
                  f"lag median {statistics.median(lags):.3f} s, largest {max(lags):.3f} s ({len(lags)} runs)"
                  + (f"  FAULTS: {'; '.join(faults)}" if faults else ""))


if __name__ == "__main__":
    main()
