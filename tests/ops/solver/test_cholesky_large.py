"""Cholesky of 3-D elasticity large enough (over 10^4 unknowns) for the
fill-reducing ordering of the graph of the nodes' unknown groups, checked
against the LU of the same condensed system: a clamped face (every node
keeps three unknowns) and three symmetry planes (nodes keep one, two or
three, so the groups differ in size)."""
import numpy as np
import pytest

from _rororide import Coords, FiniteElementSpace, dirichlet, elasticity, from_arrays, material_field, poi1_from_nodes
from _rororide import solve_eliminate, stiffness

N = 15  # 16³ nodes, 3 · 16³ = 12288 unknowns before the supports


def cube(n):
    nx = n + 1
    x, y, z = np.meshgrid(*(np.arange(nx, dtype=float),) * 3, indexing="ij")
    points = np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1) / n
    vid = np.arange(nx ** 3).reshape(nx, nx, nx)
    v = [vid[i:i + n, j:j + n, k:k + n].ravel() for i in (0, 1) for j in (0, 1) for k in (0, 1)]
    tets = np.concatenate([np.stack([v[0], v[a], v[b], v[7]], axis=1)
                           for a, b in ((4, 6), (4, 5), (1, 5), (1, 3), (2, 3), (2, 6))])
    return points, tets


def cube_body(n, loads, supports, young):
    """Elasticity on cube(n): `loads(points)` gives the node load
    components ({"f_x": values, ...}), each (variable, axis) of `supports`
    is held at 0 on the face where that coordinate is 0. Returns the
    model, its stiffness, the load field and the nodes in point order."""
    points, tets = cube(n)
    tags = np.arange(1, len(points) + 1, dtype=np.uint64)
    components = loads(points)
    values = np.stack(list(components.values()), axis=1)
    coords = Coords(3)
    meshes, fields, _ = from_arrays(coords, tags, points.ravel().copy(),
                                    [("TET4", (tets.ravel() + 1).astype(np.uint64), ["body"])],
                                    node_fields=[(list(components), tags, values.ravel().copy())])
    body = elasticity(FiniteElementSpace(meshes["body"]), "full_3d")
    nodes = [coords.acquire(i) for i in range(len(points))]
    model = body
    for var, axis in supports:
        held = poi1_from_nodes([nodes[i] for i in np.flatnonzero(points[:, axis] == 0.0)])
        model = model | dirichlet(body, var, held, held.barycenter())
    k = stiffness(model, material_field(model, [("E", young), ("nu", 0.3)]))
    return model, k, fields[0], nodes


# (variable, axis of the plane held at 0) per support.
SUPPORTS = {
    "clamped face": [("u_x", 0), ("u_y", 0), ("u_z", 0)],
    "symmetry planes": [("u_x", 0), ("u_y", 1), ("u_z", 2)],
}


@pytest.mark.parametrize("support", sorted(SUPPORTS))
def test_cholesky_matches_lu_on_a_large_3d_body(support):
    def loads(points):
        far = points[:, 0] == 1.0
        return {"f_x": np.where(far, 1.0, 0.0), "f_z": np.where(far, -0.5 * points[:, 1], 0.0)}

    model, k, f, nodes = cube_body(N, loads, SUPPORTS[support], 200.0)

    by_lu = solve_eliminate(k, model, f, method="lu", cache=False)
    by_cholesky = solve_eliminate(k, model, f, method="cholesky", cache=False)
    for var in ("u_x", "u_y", "u_z"):
        a = np.asarray(by_cholesky.values(nodes, var))
        b = np.asarray(by_lu.values(nodes, var))
        assert np.max(np.abs(b)) > 1e-3
        np.testing.assert_allclose(a, b, rtol=0, atol=1e-9 * np.max(np.abs(b)))
