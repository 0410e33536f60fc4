"""Thick shells whose facets lie in several sub-meshes, or are wound both
ways, on a thick doubly curved panel (z = x·y + x²/2 on [-1/2, 1/2]²,
h = 0.2, 8 × 8 cells; not ruled along x, so the corner normals of
quadrangles differ from cell to cell too).

The thick facets tie each corner's rotation to a nodal director, the mean
normal of the facets around the node. A director that saw only the facets
of its own sub-mesh differed on the two sides of a seam between
sub-meshes: a mixed QUA4 + TRI3 mesh (always two sub-meshes) stayed
0.14-0.38 % off the single-type answer at 64 × 64, and every other column
of cells in a second sub-mesh 4.2-4.7 %, neither shrinking under
refinement. Here the same cells, split or wound differently, must give the
same stiffness, strains and internal forces as the plain mesh."""
import numpy as np
import pytest

from _rororide import (Coords, FiniteElementSpace, Mesh, NodeField, integrate_behavior, internal_forces,
                       material_field, poi1_from_nodes, shell, shell_deformation, stiffness)
from shell_cases import cells_of

PRIMALS = ["u_x", "u_y", "u_z", "r_x", "r_y", "r_z"]
DUALS = ["f_x", "f_y", "f_z", "m_x", "m_y", "m_z"]
SECTION = [("E", 200.0), ("nu", 0.3), ("h", 0.2)]
N = 8


def hypar_cells(kind):
    """Cells of the N × N hyperbolic paraboloid: (element, node indices,
    column i, row j). "TRI3" cuts each square with alternating diagonals;
    "mixed" cuts every third square into two triangles and keeps the
    others whole."""
    out = []
    for j in range(N):
        for i in range(N):
            a, b, c, d = j * (N + 1) + i, j * (N + 1) + i + 1, (j + 1) * (N + 1) + i + 1, (j + 1) * (N + 1) + i
            if kind == "QUA4" or (kind == "mixed" and (i + 2 * j) % 3 != 0):
                out.append(("QUA4", (a, b, c, d), i, j))
            else:
                pair = [(a, b, c), (a, c, d)] if (i + j) % 2 == 0 else [(a, b, d), (b, c, d)]
                out += [("TRI3", t, i, j) for t in pair]
    return out


