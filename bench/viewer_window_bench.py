"""Viewer redraws in a real window: processor time of the plotting process
from an input event to the window showing the new picture, at 10^6 cells.

    .venv/bin/python bench/viewer_window_bench.py [--cells 1000000] [--runs 7]

Starts its own virtual X display (Xvfb), opens the viewer on a square cut
into TRI3 cells with a two-component node field (default smooth colouring)
in a child process, and sends input with xdotool: a wheel turn (a view
change: the coloured picture is reused) and Tab (the next component: the
picture is coloured anew). After each input it waits until the child's
processor time stops growing (the viewer sleeps again) and counts the
processor time spent since the input: handling the events, drawing the
800 x 600 frame and presenting it, and how far the viewer's resident peak
rose over its resident size before the input (the kernel's peak reset
first). Prints the min and median of the runs (at least 3).

The peer on the same data in the same run: matplotlib's
tripcolor(shading="gouraud") on an 800 x 600 Agg canvas, redrawn after a
change of its axis limits (a view change) with canvas.draw(), processor
time of the same process, min and median of the same number of calls with
the memory each adds (timing.measure); the ratio of the medians and of
the minima is printed. The viewer process and the peer run on the same
processor (the idlest when the run starts), pinned before either loads,
OpenMP/BLAS pools held to one thread (the viewer's pool then has one
worker). Needs the Debian packages xvfb and xdotool.
"""
import argparse
import os
import shutil
import subprocess
import sys
import textwrap
import time

import measure_extra
import timing

os.environ.update(timing.threads_env(1))

import numpy as np  # noqa: E402

CHILD = textwrap.dedent(r'''
    import sys, numpy as np
    from _rororide import Coords, from_arrays
    cells = float(sys.argv[1])
    n = round((cells / 2) ** 0.5); m = n + 1
    i, j = np.meshgrid(np.arange(m), np.arange(m), indexing="ij")
    pts = np.stack([i.ravel(), j.ravel()], 1).astype(float) / n
    idx = np.arange(m * m).reshape(m, m)
    a, b, c, d = idx[:-1, :-1].ravel(), idx[1:, :-1].ravel(), idx[1:, 1:].ravel(), idx[:-1, 1:].ravel()
    tris = np.concatenate([np.stack([a, b, c], 1), np.stack([a, c, d], 1)])
    tags = np.arange(1, m * m + 1, dtype=np.uint64); xyz = np.zeros((m * m, 3)); xyz[:, :2] = pts
    T = np.sin(4 * pts[:, 0]) * np.cos(3 * pts[:, 1])
    vals = np.stack([T, T + pts[:, 0]], 1).ravel()
    meshes, fields, _ = from_arrays(Coords(2), tags, xyz.ravel(), [("TRI3", (tris.ravel() + 1).astype(np.uint64), [], ["all"])],
                                    node_fields=[(["T", "U"], tags, vals)])
    print("READY", 2 * n * n, flush=True)
    meshes["all"].plot(field=fields[0], title="window bench")
''')


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def status_bytes(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def reset_peak(pid):
    """Resets the kernel's record of the process's resident peak (False
    where the kernel refuses: the rise is then measured against the peak so
    far)."""
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def wait_idle(pid, quiet=0.5, timeout=120.0):
    """Waits until the process's processor time stops growing for `quiet`
    seconds; returns its processor time then."""
    end = time.monotonic() + timeout
    last, since = cpu_seconds(pid), time.monotonic()
    while time.monotonic() < end:
        time.sleep(0.02)
        now = cpu_seconds(pid)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return now
    raise TimeoutError("the viewer never went idle")


def find_window(name, env, timeout=300.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "."], env=env, capture_output=True)
        for wid in r.stdout.split():
            t = subprocess.run(["xdotool", "getwindowname", wid], env=env, capture_output=True).stdout
            if t.decode(errors="replace").rstrip("\n") == name:
                return wid.decode()
        time.sleep(0.2)
    raise TimeoutError("no viewer window appeared")


