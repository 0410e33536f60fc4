"""Field arithmetic, masks and folds against numpy on the same values.

Run by hand (not in CI):

    python3 bench/fields_numpy.py [--sizes 1000000 10000000] [--runs 9]
                                  [--cpp PATH_TO_fields_bench]

A node field with components x, y, z holds uniform values in [-2, 2) (the
size is the number of values, rows = size / 3 rounded up); numpy holds the
same values in an (rows, 3) float64 array. Each operation is timed from
Python as a user calls it, in a fresh process per (thread setting, size),
pinned before the module or numpy loads (OpenMP/BLAS pools held to as
many threads):

  - "1 thread": pinned to one processor (the idlest when the child
    starts), so the field core's pool has one thread (like `taskset -c 0`);
  - "all threads": pinned to every processor the parent may use.

numpy runs these operations on one thread in both settings. The calls of
the two sides take turns. Each line gives processor time (min / median of
the runs), wall time (min / median) on every thread, the memory each call
adds (the rise of the resident peak) and the ratios ours / numpy of
processor time (min / median; wall time for the threaded runs; below 1:
the field core is faster). Every result is compared with numpy's, value
for value, before it is timed.

The comparison peers produce what the field produces: a float64 array of
1.0 and 0.0 (`(a > x).astype(float)`); the time of numpy's bare boolean
comparison is printed beside it for reference.

With --cpp, the C++ benchmark of the field core (bench/fields_bench.cpp,
built with -DRORORIDE_BENCH=ON) is also run on the same sizes.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

import measure_extra
import timing

measure_extra.pin_child()  # in a child: pinned before the module or numpy loads

import numpy as np  # noqa: E402

COMPONENTS = ["x", "y", "z"]


def rows_for(size):
    return -(-size // len(COMPONENTS))


def values_for(size):
    rng = np.random.default_rng(size)
    return rng.uniform(-2.0, 2.0, size=(rows_for(size), 3)), rng.uniform(-2.0, 2.0, size=(rows_for(size), 3))


def make_archive(size, path):
    """Builds the fields a and b of `size` values and saves them to `path`
    (built once: setting ten million values from Python takes a while)."""
    from _rororide import Coords, NodeField, from_live_nodes, save

    a_np, b_np = values_for(size)
    coords = Coords(1)
    nodes = [coords.add_node([float(i)]) for i in range(a_np.shape[0])]
    mesh = from_live_nodes(coords)
    fields = {}
    for name, arr in (("a", a_np), ("b", b_np)):
        f = NodeField(mesh, COMPONENTS)
        z = f[0]
        put = z.set
        for i, row in enumerate(arr.tolist()):
            put(i, 0, row[0])
            put(i, 1, row[1])
            put(i, 2, row[2])
        fields[name] = f
    save(path, fields)
    del nodes


def field_array(f, rows):
    """The values of a one-zone node field as an (rows, nc) array, read
    through the zone's accessor (slow; used for the check only)."""
    z = f[0]
    nc = z.component_count()
    g = z.get
    return np.array([[g(i, c) for c in range(nc)] for i in range(rows)])


