"""The planar meshers of this build against an earlier build, call by call,
on the same contours: a broad set of standard planar calls (polygons with
one finely divided side, L-shapes with a fine side, rings on and off
centre, gears, stars with star holes, plates with holes, a wavy polygon;
triangulate_surface TRI3 and QUA4, pave_surface, grid_surface and
grid_surface2 with all_quad off and, on even loops, on; the default size
and a set one).

Each build runs in its own worker process (this script under that
build's interpreter); the calls alternate between the two (A B B A), each
timed twice, the smaller processor time kept. Every mesh is measured here
with numpy: its smallest corner (degrees), worst and mean scaled Jacobian
(min over a cell's corners of the sine of the corner) and share of
triangles. Prints every call whose mesh moved (not the same to the bit),
per measure how many calls are better and worse than the earlier build's,
and the median processor time ratio, overall and per mesher.

Run by hand (never in CI), pinned to one processor if the machine is busy:
    taskset -c 5 .venv/bin/python bench/planar_vs_earlier.py EARLIER_PYTHON [--only SUBSTRING] [--quick]
        [--json ROWS.json]
    .venv/bin/python bench/planar_vs_earlier.py --summary ROWS.json
EARLIER_PYTHON: the interpreter of the earlier build's checkout (its own
.venv/bin/python, with its module installed). --json writes every call's
figures for both builds; --summary prints the counts and medians of such
a file again without running a call.
"""
import hashlib
import json
import math
import os
import random
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from contours import circle, contour_mesh, gear_outline, polyline  # noqa: E402


# ---------------------------------------------------------------- contours
def divided(corners, counts):
    """The polygon through `corners`, side i cut into counts[i] segments."""
    pts = []
    for i, a in enumerate(corners):
        b = corners[(i + 1) % len(corners)]
        n = counts[i]
        pts += [(a[0] + (b[0] - a[0]) * k / n, a[1] + (b[1] - a[1]) * k / n) for k in range(n)]
    return pts


def regular(k, fine, coarse=3):
    """A regular k-gon on the unit circle, one side in `fine` segments, the
    others in `coarse` (the total made even)."""
    corners = [(math.cos(2 * math.pi * i / k + 0.3), math.sin(2 * math.pi * i / k + 0.3)) for i in range(k)]
    counts = [fine] + [coarse] * (k - 1)
    if sum(counts) % 2:
        counts[1] += 1
    return [divided(corners, counts)]


def skew_quad(seed, fine):
    """A convex quadrilateral near the unit circle, one side in `fine`
    segments, the next in 4 and the two others in 3."""
    rng = random.Random(seed)
    ang = [2 * math.pi * i / 4 + rng.uniform(-0.5, 0.5) * math.pi / 4 for i in range(4)]
    corners = [(math.cos(a), math.sin(a)) for a in ang]
    return [divided(corners, [fine, 4, 3, 3])]


def l_shape(m):
    """3 x 3 with a 2 x 2 notch, the bottom side in m segments, the others
    in 2-6."""
    counts = [m, 2, 4, 4, 2, 6]
    if sum(counts) % 2:
        counts[1] += 1
    return [divided([(0, 0), (3, 0), (3, 1), (1, 1), (1, 3), (0, 3)], counts)]


def ring(n_out, n_in, rho, off, b=1.0):
    """An ellipse outline of n_out segments round a hole of n_in at radius
    rho (times the outline's), off centre by `off`."""
    outer = [(math.cos(2 * math.pi * i / n_out), b * math.sin(2 * math.pi * i / n_out)) for i in range(n_out)]
    hole = [(off + rho * math.cos(0.1 - 2 * math.pi * i / n_in), rho * b * math.sin(0.1 - 2 * math.pi * i / n_in))
            for i in range(n_in)]
    return [outer, hole]


