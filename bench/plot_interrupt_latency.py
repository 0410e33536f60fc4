"""How fast Ctrl-C stops a saved plot, for every kind of picture and both
file kinds (PNG and SVG): the time from the signal to KeyboardInterrupt
reaching the caller, and whether the old file was kept.

Pictures, on about `cells` cells (default 10^7): a TRI3 square coloured
smoothly (`smooth`, the default colouring) and flat (`flat`, smooth=0),
the mesh alone (`mesh`), its wireframe (`wireframe`), the node field as a
point cloud (`points`, NodeField.plot), a scalar evolution as a curve of
`cells` / 10 samples (`curve`), and a HEX8 block of `cells` / 10 cells,
alone (`volume`) and coloured (`volume-smooth`), and the TRI3 square with
line cells along every fifth row of nodes drawn over its faces, alone
(`mesh-lines`) and coloured (`smooth-lines`).

Each picture is saved once whole (T), then again with an alarm at MOMENTS
spread evenly over (0.05 s, 0.95 T) over a file that already holds "old";
the alarm's handler notes when it runs (inside the plot's own poll) and
raises KeyboardInterrupt. Printed per picture and extension: the whole
time, the median and the largest lag from the alarm to the handler (poll)
and to the exception reaching the caller (wall, what a user waits), and
any faulty run: the call returned without raising after the alarm went
off (the signal lost), raised another text than "computation interrupted"
(no poll in the call's last steps), did not keep the old file or left a
temporary beside it. No peer runs here; the target is a wall lag under
0.5 s (the load average is printed: a loaded machine adds its own waits).

Run by hand (never in CI), as
    .venv/bin/python bench/plot_interrupt_latency.py [cells] [picture ...] [--ext png|svg] [--cpu] [--repeat N] [--verbose] [--window A,B]

With --cpu the alarm and every time printed are processor time of the
whole process (all its threads): what the call still spends after the
signal, which other work on a loaded machine does not inflate. A small
watcher process reads this process's processor clock every millisecond,
sends the signal once the clock reaches the moment and tells the clock's
reading at the sending, from which the lags are counted.
--repeat N runs the interrupted saves at N × MOMENTS moments; --verbose
prints each one's lags; --window A,B puts the moments between the
fractions A and B of the whole time (0,0.95 by default).
"""
import os
import signal
import statistics
import sys
import tempfile
import time

import numpy as np

from _rororide import Coords, SubEvolution, from_arrays

MOMENTS = 6
TOP = (0.0, 90.0, 1.0)


def tri_square(cells, lines=False):
    """A TRI3 square of about `cells` cells with a node field T; with
    `lines`, SEG2 cells along every fifth row of nodes in the same mesh
    (about a tenth as many), drawn over the faces."""
    n = max(1, round((cells / 2) ** 0.5))
    m = n + 1
    i, j = np.meshgrid(np.arange(m), np.arange(m), indexing="ij")
    pts = np.stack([i.ravel(), j.ravel()], 1).astype(float) / n
    idx = np.arange(m * m).reshape(m, m)
    a, b, c, d = idx[:-1, :-1].ravel(), idx[1:, :-1].ravel(), idx[1:, 1:].ravel(), idx[:-1, 1:].ravel()
    tris = np.concatenate([np.stack([a, b, c], 1), np.stack([a, c, d], 1)])
    tags = np.arange(1, m * m + 1, dtype=np.uint64)
    xyz = np.zeros((m * m, 3))
    xyz[:, :2] = pts
    blocks = [("TRI3", (tris.ravel() + 1).astype(np.uint64), [], ["all"])]
    if lines:
        rows = np.arange(0, m, 5)
        segs = np.stack([idx[:-1, rows].ravel(), idx[1:, rows].ravel()], 1)
        blocks.append(("SEG2", (segs.ravel() + 1).astype(np.uint64), [], ["all"]))
    meshes, fields, _ = from_arrays(Coords(2), tags, xyz.ravel(), blocks,
                                    node_fields=[(["T"], tags, np.sin(4 * pts[:, 0]) * np.cos(3 * pts[:, 1]))])
    return meshes["all"], fields[0]