def matplotlib_redraw(cells, runs):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.tri as mtri
    n = round((cells / 2) ** 0.5)
    m = n + 1
    i, j = np.meshgrid(np.arange(m), np.arange(m), indexing="ij")
    pts = np.stack([i.ravel(), j.ravel()], 1).astype(float) / n
    idx = np.arange(m * m).reshape(m, m)
    a, b, c, d = idx[:-1, :-1].ravel(), idx[1:, :-1].ravel(), idx[1:, 1:].ravel(), idx[:-1, 1:].ravel()
    tris = np.concatenate([np.stack([a, b, c], 1), np.stack([a, c, d], 1)])
    T = np.sin(4 * pts[:, 0]) * np.cos(3 * pts[:, 1])
    fig, ax = plt.subplots(figsize=(8, 6), dpi=100)
    tpc = ax.tripcolor(mtri.Triangulation(pts[:, 0], pts[:, 1], tris), T, shading="gouraud")
    fig.colorbar(tpc)
    fig.canvas.draw()
    turn = [0]

    def redraw():
        # A zoom about the middle, as the wheel does.
        turn[0] += 1
        s = 0.5 + 0.05 * (turn[0] % 2 + 1)
        ax.set_xlim(0.5 - s, 0.5 + s)
        ax.set_ylim(0.5 - s, 0.5 + s)
        fig.canvas.draw()

    st = timing.measure(redraw, runs)
    plt.close(fig)
    return st


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cells", type=float, default=1e6)
    ap.add_argument("--runs", type=int, default=7)
    args = ap.parse_args()
    args.runs = max(3, args.runs)
    one = measure_extra.idlest(1)
    print(timing.machine("matplotlib"))
    print(f"viewer and matplotlib pinned to processor {one[0]}, one thread; min/median of {args.runs} runs; "
          f"{timing.load_line()}", flush=True)
    for tool in ("Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} missing (Debian packages xvfb, xdotool)")
    r, w = os.pipe()
    # The abstract local socket only (as the viewer tests): no socket file
    # another server's exit on the same display number could unlink.
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                             "-nolisten", "unix"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    display = ":" + os.read(r, 64).decode().strip()
    os.close(r)
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    env["DISPLAY"] = display
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(args.cells)], env=env, stdout=subprocess.PIPE, text=True,
                             preexec_fn=lambda: os.sched_setaffinity(0, set(one)))
    try:
        cells = int(child.stdout.readline().split()[1])
        wid = find_window("window bench", env)
        wait_idle(child.pid)
        print(f"{cells} TRI3 cells, smooth colouring, 800 x 600 window on Xvfb, processor time of the viewer process")
        inputs = {
            "view change (wheel)": [["mousemove", "--window", wid, "400", "300"], ["click", "4"]],
            "Tab (next component)": [["key", "Tab"]],
        }
        results = {}
        for name, commands in inputs.items():
            times, rise = [], 0
            for _ in range(args.runs):
                reset_peak(child.pid)
                rss = status_bytes(child.pid, "VmRSS")
                before = cpu_seconds(child.pid)
                for c in commands:
                    subprocess.run(["xdotool"] + c, env=env, check=True)
                after = wait_idle(child.pid, quiet=0.4)
                times.append(after - before)
                rise = max(rise, max(status_bytes(child.pid, "VmHWM"), status_bytes(child.pid, "VmRSS")) - rss)
            results[name] = timing.Stats(times, times, rise, None)
            print(f"  {name}: processor time min {min(times) * 1e3:.0f} ms, median "
                  f"{results[name].cpu_median * 1e3:.0f} ms, +{rise / 2**20:.0f} MiB; {timing.load_line()}", flush=True)
        subprocess.run(["xdotool", "windowclose", wid], env=env)
    finally:
        if child.poll() is None:
            child.kill()
        child.wait()
        xvfb.kill()
        xvfb.wait()
    timing.pin(one)
    peer = matplotlib_redraw(cells, args.runs)
    ours = results["view change (wheel)"]
    print(f"  matplotlib tripcolor(gouraud) redraw after a change of limits (Agg, no window): "
          f"processor time min {peer.cpu_min * 1e3:.0f} ms, median {peer.cpu_median * 1e3:.0f} ms, "
          f"+{peer.rise / 2**20:.0f} MiB")
    print(f"  ratio (ours / matplotlib), view change: median {ours.cpu_median / peer.cpu_median:.2f}, min "
          f"{ours.cpu_min / peer.cpu_min:.2f}; at the end: {timing.load_line()}")


if __name__ == "__main__":
    main()
