"""The planar pavers on families of contours a new user tries, each call in
a child process under a time limit (child_pool), with a table per family.

    python tests/fuzz/planar_families.py [--count 30] [--jobs 3] [--families ring,maze,...]
                                         [--out results.jsonl]

Families: spirals with round holes, mazes of 400 unit segments, polygons
of 20,000 vertices with clusters of 1e-7 to 1e-5 steps, two holes 1e-5
apart (and a hole 1e-5 inside the outline), plates with holes laid on a
plane tilted 89° in 3-D, parallelograms sheared to 1° corners, rings of
any radius ratio and segment counts (even and odd, the hole off centre),
gears with holes, plates with stadium slots, stars with round holes, thin
annuli of ratio 0.93 (32/32, 48/24, 64/32 segments).

Each input goes through pave_surface, grid_surface and grid_surface2 at
their defaults, with relax="free", and (when every loop has an even number
of segments) with all_quad=True; the references are triangulate_surface
(TRI3) and each paver with relax="none". Every mesh is checked as the
surface fuzzing checks it (surface_meshers.check: cells convex and
counter-clockwise, the boundary exactly the contour, the area the
contour's, contour nodes unmoved), its quadrangles' widest and its
triangles' narrowest and widest corners measured. The table gives, per
family and call, how many inputs were meshed, refused, invalid or over the
corner bounds, and the most processor seconds; then what must hold:

  - every contour that triangulate_surface or a paver with relax="none"
    meshes is meshed by each paver at its defaults and with relax="free";
  - with all_quad, at least 95 % of each even-loop family is meshed with
    quadrangles only, none wider than 170°.

Exits 1 when a call crashed, timed out, returned an invalid mesh or one of
the two fails."""
import argparse
import json
import math
import os
import random
import sys

import child_pool
import surface_meshers as fuzz

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
from gear_contours import gear  # noqa: E402
from ring_maze_contours import annulus, circle, maze, ring  # noqa: E402
from even_loop_contours import polygon, slot_plate, star_round_holes  # noqa: E402

TIME_LIMIT = 120.0
PAVERS = {"pave": "pave_surface", "grid": "grid_surface", "grid2": "grid_surface2"}
VARIANTS = {"": {}, "free": {"relax": "free"}, "aq": {"all_quad": True}, "none": {"relax": "none"}}
REFERENCE = "tri"


# ---- contours (2-D loops; the outline counter-clockwise, holes clockwise) --

def spiral_holes(rng):
    """A strip wound in an Archimedean spiral of 1-2.5 turns with 1-4
    round holes on its mid-line, or a disc with such a strip cut out."""
    turns, width = rng.uniform(1.0, 2.5), rng.uniform(0.3, 0.6)
    n = 2 * rng.randint(20, 60)
    r0 = rng.uniform(0.4, 1.0)
    t = [2 * math.pi * turns * k / (n - 1) for k in range(n)]

    def at(a, off):
        rr = r0 + a / (2 * math.pi) + off
        return (rr * math.cos(a), rr * math.sin(a))
    strip = [at(a, width) for a in t] + [at(a, 0.0) for a in reversed(t)]
    if rng.random() < 0.7:
        loops = [strip]
        k = rng.randint(1, 4)
        for i in range(k):
            a = 2 * math.pi * turns * (i + 0.5) / k
            cx, cy = at(a, width / 2)
            loops.append(circle(cx, cy, width * rng.uniform(0.15, 0.3), 2 * rng.randint(3, 8), ccw=False))
        return loops
    big = r0 + turns + width + rng.uniform(0.3, 1.0)
    return [circle(0, 0, big, 2 * rng.randint(16, 48)), strip[::-1]]


def maze_400(rng):
    """A maze of 10 x 10 rooms: 400 segments of unit length."""
    return maze(rng, 10)


def clustered_20k(rng):
    """20,000 vertices on r = 1 + a sin(k t), half of them ordinary steps,
    half in 40 clusters of steps 1e-7 to 1e-5 of an ordinary one (the
    clustered polygons of bench/planar_meshers_clustered.py)."""
    from planar_meshers_clustered import clustered
    return [clustered(rng.randrange(10 ** 6))]


