"""triangulate_surface on finely discretised contours: a circle of radius
10 with 4,000 to 64,000 contour points, meshed with size=1, so that the
interior stays coarse and the contour's insertion and recovery dominate.
The time per contour point should stay flat as the contour grows.

Timed: the meshing call alone, best of three runs. Run by hand (never in
CI), pinned to one core:
    taskset -c 0 .venv/bin/python bench/triangulate_fine_contour.py
"""
import math
import time

import _rororide as r

REPEAT = 3


def circle_contour(n):
    c = r.Coords(2)
    nodes = [c.add_node([10 * math.cos(2 * math.pi * k / n), 10 * math.sin(2 * math.pi * k / n)]) for k in range(n)]
    m = r.Mesh(c, "SEG2")
    for i in range(n):
        m[0].add_cell([nodes[i], nodes[(i + 1) % n]])
    return m


def main():
    print("contour_points  time[s]  us_per_point  triangles")
    for n in (4000, 16000, 64000):
        contour = circle_contour(n)
        best = math.inf
        for _ in range(REPEAT):
            t = time.perf_counter()
            mesh = r.triangulate_surface(contour, "TRI3", size=1.0)
            best = min(best, time.perf_counter() - t)
        print(f"{n:14d} {best:8.3f} {1e6 * best / n:13.2f} {mesh.cell_count():10d}", flush=True)


if __name__ == "__main__":
    main()