# How the cells are handed to the shells: `part` picks the sub-mesh of a
# cell (its element type always does), `reverse` whether it is wound the
# other way; "one space" puts the sub-meshes in one mesh (one
# FiniteElementSpace), otherwise each gets its own space and its own shell
# model, the models united with `|`.
SPLITS = {
    "columns": dict(part=lambda k, i, j: i % 2, reverse=lambda k, i, j: False, one_space=False),
    "halves": dict(part=lambda k, i, j: int(i >= N // 2), reverse=lambda k, i, j: False, one_space=True),
    "reversed cells in a second sub-mesh": dict(part=lambda k, i, j: k % 2, reverse=lambda k, i, j: k % 2 == 1,
                                                one_space=True),
}


def build(kind, split=None):
    g = np.linspace(-0.5, 0.5, N + 1)
    x, y = np.tile(g, N + 1), np.repeat(g, N + 1)
    coords = Coords(3)
    nodes = [coords.add_node([float(a), float(b), float(a * b + a * a / 2)]) for a, b in zip(x, y)]
    groups = {}
    for k, (element, cell, i, j) in enumerate(hypar_cells(kind)):
        part = split["part"](k, i, j) if split else 0
        cell = cell[::-1] if split and split["reverse"](k, i, j) else cell
        groups.setdefault((element, part), []).append(cell)
    meshes = []
    for (element, _), cells in sorted(groups.items()):
        mesh = Mesh(coords, element)
        for cell in cells:
            mesh[0].add_cell([nodes[c] for c in cell])
        meshes.append(mesh)
    if split and split["one_space"]:
        whole = meshes[0]
        for mesh in meshes[1:]:
            whole = whole | mesh
        spaces = [FiniteElementSpace(whole)]
    else:
        spaces = [FiniteElementSpace(mesh) for mesh in meshes]
    model = shell(spaces[0], "thick")
    for space in spaces[1:]:
        model = model | shell(space, "thick")
    return model, spaces, nodes, material_field(model, SECTION)


def product(k, nodes, values):
    """K·v over (node id, dual) for node-major values v over PRIMALS."""
    cols = {d: i for i, d in enumerate(k.col_dofs())}
    v = np.zeros(len(cols))
    for node, row in zip(nodes, values):
        for name, value in zip(PRIMALS, row):
            v[cols[(node.id, name)]] = value
    kv = np.array(k.dense()).reshape(k.n_rows(), k.n_cols()) @ v
    return {d: kv[i] for i, d in enumerate(k.row_dofs())}


def field(nodes, values):
    f = NodeField(poi1_from_nodes(nodes), PRIMALS)
    for node, row in zip(nodes, values):
        for name, value in zip(PRIMALS, row):
            f[0].set_value(node, name, float(value))
    return f


# A smooth displacement and rotation field with every component non-zero
# (a random one would be dominated by the drilling and shear terms).
def smooth_values(nodes):
    a = np.random.default_rng(11).normal(size=(6, 4))
    g = np.linspace(-0.5, 0.5, N + 1)
    x, y = np.tile(g, N + 1), np.repeat(g, N + 1)
    assert len(nodes) == len(x)
    return np.column_stack([x, y, x * y, x * x - y * y]) @ a.T


@pytest.mark.parametrize("kind", ["TRI3", "QUA4", "mixed"])
@pytest.mark.parametrize("split", SPLITS)
def test_split_and_reversed_cells_give_the_stiffness_of_the_plain_mesh(kind, split):
    model, _, nodes, mat = build(kind)
    values = smooth_values(nodes)
    plain = product(stiffness(model, mat), nodes, values)
    model, _, nodes, mat = build(kind, SPLITS[split])
    other = product(stiffness(model, mat), nodes, values)
    scale = max(abs(v) for v in plain.values())
    assert set(other) == set(plain)
    assert max(abs(other[d] - plain[d]) for d in plain) <= 1e-10 * scale


@pytest.mark.parametrize("kind", ["TRI3", "mixed"])
@pytest.mark.parametrize("split", ["halves", "reversed cells in a second sub-mesh"])
def test_strains_and_internal_forces_of_a_split_mesh_are_the_plain_stiffness_times_u(kind, split):
    # shell_deformation → integrate_behavior → internal_forces on the split
    # mesh (one space of several sub-meshes) must be the plain mesh's K·u:
    # the strains and the internal forces tie the rotations to the same
    # directors as the stiffness.
    model, _, nodes, mat = build(kind)
    values = smooth_values(nodes)
    ku = product(stiffness(model, mat), nodes, values)
    model, spaces, nodes, mat = build(kind, SPLITS[split])
    (space,) = spaces
    u = field(nodes, values)
    state = integrate_behavior(model, shell_deformation(u, space, "thick", mat), mat)
    fi = internal_forces(model, state, u, mat)
    scale = max(abs(v) for v in ku.values())
    worst = max(abs(fi.values([node], name)[0] - ku[(node.id, name)]) for node in nodes for name in DUALS)
    assert worst <= 1e-10 * scale


def zone_values(zone, names):
    """(cells, points, len(names)) values of one zone."""
    return np.array([[[zone.value(c, g, n) for n in names] for g in range(zone.gauss_count())]
                     for c in range(zone.cell_count())])


def test_strains_of_one_space_of_a_split_model_see_the_facets_of_the_other():
    # Each column of cells in one of two spaces, each with its own shell
    # model: the strains of either space, given the material field of the
    # united model, are those of the plain mesh on the same cells.
    _, (space,), nodes, mat = build("TRI3")
    values = smooth_values(nodes)
    names = ["kappa_xx", "kappa_yy", "kappa_xy", "gamma_xz", "gamma_yz"]
    plain = zone_values(shell_deformation(field(nodes, values), space, "thick", mat)[0], names)
    _, spaces, nodes, mat = build("TRI3", SPLITS["columns"])
    u = field(nodes, values)
    column = np.array([i for _, _, i, _ in hypar_cells("TRI3")])
    for part, space in enumerate(spaces):
        got = zone_values(shell_deformation(u, space, "thick", mat)[0], names)
        want = plain[column % 2 == part]
        assert np.abs(got - want).max() <= 1e-10 * np.abs(plain).max()


# ---- internal forces part by part ---------------------------------------------------------
#
# A model in parts, each part's internal forces computed on its own from
# its own strains with the whole model's material field, as reactions per
# part are: their sum must be the whole model's K·u. The strains tie the
# rotations to directors that see every shell zone of the material; the
# internal forces of a part tied them to the part's own facets only, and
# the sum missed K·u by 5.3e-3 of its largest entry on this panel.


def panel_parts(kind, part_of):
    """The N × N panel z = x·y + x²/2 in parts: its points and the cells of
    each part, part_of(i, j) the part of the square in column i, row j."""
    g = np.linspace(-0.5, 0.5, N + 1)
    x, y = np.tile(g, N + 1), np.repeat(g, N + 1)
    parts = {}
    for _, cell, i, j in hypar_cells(kind):
        parts.setdefault(part_of(i, j), []).append(cell)
    return np.column_stack([x, y, x * y + x * x / 2]), [parts[k] for k in sorted(parts)]


def fold_parts(element, angle):
    """Two legs (width 1, length 2) meeting at `angle` degrees along the x
    axis, N cells along and N // 2 across each, one part per leg."""
    a = np.radians(angle)
    s = np.linspace(-1.0, 1.0, N + 1)
    x = np.linspace(0.0, 2.0, N + 1)
    pts = np.array([[xi, min(si, 0.0) + max(si, 0.0) * np.cos(a), max(si, 0.0) * np.sin(a)] for si in s for xi in x])
    per_square = 1 if element == "QUA4" else 2
    legs = [[], []]
    for k, cell in enumerate(cells_of(N, N, element)):
        legs[int(k // per_square // N >= N // 2)].append(cell)
    return pts, legs


PART_SPLITS = {
    "panel in halves, QUA4": lambda: panel_parts("QUA4", lambda i, j: int(i >= N // 2)),
    "panel in columns, TRI3": lambda: panel_parts("TRI3", lambda i, j: i % 2),
    "panel in three bands, mixed": lambda: panel_parts("mixed", lambda i, j: j * 3 // N),
    "fold of 25 degrees by legs, QUA4": lambda: fold_parts("QUA4", 25.0),
    "fold of 35 degrees by legs, TRI3": lambda: fold_parts("TRI3", 35.0),
    "fold of 90 degrees by legs, QUA4": lambda: fold_parts("QUA4", 90.0),
}


@pytest.mark.parametrize("split", PART_SPLITS)
def test_internal_forces_part_by_part_add_up_to_the_whole_stiffness_times_u(split):
    pts, parts = PART_SPLITS[split]()
    coords = Coords(3)
    nodes = [coords.add_node([float(v) for v in p]) for p in pts]
    spaces = []
    for cells in parts:
        by_type = {}
        for cell in cells:
            by_type.setdefault("QUA4" if len(cell) == 4 else "TRI3", []).append(cell)
        meshes = []
        for kind, group in sorted(by_type.items()):
            mesh = Mesh(coords, kind)
            for cell in group:
                mesh[0].add_cell([nodes[c] for c in cell])
            meshes.append(mesh)
        whole_mesh = meshes[0]
        for mesh in meshes[1:]:
            whole_mesh = whole_mesh | mesh
        spaces.append(FiniteElementSpace(whole_mesh))
    models = [shell(space, "thick") for space in spaces]
    whole = models[0]
    for m in models[1:]:
        whole = whole | m
    mat = material_field(whole, SECTION)
    a = np.random.default_rng(3).normal(size=(6, 5))
    x, y, z = pts.T
    values = 1e-3 * np.column_stack([x, y, z, x * y, x * x - y * z]) @ a.T
    ku = product(stiffness(whole, mat), nodes, values)
    u = field(nodes, values)
    total = {d: 0.0 for d in ku}
    for space, model in zip(spaces, models):
        f = internal_forces(model, integrate_behavior(model, shell_deformation(u, space, "thick", mat), mat), u, mat)
        for node in nodes:
            for name in DUALS:
                try:
                    total[(node.id, name)] += f.values([node], name)[0]
                except RuntimeError:  # a node the part does not reach
                    pass
    scale = max(abs(v) for v in ku.values())
    assert max(abs(total[d] - ku[d]) for d in ku) <= 1e-12 * scale