def holes_1e5(rng):
    """A plate or a disc with two round holes whose sides come within 1e-5
    of each other, or one hole within 1e-5 of the outline."""
    gap = 1e-5 * rng.uniform(0.5, 2.0)
    n = 2 * rng.randint(4, 16)
    rad = rng.uniform(0.3, 0.8)
    if rng.random() < 0.5:
        outer = circle(0, 0, 3.0, 2 * rng.randint(12, 40))
    else:
        outer = polygon([(-3, -2), (3, -2), (3, 2), (-3, 2)], [2 * rng.randint(3, 10), 2 * rng.randint(2, 6)] * 2)
    if rng.random() < 0.6:
        # Two regular polygons facing each other with a node: the first's
        # node at angle 0 is the origin, the second's at angle pi is (gap, 0).
        first = [(-rad + rad * math.cos(2 * math.pi * k / n), rad * math.sin(2 * math.pi * k / n)) for k in range(n)]
        second = [(gap + rad + rad * math.cos(2 * math.pi * k / n), rad * math.sin(2 * math.pi * k / n))
                  for k in range(n)]
        return [outer, first[::-1], second[::-1]]
    # A hole whose node comes within `gap` of the outline's bottom side (or
    # of the circle).
    if len(outer) and outer[0] == (3.0, 0.0):
        cx = 3.0 - gap - rad
        hole = [(cx + rad * math.cos(2 * math.pi * k / n), rad * math.sin(2 * math.pi * k / n)) for k in range(n)]
    else:
        cy = -2.0 + gap + rad
        x0 = rng.uniform(-1.5, 1.5)
        hole = [(x0 + rad * math.cos(-math.pi / 2 + 2 * math.pi * k / n), cy + rad * math.sin(-math.pi / 2 + 2 * math.pi * k / n))
                for k in range(n)]
    return [outer, hole[::-1]]


def plate_with_holes(rng):
    w, h = rng.uniform(4, 10), rng.uniform(2, 5)
    loops = [polygon([(0, 0), (w, 0), (w, h), (0, h)], [2 * rng.randint(3, 12), 2 * rng.randint(2, 6)] * 2)]
    k = rng.randint(0, 3)
    for i in range(k):
        rad = rng.uniform(0.15, 0.35) * min(w / max(k, 1), h)
        loops.append(circle(w * (i + 0.5) / k, h / 2 + rng.uniform(-0.1, 0.1) * h, rad, 2 * rng.randint(4, 12),
                            ccw=False))
    return loops


def tilted_89(rng):
    """A plate with holes or a ring: laid on a plane at 89° to the x-y
    plane by place() (see PLANES)."""
    return plate_with_holes(rng) if rng.random() < 0.6 else ring(rng)


def sheared_89(rng):
    """A parallelogram whose sides lean 89° off the vertical (corners of
    1° and 179°), sometimes with a hole in its middle: a sliver-like
    domain."""
    h = rng.uniform(0.05, 1.0)
    base = rng.uniform(0.5, 2.0) * h / math.tan(math.radians(1.0))
    off = h / math.tan(math.radians(1.0))
    corners = [(0, 0), (base, 0), (base + off, h), (off, h)]
    na, nb = 2 * rng.randint(2, 30), rng.randint(1, 4) * 2
    loops = [polygon(corners, [na, nb, na, nb])]
    if rng.random() < 0.4:
        cx, cy = (base + off) / 2, h / 2
        loops.append(circle(cx, cy, 0.25 * h, 2 * rng.randint(3, 6), ccw=False))
    return loops


def rings_any(rng):
    """A ring of any radius ratio and segment counts, the hole off centre
    (ring_maze_contours.ring), its counts made odd half of the time."""
    loops = ring(rng)
    if rng.random() < 0.5:
        outer = len(loops[0]) + 1
        loops[0] = circle(0, 0, 1.0, outer)
    return loops


def gear_holes(rng):
    return gear(rng)


def thin_annulus(rng):
    outer, inner = rng.choice([(32, 32), (48, 24), (64, 32)])
    return annulus(outer, inner, 0.93, phase=rng.uniform(0, 2 * math.pi), offset=rng.uniform(0, 0.01))


# (name, generator, size rule): the size None leaves the mesher's default.
FAMILIES = {
    "spiral_holes": spiral_holes,
    "maze_400": maze_400,
    "clustered_20k": clustered_20k,
    "holes_1e-5": holes_1e5,
    "tilted_89": tilted_89,
    "sheared_89": sheared_89,
    "ring": rings_any,
    "gear_holes": gear_holes,
    "slot_plate": slot_plate,
    "star_round_holes": star_round_holes,
    "thin_annulus": thin_annulus,
}
# The 20,000-vertex polygons are meshed at about 10^5 cells (their default
# size would ask for millions) and only a few are run.
SIZES = {"clustered_20k": 0.0056}
FEW = {"clustered_20k": 3}
PLANE_89 = ((1.0, 0.0, 0.0), (0.0, math.cos(math.radians(89.0)), math.sin(math.radians(89.0))))


