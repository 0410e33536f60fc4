"""triangulate_volume with allow_surface_nodes on STL-like cylinders (each
side one pair of tall triangles, caps fanned from one rim node), next to
the same envelope meshed without allow_surface_nodes and by pave_volume.

Inputs: the volume fuzz harness's envelopes for the given seeds (default
105 and 136, both STL-like cylinders called with allow_surface_nodes;
tests/fuzz/volume_meshers.py makes them). Each call runs in this process
and its processor time (time.process_time) is printed with how it ended;
the ratio is the allow_surface_nodes call over the plain one. Every call
must answer, with a mesh or a refusal, well within a minute.

Run by hand (never in CI), pinned to one processor:
    taskset -c 0 .venv/bin/python bench/stl_cylinder_surface_nodes.py [seed ...]
"""
import math
import os
import sys

import _rororide as r

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fuzz"))
from volume_meshers import make_input  # noqa: E402
from pave_volume_stl_refusal import envelope  # noqa: E402  (the skin as a TRI3 mesh)
from timing import mesher_call  # noqa: E402


def timed(call, points, facets):
    """(processor seconds, how it ended) of one call on a fresh envelope,
    built outside the timing."""
    env = envelope(points, facets)
    t, m, refusal = mesher_call(lambda: call(env))
    return t, ("refused: " + refusal[:90] if m is None else f"meshed, {sum(1 for s in m for _ in s)} cells")


def main(seeds):
    for seed in seeds:
        kind, points, facets, kwargs = make_input(seed, "tet")
        n = len(points) // 2
        cx = sum(p[0] for p in points[:n]) / n
        cy = sum(p[1] for p in points[:n]) / n
        radius = math.hypot(points[0][0] - cx, points[0][1] - cy)
        plain = {k: v for k, v in kwargs.items() if k != "allow_surface_nodes"}
        print(f"seed {seed}: {kind}, {n} rim nodes, radius {radius:.4g}, height {points[n][2] - points[0][2]:.4g}, "
              f"{kwargs}")
        t_surf, res = timed(lambda e: r.triangulate_volume(e, **kwargs), points, facets)
        print(f"  triangulate_volume {kwargs}: {t_surf:.1f} s; {res}")
        t_plain, res = timed(lambda e: r.triangulate_volume(e, **plain), points, facets)
        print(f"  triangulate_volume {plain}: {t_plain:.1f} s; {res}")
        t_pave, res = timed(lambda e: r.pave_volume(e, layers=2, thickness=0.3 * radius), points, facets)
        print(f"  pave_volume layers=2: {t_pave:.1f} s; {res}")
        print(f"  ratio allow_surface_nodes / plain: {t_surf / max(t_plain, 1e-3):.1f}")


if __name__ == "__main__":
    main([int(a) for a in sys.argv[1:]] or [105, 136])