def star(p, notch, hole_tips=0, seed=0):
    """A star of p tips (notches at `notch`), with a star hole of
    `hole_tips` tips when given, sides about 0.04 apart."""
    rng = random.Random(seed)
    rot = rng.uniform(0, math.pi)
    corners = []
    for i in range(2 * p):
        rad = 1.0 if i % 2 == 0 else notch
        a = rot + math.pi * i / p
        corners.append((rad * math.cos(a), rad * math.sin(a)))
    loops = [polyline(corners, 0.04)]
    if hole_tips:
        tip = 0.5 * notch
        hc = []
        for i in range(2 * hole_tips):
            rad = tip if i % 2 == 0 else 0.55 * tip
            a = -math.pi * i / hole_tips
            hc.append((rad * math.cos(a), rad * math.sin(a)))
        loops.append(polyline(hc, 0.04))
    return loops


def plate(holes, h):
    """A 4 x 2 plate with `holes` circular holes of radius 0.3 along its
    middle, sides and holes about h apart (even counts)."""
    loops = [polyline([(0, 0), (4, 0), (4, 2), (0, 2)], h)]
    for i in range(holes):
        loops.append(circle(4 * (i + 1) / (holes + 1), 1.0, 0.3, h, cw=True, even=True))
    return loops


def wavy3000():
    from planar_meshers_wavy import wavy
    return [wavy(3000)]


CONTOURS = {}
for k in (3, 4, 5, 6, 8):
    for fine in (300, 1000):
        # (at the default size a side in 1,000 segments makes 10^5 cells)
        CONTOURS[f"{k}-gon fine {fine}"] = (lambda k=k, fine=fine: regular(k, fine), (None, 0.1)[fine > 300:])
for seed in (133, 7):
    CONTOURS[f"skew quad {seed} fine 300"] = (lambda seed=seed: skew_quad(seed, 300), (None, 0.1))
for m in (50, 200, 800):
    CONTOURS[f"L-shape bottom {m}"] = (lambda m=m: l_shape(m), (0.12, 0.06))
for n_out, n_in, rho, off in ((600, 200, 0.92, 0.02), (600, 200, 0.6, 0.05), (800, 200, 0.5, 0.1),
                              (400, 120, 0.5, 0.0), (120, 40, 0.5, 0.1), (300, 300, 0.8, 0.03)):
    CONTOURS[f"ring {n_out}/{n_in} r{rho} off{off}"] = (
        lambda a=(n_out, n_in, rho, off): ring(*a), (None, 2 * 2 * math.pi / n_out))
for h in (0.3, 0.12):
    CONTOURS[f"gear h={h}"] = (lambda h=h: [gear_outline(h)], (None, 2 * h))
for p, notch, tips in ((5, 0.5, 0), (8, 0.6, 3), (12, 0.7, 4), (18, 0.39, 0)):
    CONTOURS[f"star {p} notch {notch} hole {tips}"] = (lambda a=(p, notch, tips): star(*a), (None, 0.08))
for holes, h in ((1, 0.1), (3, 0.05)):
    CONTOURS[f"plate {holes} holes h={h}"] = (lambda a=(holes, h): plate(*a), (None, 2 * h))
CONTOURS["wavy 3000"] = (wavy3000, (None,))

MESHERS = ("triangulate_surface TRI3", "triangulate_surface QUA4", "pave_surface", "grid_surface", "grid_surface2")


def calls(quick=False):
    out = []
    for cname, (make, sizes) in CONTOURS.items():
        even = all(len(loop) % 2 == 0 for loop in make())
        for size in sizes[:1] if quick else sizes:
            for mesher in MESHERS:
                out.append((cname, mesher, size, False))
                if even and not mesher.startswith("triangulate"):
                    out.append((cname, mesher, size, True))
    return out


