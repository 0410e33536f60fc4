"""What pave_volume costs against triangulate_volume on STL-like cylinders:
n rim nodes per cap, each side one pair of tall triangles (height 10,
radius 1), each cap fanned from rim node 0, as an STL exporter writes
them. triangulate_volume refuses these skins (an edge that cannot be
fitted without a node on the surface); pave_volume grows its layers (each
1/0.954 of the asked thickness 0.954, far less where the facets leave no
room), tries the tetrahedral core on each layer's inner surface, one layer
fewer at a time, and ends on the envelope itself. Its refusal should come
within a few times triangulate_volume's.

For each n the processor time of triangulate_volume is taken once, then
pave_volume's for each number of layers (time.process_time, one process,
one call each: these calls take seconds to minutes), with how each call
ended and the ratio of pave_volume's time over triangulate_volume's.

Run by hand (never in CI), pinned to one processor:
    taskset -c 0 .venv/bin/python bench/pave_volume_stl_refusal.py [n,n,... [layers,layers,...]]
Defaults: n = 100,266,500,1000 and layers = 1,2,3.
"""
import contextlib
import math
import os
import sys

import _rororide as r
from timing import mesher_call, processor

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


def one_call(call, points, facets):
    """(processor seconds, how the call ended) on a fresh envelope."""
    env = envelope(points, facets)
    with quiet_stderr():
        t, m, refusal = mesher_call(lambda: call(env))
    if m is None:
        return t, "refused: " + refusal[refusal.find(":") + 2:][:70]
    return t, "meshed " + "+".join(f"{len(s)} {s.element_type}" for s in m)


def main():
    sizes = [int(x) for x in sys.argv[1].split(",")] if len(sys.argv) > 1 else [100, 266, 500, 1000]
    layer_counts = [int(x) for x in sys.argv[2].split(",")] if len(sys.argv) > 2 else [1, 2, 3]
    print(f"processor: {processor()}; peer: triangulate_volume on the same envelope")
    print(f"processor time of one call each; load average {os.getloadavg()[0]:.1f}")
    print(f"{'n':>5} {'layers':>6} {'triangulate s':>13} {'pave s':>8} {'ratio':>6}  pave_volume ended")
    worst = (0.0, "")
    for n in sizes:
        points, facets = stl_cylinder(n)
        tet, tet_end = one_call(r.triangulate_volume, points, facets)
        print(f"{n:5} {'-':>6} {tet:13.2f} {'':>8} {'':>6}  (triangulate_volume: {tet_end})", flush=True)
        for layers in layer_counts:
            pave, end = one_call(lambda e: r.pave_volume(e, layers=layers, thickness=THICKNESS), points, facets)
            ratio = pave / tet if tet > 0 else float("inf")
            if ratio > worst[0]:
                worst = (ratio, f"n={n} layers={layers}")
            print(f"{n:5} {layers:6} {tet:13.2f} {pave:8.2f} {ratio:6.2f}  {end}", flush=True)
    print(f"largest ratio: {worst[0]:.2f} ({worst[1]})")


if __name__ == "__main__":
    main()