def hex_block(cells):
    """A HEX8 cube of about `cells` cells with a node field T."""
    n = max(1, round(cells ** (1 / 3)))
    m = n + 1
    i, j, k = np.meshgrid(np.arange(m), np.arange(m), np.arange(m), indexing="ij")
    pts = np.stack([i.ravel(), j.ravel(), k.ravel()], 1).astype(float) / n
    idx = np.arange(m ** 3).reshape(m, m, m)
    c = [idx[:-1, :-1, :-1], idx[1:, :-1, :-1], idx[1:, 1:, :-1], idx[:-1, 1:, :-1],
         idx[:-1, :-1, 1:], idx[1:, :-1, 1:], idx[1:, 1:, 1:], idx[:-1, 1:, 1:]]
    conn = np.stack([x.ravel() for x in c], 1)
    tags = np.arange(1, m ** 3 + 1, dtype=np.uint64)
    meshes, fields, _ = from_arrays(Coords(3), tags, pts.ravel(),
                                    [("HEX8", (conn.ravel() + 1).astype(np.uint64), [], ["all"])],
                                    node_fields=[(["T"], tags, pts[:, 0] + pts[:, 1] * pts[:, 2])])
    return meshes["all"], fields[0]


def pictures(cells, wanted):
    """name -> call(path), each on data made once (only what is wanted)."""
    out = {}
    if wanted & {"smooth", "flat", "mesh", "wireframe", "points"}:
        mesh, field = tri_square(cells)
        out["smooth"] = lambda p: mesh.plot(save=p, field=field, view=TOP)
        out["flat"] = lambda p: mesh.plot(save=p, field=field, smooth=0, view=TOP)
        out["mesh"] = lambda p: mesh.plot(save=p, view=TOP)
        out["wireframe"] = lambda p: mesh.plot(save=p, wireframe=True, view=TOP)
        out["points"] = lambda p: field.plot(save=p, view=TOP)
    if wanted & {"mesh-lines", "smooth-lines"}:
        lined, lined_field = tri_square(cells, lines=True)
        out["mesh-lines"] = lambda p: lined.plot(save=p, view=TOP)
        out["smooth-lines"] = lambda p: lined.plot(save=p, field=lined_field, view=TOP)
    if "curve" in wanted:
        x = np.linspace(0.0, 1.0, max(2, int(cells // 10)))
        curve = SubEvolution(list(zip(x.tolist(), np.sin(40 * x).tolist())))
        out["curve"] = lambda p: curve.plot(save=p)
    if wanted & {"volume", "volume-smooth"}:
        block, t = hex_block(cells / 10)
        out["volume"] = lambda p: block.plot(save=p)
        out["volume-smooth"] = lambda p: block.plot(save=p, field=t)
    return {k: v for k, v in out.items() if k in wanted}


WATCHER = r"""
import os, signal, sys, time
pid = int(sys.argv[1])
clock = ((~pid) << 3) | 2  # the processor clock of process pid (all its threads)
for line in sys.stdin:
    due = float(line)
    if due < 0:
        continue
    while True:
        now = time.clock_gettime(clock)
        if now >= due:
            os.kill(pid, signal.SIGALRM)
            sent = time.clock_gettime(clock)
            break
        time.sleep(0.001)
    print((now + sent) / 2, flush=True)
"""


class Watcher:
    """A process that sends SIGALRM when this process's processor time
    reaches a moment, and answers the clock's reading then."""

    def __init__(self):
        import subprocess

        self.proc = subprocess.Popen([sys.executable, "-c", WATCHER, str(os.getpid())],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def start(self, due):
        self.proc.stdin.write(f"{due!r}\n")
        self.proc.stdin.flush()

    def sent_at(self):
        return float(self.proc.stdout.readline())


def one_run(call, path, after, watcher=None):
    """(poll lag, wall lag, fault text) of a save over an "old" file with
    the alarm `after` seconds ahead (processor seconds, sent by the
    `watcher`, when there is one); lags None when it was not raised."""
    cpu = watcher is not None
    clock = time.process_time if cpu else time.perf_counter
    signum = signal.SIGALRM
    with open(path, "wb") as f:
        f.write(b"old")
    noted = []

    def handler(signum, frame):
        noted.append(clock())
        raise KeyboardInterrupt

    old = signal.signal(signum, handler)
    fault, caught = None, None
    try:
        start = clock()
        if cpu:
            watcher.start(start + after)
        else:
            signal.setitimer(signal.ITIMER_REAL, after)
        try:
            call(path)
            if cpu:
                # Spend processor time until the watcher's signal comes.
                try:
                    deadline = time.perf_counter() + 60
                    while not noted and time.perf_counter() < deadline:
                        sum(range(1000))
                except KeyboardInterrupt:
                    pass
                noted = []
            else:
                remaining, _ = signal.setitimer(signal.ITIMER_REAL, 0)
                if remaining == 0:
                    fault = f"returned at {clock() - start:.2f} s without raising (signal lost)"
        except KeyboardInterrupt as e:
            caught = clock()
            if str(e) != "computation interrupted":
                fault = f"raised {e!r} (handler run after the call: no poll in its last steps)"
    finally:
        if not cpu:
            signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signum, old)
    due = start + after
    if cpu:
        due = watcher.sent_at()
        if noted and noted[0] < due:
            due = noted[0]  # the clock read before the handler ran
    if caught is not None:
        with open(path, "rb") as f:
            kept = f.read() == b"old"
        left = sorted(set(os.listdir(os.path.dirname(path))) - {os.path.basename(path)})
        if not kept or left:
            fault = (fault + "; " if fault else "") + ("old file replaced" if not kept else f"left {left}")
    return (noted[0] - due if noted else None), (caught - due if caught is not None else None), fault


def main():
    argv = sys.argv[1:]
    args, exts, cpu, repeat, verbose, window = [], [], False, 1, False, (0.0, 0.95)
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == "--cpu":
            cpu = True
        elif a == "--verbose":
            verbose = True
        elif a in ("--ext", "--repeat", "--window") or a.startswith(("--ext=", "--repeat=", "--window=")):
            if "=" in a:
                value = a.split("=", 1)[1]
            elif i + 1 < len(argv):
                i += 1
                value = argv[i]
            else:
                sys.exit(f"{a} needs a value")
            if a.startswith("--ext"):
                exts.append(value)
            elif a.startswith("--window"):
                window = tuple(float(v) for v in value.split(","))
            else:
                repeat = int(value)
        elif a.startswith("--"):
            sys.exit(f"unknown option {a}")
        else:
            args.append(a)
        i += 1
    exts = exts or ["png", "svg"]
    clock = time.process_time if cpu else time.perf_counter
    cells = float(args[0]) if args else 1e7
    names = ["smooth", "flat", "mesh", "wireframe", "points", "curve", "volume", "volume-smooth", "mesh-lines",
             "smooth-lines"]
    wanted = set(args[1:]) or set(names)
    unknown = wanted - set(names)
    if unknown:
        sys.exit(f"unknown pictures {sorted(unknown)} (known: {names})")
    print(f"load average {os.getloadavg()[0]:.1f}; about {cells:.0f} cells; "
          f"{'processor' if cpu else 'wall'} seconds", flush=True)
    print(f"{'picture':14s} {'ext':4s} {'whole':>7s} {'poll med':>9s} {'max':>7s} {'lag med':>9s} {'max':>7s}  faults")
    todo = pictures(cells, wanted)
    watcher = Watcher() if cpu else None
    worst = 0.0
    with tempfile.TemporaryDirectory() as tmp:
        for name in names:
            if name not in todo:
                continue
            for ext in exts:
                path = os.path.join(tmp, f"{name}.{ext}")
                t0 = clock()
                todo[name](path)
                whole = clock() - t0
                os.remove(path)
                polls, walls, faults = [], [], []
                for k in range(MOMENTS * repeat):
                    # Each pass over the moments shifted by a fraction of a step.
                    lo, hi = max(window[0] * whole, 0.05), window[1] * whole
                    step = (hi - lo) / max(MOMENTS - 1, 1)
                    after = min(lo + step * (k % MOMENTS + (k // MOMENTS) / repeat), hi)
                    poll, wall, fault = one_run(todo[name], path, after, watcher)
                    if poll is not None:
                        polls.append(poll)
                    if wall is not None:
                        walls.append(wall)
                    if verbose:
                        print(f"    alarm at {after:6.2f}s: poll lag {poll if poll is not None else float('nan'):.3f}s, "
                              f"caught lag {wall if wall is not None else float('nan'):.3f}s", flush=True)
                    if fault:
                        faults.append(f"at {after:.2f} s: {fault}")
                    os.remove(path)
                med = lambda v: statistics.median(v) if v else float("nan")  # noqa: E731
                top = lambda v: max(v) if v else float("nan")  # noqa: E731
                worst = max(worst, top(walls)) if walls else worst
                print(f"{name:14s} {ext:4s} {whole:6.2f}s {med(polls):8.3f}s {top(polls):6.3f}s "
                      f"{med(walls):8.3f}s {top(walls):6.3f}s  {len(faults)}", flush=True)
                for f in faults:
                    print(f"    {f}")
    print(f"largest wall lag {worst:.3f} s; load average at the end {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