# ---------------------------------------------------------------- worker
def measure(r, m):
    import numpy as np
    a = r.to_arrays({"m": m})
    X = np.asarray(a["node_coords"], float).reshape(-1, 2)
    t2i = {int(t): i for i, t in enumerate(np.asarray(a["node_tags"]))}
    digest = hashlib.sha1(X.tobytes())
    ang, sj, ntri = [], [], 0
    for et, conn, *_ in a["blocks"]:
        k = {"TRI3": 3, "QUA4": 4}[et]
        C = np.vectorize(t2i.get, otypes=[np.int64])(np.asarray(conn).reshape(-1, k))
        digest.update(et.encode() + C.tobytes())
        ntri += len(C) * (k == 3)
        s = np.full(len(C), np.inf)
        for j in range(k):
            u = X[C[:, (j + 1) % k]] - X[C[:, j]]
            v = X[C[:, (j - 1) % k]] - X[C[:, j]]
            cr = u[:, 0] * v[:, 1] - u[:, 1] * v[:, 0]
            ang.append(np.degrees(np.arctan2(cr, (u * v).sum(1))))
            s = np.minimum(s, cr / np.linalg.norm(u, axis=1) / np.linalg.norm(v, axis=1))
        sj.append(s)
    sj = np.concatenate(sj)
    return dict(cells=int(len(sj)), tri=ntri / len(sj), corner=float(np.concatenate(ang).min()),
                worst=float(sj.min()), mean=float(sj.mean()), digest=digest.hexdigest()[:16])


def run_one(r, call):
    cname, mesher, size, all_quad = call
    loops = CONTOURS[cname][0]()
    fn, et = (mesher.split() + ["QUA4"])[:2]
    kw = {} if size is None else {"size": size}
    if all_quad:
        kw["all_quad"] = True
    best, res = math.inf, None
    for _ in range(2):
        m = contour_mesh(r, loops)
        err_fd = os.dup(2)
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 2)
        t = time.process_time()
        try:
            out = getattr(r, fn)(m, et, **kw)
            res = None
        except RuntimeError as e:
            out, res = None, dict(refused=str(e)[:120])
        dt = time.process_time() - t
        os.dup2(err_fd, 2)
        os.close(err_fd)
        os.close(devnull)
        best = min(best, dt)
        if dt > 5:  # a slow call is timed once
            break
    if res is None:
        res = measure(r, out)
    res["cpu"] = best
    return res


def worker():
    import _rororide as r
    for line in sys.stdin:
        call = json.loads(line)
        try:
            res = run_one(r, tuple(call))
        except Exception as e:  # noqa: BLE001 - reported, not hidden
            res = dict(error=f"{type(e).__name__}: {e}"[:200])
        print(json.dumps(res), flush=True)


# ---------------------------------------------------------------- driver
def same(a, b):
    """The same mesh to the bit, or the same refusal."""
    if "cells" in a and "cells" in b:
        return a["digest"] == b["digest"]
    return "refused" in a and a.get("refused") == b.get("refused")


BETTER = {"corner": 1, "worst": 1, "mean": 1, "tri": -1}


def main():
    args = sys.argv[1:]
    if args[0] == "--summary":
        with open(args[1]) as f:
            summarise([(tuple(c), a, b) for c, a, b in json.load(f)])
        return
    earlier = args[0]
    only = args[args.index("--only") + 1] if "--only" in args else ""
    todo = [c for c in calls("--quick" in args) if only in " ".join(map(str, c))]
    procs = {}
    for name, py in (("this", sys.executable), ("earlier", earlier)):
        procs[name] = subprocess.Popen([py, os.path.abspath(__file__), "--worker"], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, text=True, cwd=HERE)

    def ask(name, call):
        p = procs[name]
        p.stdin.write(json.dumps(call) + "\n")
        p.stdin.flush()
        return json.loads(p.stdout.readline())

    rows = []
    for i, call in enumerate(todo):
        order = ("this", "earlier") if i % 2 == 0 else ("earlier", "this")
        got = {name: ask(name, call) for name in order}
        rows.append((call, got["this"], got["earlier"]))
        print(f"[{i + 1}/{len(todo)}]", end="\r", file=sys.stderr, flush=True)
        this, before = got["this"], got["earlier"]
        label = f"{call[0]} | {call[1]} size={call[2]} all_quad={call[3]}"
        if same(this, before):
            continue

        def fig(x):
            if "cells" not in x:
                return x.get("refused", x.get("error", "?"))
            return (f"{x['cells']:7d} cells {100 * x['tri']:5.1f} % tri corner {x['corner']:6.3f} "
                    f"worst {x['worst']:.4f} mean {x['mean']:.4f}")
        print(f"MOVED {label}\n   earlier {fig(before)}  {before.get('cpu', 0):.3f} s"
              f"\n   this    {fig(this)}  {this.get('cpu', 0):.3f} s", flush=True)
    for p in procs.values():
        p.stdin.close()
        p.wait()
    if "--json" in args:
        with open(args[args.index("--json") + 1], "w") as out:
            json.dump([[list(c), a, b] for c, a, b in rows], out)
    summarise(rows)


