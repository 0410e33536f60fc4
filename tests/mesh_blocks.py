"""Blocks of cells of every element type, built by hand for the mesh-editing
tests and benchmarks: each cell is an affine image x = A·ξ + b of its
reference cell with det(A) > 0, so every Jacobian is positive, and nodes
at the same position are shared."""
import itertools

import numpy as np

from _rororide import FiniteElementSpace, Mesh
from test_subfespace import QUADRATIC, REF_NODES

TYPES_2D = ["TRI3", "QUA4", "TRI6", "QUA8", "QUA9"]
TYPES_3D = ["TET4", "PENTA6", "PYRA5", "HEX8", "TET10", "PENTA15", "HEX20", "HEX27"]


def _det(a):
    return float(np.linalg.det(np.asarray(a, dtype=float)))


def _positive(columns, swap):
    """The matrix of the columns, with two of them swapped when its
    determinant is negative (the same cell, the other way round)."""
    a = np.array(columns, dtype=float).T
    if _det(a) < 0:
        i, j = swap
        a[:, [i, j]] = a[:, [j, i]]
    return a


def _pieces(etype, lo, h):
    """(A, b) of the cells of `etype` that fill the square or cube of side h
    at `lo`, conforming from one square or cube to the next."""
    lo = np.asarray(lo, dtype=float)
    d = len(lo)
    e = np.eye(d) * h
    base = etype.rstrip("0123456789")
    if base in ("QUA", "HEX"):
        return [(np.eye(d) * h / 2, lo + h / 2)]
    if base == "TRI":
        # Two triangles split by the diagonal (0, 0)-(1, 1).
        return [(_positive([e[0], e[0] + e[1]], (0, 1)), lo), (_positive([e[0] + e[1], e[1]], (0, 1)), lo)]
    if base == "TET":
        # Six tetrahedra around the main diagonal: one per order of the axes.
        out = []
        for p in itertools.permutations(range(3)):
            v1 = e[p[0]]
            v2 = v1 + e[p[1]]
            v3 = v2 + e[p[2]]
            out.append((_positive([v1, v2, v3], (0, 1)), lo))
        return out
    if base == "PENTA":
        # Two prisms over the triangles of the bottom face.
        return [(_positive([e[0], e[0] + e[1], e[2]], (0, 1)), lo), (_positive([e[0] + e[1], e[1], e[2]], (0, 1)), lo)]
    if base == "PYRA":
        # Six pyramids, one per face, apex at the centre of the cube.
        c = lo + h / 2
        out = []
        for axis in range(3):
            for side in (0, 1):
                fc = c.copy()
                fc[axis] = lo[axis] + side * h
                u, w = [e[k] / 2 for k in range(3) if k != axis]
                out.append((_positive([u, w, c - fc], (0, 1)), fc))
        return out
    raise ValueError(etype)


def block(coords, etype, n=(2, 2, 2), h=1.0, origin=(0.0, 0.0, 0.0), mesh=None):
    """A structured block of n[0] x n[1] (x n[2]) squares or cubes of side
    h, each filled with cells of `etype`, in one new sub-mesh (appended to
    `mesh` when given). Returns the mesh."""
    d = coords.dim
    ref = np.array(REF_NODES[etype], dtype=float)
    nodes = {}

    def node(x):
        key = tuple(np.round(x, 9))
        if key not in nodes:
            nodes[key] = coords.add_node([float(v) for v in x])
        return nodes[key]

    out = Mesh(coords, etype)
    sub = out[0]
    for idx in itertools.product(*[range(k) for k in n[:d]]):
        lo = np.asarray(origin[:d], dtype=float) + h * np.asarray(idx, dtype=float)
        for a, b in _pieces(etype, lo, h):
            sub.add_cell([node(a @ xi + b) for xi in ref])
    return out if mesh is None else mesh | out


def space(mesh):
    etypes = set(mesh.element_types())
    interp = "LAGRANGE2" if etypes & QUADRATIC else None
    return FiniteElementSpace(mesh, interp)


def jacobian_determinants(mesh):
    """The signed det(J) at every Gauss point of every cell of a mesh whose
    cells have the registry's dimension."""
    fes = space(mesh)
    out = []
    for i in range(len(mesh)):
        s = fes[i]
        d = s.space_dim
        for c in range(s.cell_count()):
            for g in range(s.gauss_count()):
                out.append(_det(np.array(s.jacobian(c, g)).reshape(d, d)))
    return np.array(out)


def positions(mesh):
    """The position of every node occurrence, cell by cell, per sub-mesh."""
    out = []
    for i in range(len(mesh)):
        sub = mesh[i]
        out.append(np.array([[n.position() for n in sub[c].nodes()] for c in range(sub.cell_count())]))
    return out


def node_ids(mesh):
    """The node ids of every sub-mesh, one row per cell."""
    out = []
    for i in range(len(mesh)):
        sub = mesh[i]
        out.append([[n.id for n in sub[c].nodes()] for c in range(sub.cell_count())])
    return out
