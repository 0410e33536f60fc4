"""Editing meshes: weld two blocks, take the skin, pick the nodes of a face
and mirror the whole part.

Two blocks of 2 x 2 x 2 unit HEX8 cubes are generated side by side (a
line extruded twice), each on its own nodes, so the nine nodes of the
plane x = 2 exist twice:

      block A      block B
    x = 0 .. 2   x = 2 .. 4

`merge_nodes` welds the coincident nodes (the tally line reports nine),
`skin` returns the boundary of the welded part as 40 QUA4 facets grouped into
its six flat faces (the plane x = 2 is interior now), `points_on_plane`
picks the nine nodes of the face x = 0 (as nine POI1 points), and
`symmetry_plane` mirrors the part through the plane x = 0: the copy's
cells are re-ordered so that every Jacobian, and so every cell volume,
stays positive.
"""
from _rororide import Coords, FiniteElementSpace, extrude, line, merge_nodes, skin


def hex_block(coords, origin, n=2, h=1.0):
    """n x n x n cubes of side h at `origin`, on nodes of their own: a line
    of n segments extruded into a layer of QUA4, extruded into HEX8."""
    x0, y0, z0 = origin
    a = coords.add_node([x0, y0, z0])
    b = coords.add_node([x0 + n * h, y0, z0])
    return extrude(extrude(line(a, b, n), [0.0, n * h, 0.0], n), [0.0, 0.0, n * h], n)


def signed_volumes(mesh):
    """The volume of every cell, from det(J) with its sign at the Gauss points."""
    volumes = []
    fes = FiniteElementSpace(mesh)
    for s in range(len(mesh)):
        sub = fes[s]
        for cell in range(sub.cell_count()):
            v = 0.0
            for g in range(sub.gauss_count()):
                a = sub.jacobian(cell, g)
                det = (a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6])
                       + a[2] * (a[3] * a[7] - a[4] * a[6]))
                v += det * sub.gauss_weight(g)
            volumes.append(v)
    return volumes


coords = Coords(3)
a = hex_block(coords, (0.0, 0.0, 0.0))
b = hex_block(coords, (2.0, 0.0, 0.0))
print("before welding:", coords.node_count(), "nodes")

part = merge_nodes(a | b, 1e-9)
used = {n.id for s in range(len(part)) for c in range(part[s].cell_count()) for n in part[s][c].nodes()}
print("after welding:", len(used), "nodes used by", part.cell_count(), "cells")
assert len(used) == 45

faces = skin(part)
print("skin:", len(faces), "flat faces", faces.element_types(), "with", faces.cell_counts(), "facets")
assert faces.element_types() == ["QUA4"] * 6 and sum(faces.cell_counts()) == 2 * (8 + 8 + 4)

left = part.points_on_plane([0.0, 0.0, 0.0], [1.0, 0.0, 0.0])
picked = sorted({left[s][c].nodes()[0].id for s in range(len(left)) for c in range(left[s].cell_count())})
print("nodes of the face x = 0:", picked)
assert len(picked) == 9 and all(coords.acquire(i).position()[0] == 0.0 for i in picked)

mirror = part.symmetry_plane([0.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0])
volumes = signed_volumes(mirror)
print("mirrored copy:", mirror.cell_count(), "cells, volumes from", min(volumes), "to", max(volumes))
assert all(abs(v - 1.0) < 1e-12 for v in volumes)
xs = [n.position()[0] for s in range(len(mirror)) for c in range(mirror[s].cell_count()) for n in mirror[s][c].nodes()]
assert min(xs) == -4.0 and max(xs) == 0.0