def summarise(rows):
    """Counts of calls moved, better and worse per measure, and the
    processor time medians, of rows (call, this, earlier)."""
    print(f"\n{len(rows)} calls")
    print(f"identical to the bit (or the same refusal): {sum(1 for _, a, b in rows if same(a, b))}")
    refused = [(c, a, b) for c, a, b in rows if ("cells" in a) != ("cells" in b)]
    for c, a, b in refused:
        print(f"answered by one build only: {c}: this {'mesh' if 'cells' in a else a}, "
              f"earlier {'mesh' if 'cells' in b else b}")
    both = [(c, a, b) for c, a, b in rows if "cells" in a and "cells" in b]
    for key, sign in BETTER.items():
        tol = 1e-9
        won = sum(1 for _, a, b in both if sign * (a[key] - b[key]) > tol)
        lost = [(c, a, b) for c, a, b in both if sign * (a[key] - b[key]) < -tol]
        print(f"{key:6s}: better {won:4d}, worse {len(lost):4d}")
    all4 = [c for c, a, b in both if all(s * (a[k] - b[k]) < -1e-9 for k, s in BETTER.items() if k != "corner")
            and a["cells"] > b["cells"]]
    print(f"worse on worst, mean, triangle share and cells at once: {len(all4)}")
    anyw = [c for c, a, b in both if any(s * (a[k] - b[k]) < -1e-9 for k, s in BETTER.items())]
    print(f"worse on any of those measures: {len(anyw)}")
    for c in all4:
        print("   ", c)
    ratios = [(c, a["cpu"] / b["cpu"]) for c, a, b in rows
              if a.get("cpu", 0) > 0 and b.get("cpu", 0) > 0 and max(a["cpu"], b["cpu"]) > 0.005]
    if ratios:
        print(f"processor time this/earlier, median over {len(ratios)} calls: "
              f"{statistics.median(x for _, x in ratios):.3f}")
        for mesher in MESHERS:
            sub = [x for c, x in ratios if c[1] == mesher]
            if sub:
                print(f"   {mesher:26s} median {statistics.median(sub):.3f} (max {max(sub):.2f}, {len(sub)} calls)")
            # The pavers' all_quad calls and their plain ones (the default
            # call) cost differently; the plain ones split again by size.
            for label, keep in (("all_quad", lambda c: c[3]), ("plain", lambda c: not c[3]),
                                ("plain, default size", lambda c: not c[3] and c[2] is None),
                                ("plain, size set", lambda c: not c[3] and c[2] is not None)):
                if not any(c[1] == mesher and c[3] for c, _ in ratios):
                    break
                part = [x for c, x in ratios if c[1] == mesher and keep(c)]
                if part:
                    print(f"     {label:24s} median {statistics.median(part):.3f} ({len(part)} calls)")


if __name__ == "__main__":
    if "--worker" in sys.argv:
        worker()
    else:
        main()
