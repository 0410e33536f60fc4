"""What pave_volume costs against triangulate_volume on STL-like cylinders:
n rim nodes per cap, each side one pair of tall triangles (height 10,
radius 1), each cap fanned from rim node 0, as an STL exporter writes
them. triangulate_volume refuses these skins (an edge that cannot be
fitted without a node on the surface); pave_volume grows its layers (each
1/0.954 of the asked thickness 0.954, far less where the facets leave no
room), tries the tetrahedral core on each layer's inner surface, one layer
fewer at a time, and ends on the envelope itself. Its refusal should come
within a few times triangulate_volume's.

For each n the processor time of triangulate_volume is taken, then
pave_volume's for each number of layers: min and median of --runs calls
(at least 3), each on a fresh envelope built inside the timing, with the
memory a call adds, how each call ended and the ratio of pave_volume's
time over triangulate_volume's (the minima).

Run by hand (never in CI); the process pins itself to one processor (the
first of the affinity mask, or --cpu N) before the module loads:
    .venv/bin/python bench/pave_volume_stl_refusal.py [--cpu N] [--runs R] [n,n,... [layers,layers,...]]
Defaults: n = 100,266,500,1000 and layers = 1,2,3.
"""
import contextlib
import math
import os

import measure_extra
import timing

_CPU = measure_extra.pin_from_argv()  # before the module loads: its pool sizes itself from the mask

import _rororide as r  # noqa: E402

HEIGHT = 10.0
THICKNESS = 0.954


def stl_cylinder(n):
    """(points, facets) of the cylinder skin, facets outward."""
    ring = [(math.cos(2 * math.pi * k / n), math.sin(2 * math.pi * k / n)) for k in range(n)]
    points = [[x, y, 0.0] for x, y in ring] + [[x, y, HEIGHT] for x, y in ring]
    facets = []
    for i in range(n):
        j = (i + 1) % n
        facets += [[i, j, n + j], [i, n + j, n + i]]
    for i in range(1, n - 1):
        facets += [[0, i + 1, i], [n, n + i, n + i + 1]]
    return points, facets


def envelope(points, facets):
    c = r.Coords(3)
    ids = [c.add_node(p) for p in points]
    m = r.Mesh(c, "TRI3")
    for f in facets:
        m[0].add_cell([ids[i] for i in f])
    return m


@contextlib.contextmanager
def quiet_stderr():
    """The meshers' warnings (layers taken back) go to file descriptor 2;
    they are many here and say nothing the last column does not."""
    saved = os.dup(2)
    with open(os.devnull, "w") as null:
        os.dup2(null.fileno(), 2)
        try:
            yield
        finally:
            os.dup2(saved, 2)
            os.close(saved)


def one_call(call, points, facets, runs):
    """(Stats, how the last call ended) of `runs` calls, each on a fresh
    envelope."""
    with quiet_stderr():
        st = measure_extra.measure_mesher(lambda: call(envelope(points, facets)), runs)
    m = st.result
    if isinstance(m, str):
        return st, "refused: " + m[m.find(":") + 2:][:70]
    return st, "meshed " + "+".join(f"{len(s)} {s.element_type}" for s in m)


def main():
    args, runs = measure_extra.argv_and_runs()
    sizes = [int(x) for x in args[0].split(",")] if args else [100, 266, 500, 1000]
    layer_counts = [int(x) for x in args[1].split(",")] if len(args) > 1 else [1, 2, 3]
    print(timing.machine() + "triangulate_volume on the same envelope")
    print(f"pinned to processor {_CPU}; processor time min/median of {runs} calls each; {timing.load_line()}",
          flush=True)
    print(f"{'n':>5} {'layers':>6} {'triangulate s':>13} {'pave s':>13} {'+MiB':>5} {'ratio':>6}  pave_volume ended")
    worst = (0.0, "")
    for n in sizes:
        points, facets = stl_cylinder(n)
        st_tet, tet_end = one_call(r.triangulate_volume, points, facets, runs)
        tet = st_tet.cpu_min
        print(f"{n:5} {'-':>6} {tet:6.2f}/{st_tet.cpu_median:<6.2f} {'':>13} {st_tet.rise / 2**20:5.0f} {'':>6}  "
              f"(triangulate_volume: {tet_end})", flush=True)
        for layers in layer_counts:
            st, end = one_call(lambda e: r.pave_volume(e, layers=layers, thickness=THICKNESS), points, facets, runs)
            pave = st.cpu_min
            ratio = pave / tet if tet > 0 else float("inf")
            if ratio > worst[0]:
                worst = (ratio, f"n={n} layers={layers}")
            print(f"{n:5} {layers:6} {tet:13.2f} {pave:6.2f}/{st.cpu_median:<6.2f} {st.rise / 2**20:5.0f} {ratio:6.2f}  "
                  f"{end}", flush=True)
    print(f"largest ratio: {worst[0]:.2f} ({worst[1]}); at the end: {timing.load_line()}")


if __name__ == "__main__":
    main()
