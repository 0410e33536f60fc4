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


# (variable, axis of the plane held at 0) per support.
SUPPORTS = {
    "clamped face": [("u_x", 0), ("u_y", 0), ("u_z", 0)],
    "symmetry planes": [("u_x", 0), ("u_y", 1), ("u_z", 2)],
}


@pytest.mark.parametrize("support", sorted(SUPPORTS))
def test_cholesky_matches_lu_on_a_large_3d_body(support):
    points, tets = cube(N)
    tags = np.arange(1, len(points) + 1, dtype=np.uint64)
    far = points[:, 0] == 1.0
    loads = np.zeros((len(points), 2))
    loads[far, 0] = 1.0
    loads[far, 1] = -0.5 * points[far, 1]
    coords = Coords(3)
    meshes, fields, _ = from_arrays(coords, tags, points.ravel().copy(),
                                    [("TET4", (tets.ravel() + 1).astype(np.uint64), ["body"])],
                                    node_fields=[(["f_x", "f_z"], tags, loads.ravel().copy())])
    body = elasticity(FiniteElementSpace(meshes["body"]), "full_3d")
    nodes = [coords.acquire(i) for i in range(len(points))]
    model = body
    for var, axis in SUPPORTS[support]:
        held = poi1_from_nodes([nodes[i] for i in np.flatnonzero(points[:, axis] == 0.0)])
        model = model | dirichlet(body, var, held, held.barycenter())
    k = stiffness(model, material_field(model, [("E", 200.0), ("nu", 0.3)]))

    by_lu = solve_eliminate(k, model, fields[0], method="lu", cache=False)
    by_cholesky = solve_eliminate(k, model, fields[0], method="cholesky", cache=False)
    for var in ("u_x", "u_y", "u_z"):
        a = np.asarray(by_cholesky.values(nodes, var))
        b = np.asarray(by_lu.values(nodes, var))
        assert np.max(np.abs(b)) > 1e-3
        np.testing.assert_allclose(a, b, rtol=0, atol=1e-9 * np.max(np.abs(b)))