def make_input(seed):
    """(family, loops, plane or None, size or None) of one seed: the family
    is seed // 1000, the input seed % 1000 of it."""
    name = list(FAMILIES)[seed // 1000]
    loops = FAMILIES[name](random.Random(seed))
    if fuzz.signed_area(loops[0]) < 0:
        loops[0].reverse()
    for h in loops[1:]:
        if fuzz.signed_area(h) > 0:
            h.reverse()
    plane = PLANE_89 if name == "tilted_89" else None
    return name, loops, plane, SIZES.get(name)


def even(loops):
    return all(len(loop) % 2 == 0 for loop in loops)


# ---- worker -------------------------------------------------------------------

def run_one(seed, call):
    """call: "tri" or "<paver>/<variant>" (variant "", "free", "aq", "none")."""
    import _rororide
    from _rororide import Coords
    name, loops, plane, size = make_input(seed)
    paver, _, variant = call.partition("/")
    if variant == "aq" and not even(loops):
        return name, "skipped", "{}"
    c = Coords(3 if plane else 2)
    contour, loops_ids, before, normal, centre = fuzz.lay_loops(c, loops, plane)
    kwargs = dict(VARIANTS[variant]) if paver != REFERENCE else {}
    if size:
        kwargs["size"] = size
    n0 = c.capacity()
    try:
        with child_pool.timed_call():
            if paver == REFERENCE:
                mesh = _rororide.triangulate_surface(contour, "TRI3", **kwargs)
            else:
                mesh = getattr(_rororide, PAVERS[paver])(contour, "QUA4", **kwargs)
    except RuntimeError as e:
        if c.capacity() != n0:
            return name, "invalid", json.dumps({"fault": f"refused ({e}) but added nodes"})
        return name, ("internal" if "internal error" in str(e) else "refused"), json.dumps({"refusal": str(e)[:300]})
    tri_bound = fuzz.triangle_bound_applies(loops)
    fault = fuzz.check(mesh, c, loops_ids, before, normal, centre, corner_bound=False, tri_bound=False)
    counts, widest, tri_lo, tri_hi = {}, 0.0, 180.0, 0.0
    for sub in mesh:
        t = sub.element_type
        k = 3 if t == "TRI3" else 4
        for cell in sub:
            x = [c.acquire(n.id).position() for n in cell][:k]
            angles = [fuzz.corner_angle(x[j - 1], x[j], x[(j + 1) % k]) for j in range(k)]
            counts[t] = counts.get(t, 0) + 1
            if k == 4:
                widest = max(widest, max(angles))
            else:
                tri_lo, tri_hi = min(tri_lo, min(angles)), max(tri_hi, max(angles))
    over = widest > fuzz.MAX_QUAD_CORNER or (tri_bound and counts.get("TRI3") and
                                               (tri_lo < fuzz.MIN_TRI_CORNER or tri_hi > fuzz.MAX_TRI_CORNER))
    info = {"counts": counts, "widest_quad": widest, "tri": [tri_lo, tri_hi], "tri_bound": tri_bound,
            "over": bool(over)}
    if fault:
        info["fault"] = fault
    return name, ("invalid" if fault else "ok"), json.dumps(info)


# ---- driver -------------------------------------------------------------------

def summarise(records, families):
    """Prints the family table and the two requirements; True when they
    hold and nothing crashed, timed out or was invalid."""
    by = {}
    for rec in records:
        by[(rec["seed"], rec["call"])] = rec
    good = True
    calls = [f"{p}/{v}" for p in PAVERS for v in ("", "free", "aq", "none")] + [REFERENCE]
    print(f"\n{'family':18s} {'call':11s} {'inputs':>6s} {'meshed':>6s} {'refused':>7s} {'invalid':>7s} "
          f"{'corner':>6s} {'fault':>5s} {'max cpu':>8s}")
    for fam in families:
        seeds = sorted({s for s, _ in by if s // 1000 == list(FAMILIES).index(fam)})
        for call in calls:
            recs = [by[(s, call)] for s in seeds if (s, call) in by and by[(s, call)]["outcome"] != "skipped"]
            if not recs:
                continue
            n = {o: sum(1 for x in recs if x["outcome"] == o) for o in child_pool.OUTCOMES}
            over = sum(1 for x in recs if x["outcome"] == "ok" and x["info"].get("over"))
            faults = sum(n[o] for o in child_pool.FAULTS)
            good &= faults == 0
            cpu = max((x["cpu"] or 0.0) for x in recs)
            print(f"{fam:18s} {call:11s} {len(recs):6d} {n['ok']:6d} {n['refused']:7d} {n['invalid']:7d} "
                  f"{over:6d} {faults - n['invalid']:5d} {cpu:8.2f}")
    print("\nmeshed by triangulate_surface or relax=\"none\" but refused (what must be 0):")
    for fam in families:
        seeds = sorted({s for s, _ in by if s // 1000 == list(FAMILIES).index(fam)})
        row = []
        for p in PAVERS:
            for v in ("", "free"):
                miss = []
                for s in seeds:
                    refs = [by.get((s, REFERENCE))] + [by.get((s, f"{q}/none")) for q in PAVERS]
                    meshable = any(x and x["outcome"] == "ok" for x in refs)
                    got = by.get((s, f"{p}/{v}"))
                    if meshable and got and got["outcome"] != "ok":
                        miss.append(s)
                good &= not miss
                row.append(f"{p}/{v or 'default'} {len(miss)}" + (f" {miss[:6]}" if miss else ""))
        print(f"  {fam:18s} " + ", ".join(row))
    print("\nall_quad on even loops: quadrangles only, none over 170° / meshed by the plain call (must be >= 95 %):")
    for fam in families:
        seeds = sorted({s for s, _ in by if s // 1000 == list(FAMILIES).index(fam)})
        row = []
        for p in PAVERS:
            done = base = 0
            bad = []
            for s in seeds:
                aq, plain = by.get((s, f"{p}/aq")), by.get((s, f"{p}/"))
                if not aq or aq["outcome"] == "skipped" or not plain or plain["outcome"] != "ok":
                    continue
                base += 1
                if aq["outcome"] == "ok" and list(aq["info"]["counts"]) == ["QUA4"] and not aq["info"]["over"]:
                    done += 1
                else:
                    bad.append(s)
            if base:
                ok = done >= 0.95 * base
                good &= ok
                row.append(f"{p} {done}/{base} ({100.0 * done / base:.1f} %)" + ("" if ok else f" {bad[:6]}"))
        if row:
            print(f"  {fam:18s} " + ", ".join(row))
    return good


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--worker", action="store_true")
    ap.add_argument("--count", type=int, default=30)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--families", default=",".join(FAMILIES))
    ap.add_argument("--calls", default="all", help="comma-separated calls (pave/, grid/free, grid2/aq, tri, ...)")
    ap.add_argument("--time-limit", type=float, default=TIME_LIMIT)
    ap.add_argument("--out", default=None, help="also write every answer as a JSON line here")
    ap.add_argument("--summary", default=None, help="only print the tables of an --out file")
    a = ap.parse_args()
    if a.worker:
        child_pool.serve(run_one)
        return 0
    families = a.families.split(",")
    if a.summary:
        with open(a.summary) as f:
            records = [json.loads(line) for line in f]
        return 0 if summarise(records, families) else 1
    calls = ([f"{p}/{v}" for p in PAVERS for v in VARIANTS] + [REFERENCE]) if a.calls == "all" else a.calls.split(",")
    seeds = [1000 * list(FAMILIES).index(fam) + k for fam in families for k in range(min(a.count, FEW.get(fam, a.count)))]
    records = []
    out = open(a.out, "w") if a.out else None

    def record(seed, call, outcome, kind, text, cpu):
        try:
            info = json.loads(text) if outcome in ("ok", "refused", "invalid", "internal", "skipped") else {}
        except ValueError:
            info = {"text": text}
        rec = {"seed": seed, "call": call, "family": kind, "outcome": outcome, "info": info, "cpu": cpu}
        records.append(rec)
        if out:
            out.write(json.dumps(rec) + "\n")
            out.flush()

    command = [sys.executable, os.path.abspath(__file__), "--worker"]
    child_pool.drive(command, seeds, calls, a.jobs, a.time_limit, record=record)
    if out:
        out.close()
    return 0 if summarise(records, families) else 1


if __name__ == "__main__":
    sys.exit(main())
