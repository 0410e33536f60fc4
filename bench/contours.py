"""Point loops of planar domains shared by the surface mesher benchmarks:
outer loops counter-clockwise, holes clockwise, points about h apart."""
import math


def polyline(corners, h):
    """The closed polygon through `corners`, each side cut into pieces of
    about h."""
    pts = []
    for i, a in enumerate(corners):
        b = corners[(i + 1) % len(corners)]
        n = max(1, round(math.dist(a, b) / h))
        pts += [(a[0] + (b[0] - a[0]) * k / n, a[1] + (b[1] - a[1]) * k / n) for k in range(n)]
    return pts


def circle(cx, cy, rad, h, cw=False, even=False):
    """A circle of about 2πr/h points (at least 8); `even` rounds the count
    to an even number, which an all-quadrilateral mesh of the disc needs."""
    n = max(8, 2 * round(math.pi * rad / h) if even else round(2 * math.pi * rad / h))
    pts = [(cx + rad * math.cos(2 * math.pi * k / n), cy + rad * math.sin(2 * math.pi * k / n)) for k in range(n)]
    return pts[::-1] if cw else pts


def gear_outline(h, teeth=16, r_root=8.0, r_tip=10.0):
    """The gear of examples/gear_meshing.py: lands on two radii joined by
    radial flanks."""
    pts = []
    step = 2 * math.pi / teeth
    for k in range(teeth):
        for rad, a0, a1 in ((r_root, k * step, (k + 0.5) * step), (r_tip, (k + 0.5) * step, (k + 1) * step)):
            n = max(2, round(rad * (a1 - a0) / h))
            pts += [(rad * math.cos(a0 + (a1 - a0) * m / n), rad * math.sin(a0 + (a1 - a0) * m / n)) for m in range(n)]
            other = r_tip if rad == r_root else r_root
            nf = max(1, round((r_tip - r_root) / h))
            pts += [((rad + (other - rad) * m / nf) * math.cos(a1), (rad + (other - rad) * m / nf) * math.sin(a1))
                    for m in range(nf)]
    return pts


def contour_mesh(r, loops):
    """The closed SEG2 loops through `loops` (lists of points) on a fresh
    2-D `Coords` of the module `r`, as one mesh."""
    c = r.Coords(2)
    contour = None
    for pts in loops:
        nodes = [c.add_node(list(p)) for p in pts]
        m = r.Mesh(c, "SEG2")
        for i in range(len(nodes)):
            m[0].add_cell([nodes[i], nodes[(i + 1) % len(nodes)]])
        contour = m if contour is None else contour | m
    return contour
