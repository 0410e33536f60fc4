"""Field arithmetic, masks and folds against numpy on the same values.

Run by hand (not in CI):

    python3 bench/fields_numpy.py [--sizes 1000000 10000000] [--runs 9]
                                  [--cpp PATH_TO_fields_bench]

A node field with components x, y, z holds uniform values in [-2, 2) (the
size is the number of values, rows = size / 3 rounded up); numpy holds the
same values in an (rows, 3) float64 array. Each operation is timed from
Python as a user calls it, in a fresh process per (thread setting, size):

  - "1 thread": the process is pinned to one core before the module is
    loaded, so the field core's pool has one thread (like `taskset -c 0`);
  - "all threads": the process may use every core the machine gives it.

numpy runs these operations on one thread in both settings. The runs of
the two sides alternate. Each line gives the best and the median of the
runs for both sides and the ratios ours / numpy (below 1: the field core is
faster). Every result is compared
with numpy's, value for value, before it is timed.

The comparison peers produce what the field produces: a float64 array of
1.0 and 0.0 (`(a > x).astype(float)`); the time of numpy's bare boolean
comparison is printed beside it for reference.

With --cpp, the C++ benchmark of the field core (bench/fields_bench.cpp,
built with -DRORORIDE_BENCH=ON) is also run on the same sizes.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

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


def timings(fn, runs):
    out = []
    for _ in range(runs):
        t0 = time.perf_counter()
        r = fn()
        out.append(time.perf_counter() - t0)
        del r
    return min(out), statistics.median(out)


def field_array(f, rows):
    """The values of a one-zone node field as an (rows, nc) array, read
    through the zone's accessor (slow; used for the check only)."""
    z = f[0]
    nc = z.component_count()
    g = z.get
    return np.array([[g(i, c) for c in range(nc)] for i in range(rows)])


def child(args):
    if args.one_thread:
        os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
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
    result = {"threads": len(os.sched_getaffinity(0)), "ops": {}}
    for name, ours, peer, bare in ops:
        sides = {"ours": [], "numpy": [], "bare": []}
        for _ in range(args.runs):
            for side, fn in (("ours", ours), ("numpy", peer), ("bare", bare)):
                if fn:
                    sides[side].append(timings(fn, 1)[0])
        result["ops"][name] = {side: (min(t), statistics.median(t)) if t else None for side, t in sides.items()}
    print(json.dumps(result))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", type=int, nargs="+", default=[1_000_000, 10_000_000])
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--cpp", help="path to the fields_bench executable")
    parser.add_argument("--child", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--archive", help=argparse.SUPPRESS)
    parser.add_argument("--one-thread", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args)
        return

    print(f"numpy {np.__version__} (one thread for these operations); {os.cpu_count()} cores, "
          f"load average {os.getloadavg()[0]:.1f}")
    with tempfile.TemporaryDirectory() as tmp:
        for size in args.sizes:
            path = os.path.join(tmp, f"fields_{size}.ror")
            make_archive(size, path)
            for one in (True, False):
                cmd = [sys.executable, __file__, "--child", str(size), "--archive", path, "--runs", str(args.runs)]
                if one:
                    cmd.append("--one-thread")
                res = json.loads(subprocess.run(cmd, check=True, capture_output=True, text=True).stdout)
                print(f"== {size} values ({rows_for(size)} rows × 3), ours on {res['threads']} thread(s), "
                      f"numpy on 1; best / median of {args.runs}, ms")
                for name, t in res["ops"].items():
                    o, p = t["ours"], t["numpy"]
                    line = (f"   {name:11s} ours {o[0] * 1e3:8.3f} / {o[1] * 1e3:8.3f}   numpy {p[0] * 1e3:8.3f} / "
                            f"{p[1] * 1e3:8.3f}   ratio {o[0] / p[0]:5.2f} / {o[1] / p[1]:5.2f}")
                    if t["bare"]:
                        line += f"   (bool-only numpy {t['bare'][0] * 1e3:.3f}: {o[0] / t['bare'][0]:.2f})"
                    print(line, flush=True)
    if args.cpp:
        for size in args.sizes:
            out = subprocess.run([args.cpp, str(rows_for(size))], check=True, capture_output=True, text=True).stdout
            print(f"== C++ field core, {size} values, all threads:")
            print("   " + out.strip().replace("\n", "\n   "))


if __name__ == "__main__":
    main()