def child(args):
    from _rororide import load

    size = args.child
    a_np, b_np = values_for(size)
    rows = a_np.shape[0]
    d = load(args.archive)
    a, b = d["a"], d["b"]
    x = 0.5
    ops = [
        ("a + b", lambda: a + b, lambda: a_np + b_np, None),
        ("a - b", lambda: a - b, lambda: a_np - b_np, None),
        ("a > 0.5", lambda: a > x, lambda: (a_np > x).astype(np.float64), lambda: a_np > x),
        ("a <= 0.5", lambda: a <= x, lambda: (a_np <= x).astype(np.float64), lambda: a_np <= x),
        ("a.max()", lambda: a.max(), lambda: a_np.max(), None),
        ("a.min()", lambda: a.min(), lambda: a_np.min(), None),
        ('a.max("y")', lambda: a.max("y"), lambda: a_np[:, 1].max(), None),
    ]
    # Correctness first: every value equal to numpy's (a sample of rows for
    # the array results, the whole value for the folds).
    sample = np.unique(np.linspace(0, rows - 1, 2000).astype(np.int64))
    for name, ours, peer, _ in ops:
        r, p = ours(), peer()
        if isinstance(r, float):
            ok = r == p
        else:
            z = r[0]
            got = np.array([[z.get(int(i), c) for c in range(3)] for i in sample])
            ok = np.array_equal(got, p[sample])
        if not ok:
            sys.exit(f"{name}: result differs from numpy's")
    # The runs of both sides alternate, so that a burst of load on the
    # machine falls on both rather than on one.
    result = {"threads": len(os.sched_getaffinity(0)), "cpus": sorted(os.sched_getaffinity(0)), "ops": {}}
    for name, ours, peer, bare in ops:
        sides = [("ours", ours), ("numpy", peer)] + ([("bare", bare)] if bare else [])
        stats = measure_extra.interleaved([(None, fn) for _, fn in sides], args.runs)
        result["ops"][name] = {side: st.as_dict() for (side, _), st in zip(sides, stats)}
        result["ops"][name].setdefault("bare", None)
    print(json.dumps(result))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", type=int, nargs="+", default=[1_000_000, 10_000_000])
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--cpp", help="path to the fields_bench executable")
    parser.add_argument("--child", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--archive", help=argparse.SUPPRESS)
    parser.add_argument("--cpus", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args)
        return

    print(timing.machine("numpy") + " (numpy on one thread for these operations)")
    print(timing.load_line(), flush=True)
    with tempfile.TemporaryDirectory() as tmp:
        for size in args.sizes:
            path = os.path.join(tmp, f"fields_{size}.ror")
            make_archive(size, path)
            for cpus in (measure_extra.idlest(1), sorted(os.sched_getaffinity(0))):
                res = measure_extra.run_child(__file__, ["--child", str(size), "--archive", path,
                                                         "--runs", str(args.runs)], cpus)
                threaded = res["threads"] > 1
                print(f"== {size} values ({rows_for(size)} rows × 3), ours on {res['threads']} thread(s) (processors "
                      f"{','.join(map(str, res['cpus']))}), numpy on 1; min / median of {args.runs}, ms; "
                      f"{timing.load_line()}")
                for name, t in res["ops"].items():
                    o, p = timing.Stats.from_dict(t["ours"]), timing.Stats.from_dict(t["numpy"])
                    line = (f"   {name:11s} ours cpu {o.cpu_min * 1e3:8.3f} / {o.cpu_median * 1e3:8.3f} wall "
                            f"{o.wall_min * 1e3:8.3f} / {o.wall_median * 1e3:8.3f} +{o.rise / 2**20:.0f} MiB   numpy cpu "
                            f"{p.cpu_min * 1e3:8.3f} / {p.cpu_median * 1e3:8.3f} +{p.rise / 2**20:.0f} MiB   "
                            f"ratio cpu {o.cpu_min / p.cpu_min:5.2f} / {o.cpu_median / p.cpu_median:5.2f}")
                    if threaded:
                        line += f", wall {o.wall_min / p.wall_min:5.2f} / {o.wall_median / p.wall_median:5.2f}"
                    if t["bare"]:
                        b = timing.Stats.from_dict(t["bare"])
                        line += f"   (bool-only numpy cpu {b.cpu_min * 1e3:.3f}: {o.cpu_min / b.cpu_min:.2f})"
                    print(line, flush=True)
    if args.cpp:
        for size in args.sizes:
            out = subprocess.run([args.cpp, str(rows_for(size))], check=True, capture_output=True, text=True).stdout
            print(f"== C++ field core, {size} values, all threads:")
            print("   " + out.strip().replace("\n", "\n   "))


if __name__ == "__main__":
    main()
