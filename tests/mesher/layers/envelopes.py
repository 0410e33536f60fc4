"""Closed envelopes for the boundary-layer mesher: boxes whose faces are
split into n × n quadrangles (or each quadrangle into two triangles), with
outward normals."""
import itertools

from _rororide import Coords, Mesh


def box(size=(1.0, 1.0, 1.0), n=(1, 1, 1), tri=False, origin=(0.0, 0.0, 0.0), coords=None):
    """(coords, envelope) of the box origin + [0, size]; `n` cells per axis."""
    c = coords if coords is not None else Coords(3)
    nodes = {}

    def node(i, j, k):
        key = (i, j, k)
        if key not in nodes:
            nodes[key] = c.add_node([origin[a] + size[a] * key[a] / n[a] for a in range(3)])
        return nodes[key]

    quads = []
    for a in range(3):
        u, v = (a + 1) % 3, (a + 2) % 3
        for side in (0, n[a]):
            for i, j in itertools.product(range(n[u]), range(n[v])):
                corners = []
                for du, dv in ((0, 0), (1, 0), (1, 1), (0, 1)):
                    idx = [0, 0, 0]
                    idx[a], idx[u], idx[v] = side, i + du, j + dv
                    corners.append(node(*idx))
                # u × v points along +a: keep that order on the far side.
                quads.append(corners if side else corners[::-1])
    m = Mesh(c, "TRI3" if tri else "QUA4")
    for q in quads:
        if tri:
            m[0].add_cell([q[0], q[1], q[2]])
            m[0].add_cell([q[0], q[2], q[3]])
        else:
            m[0].add_cell(q)
    return c, m
