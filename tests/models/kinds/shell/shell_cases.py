"""The shell problems with published answers, built on structured meshes of
n × n cells (QUA4, or each cut into two TRI3 with alternating diagonals) and
solved with the library's own Dirichlet multipliers and sparse solve.

Each case returns the ratio of the computed displacement to the published
reference:

  simply supported plate   square a = 1, uniform pressure, hard support
                           (w = 0 and the tangential rotation held on the
                           edges), Navier series: w_c = 0.00406235·q·a⁴/D
                           (Kirchhoff) plus 0.0736713·q·a²/(k_s·G·h) for the
                           thick form; optional jitter of the interior nodes
  Scordelis–Lo roof        R = 25, L = 50, 40°, h = 0.25, E = 4.32e8, ν = 0,
                           gravity 90 per area, rigid diaphragms; vertical
                           displacement at the middle of the free edge 0.3024
  pinched cylinder         R = 300, L = 600, h = 3, E = 3e6, ν = 0.3, two
                           opposite unit loads at mid-length, rigid
                           diaphragms; radial displacement under the load
                           1.8248e-5
  hemisphere               R = 10, h = 0.04, 18° hole, E = 6.825e7, ν = 0.3,
                           two loads 2 inward and two outward on the
                           equator; displacement under a load 0.094
  skew plate               Morley's rhombus: side L = 100, acute angle
                           30° (or another), E = 10.92, ν = 0.3, L/h =
                           1000 by default, uniform pressure, hard simple
                           support (w = 0 and the slope along each edge
                           held); centre deflection over q·L⁴/D (Morley's
                           thin-plate value at 30°: 4.08e-4)
  twisted beam             L = 12, width 1.1, twisted by 90°, E = 29e6,
                           ν = 0.22, clamped; thin h = 0.0032 with a tip load
                           1e-6 in the tip's plane (5.256e-3) or across it
                           (1.294e-3)

The shells use symmetry: a quarter of the roof and of the hemisphere, an
octant of the cylinder.
"""
import math

import numpy as np

from _rororide import (Coords, FiniteElementSpace, Mesh, NodeField, dirichlet, material_field, mpc,
                       poi1_from_nodes, shell, solve, stiffness)

PRIMALS = ["u_x", "u_y", "u_z", "r_x", "r_y", "r_z"]
LOADS = ["f_x", "f_y", "f_z", "m_x", "m_y", "m_z"]


def quads(nx, ny):
    return [(j * (nx + 1) + i, j * (nx + 1) + i + 1, (j + 1) * (nx + 1) + i + 1, (j + 1) * (nx + 1) + i)
            for j in range(ny) for i in range(nx)]


def cells_of(nx, ny, element, diagonals="alternating"):
    """QUA4 cells, or each cut into two TRI3: with alternating diagonals
    (a union-jack pattern) or all along the same one ("uniform")."""
    q = quads(nx, ny)
    if element == "QUA4":
        return q
    tris = []
    for k, (a, b, c, d) in enumerate(q):
        i, j = k % nx, k // nx
        same = diagonals == "uniform" or (i + j) % 2 == 0
        tris += [(a, b, c), (a, c, d)] if same else [(a, b, d), (b, c, d)]
    return tris


def parameter_grid(nx, ny, jitter=0.0, seed=5):
    """(s, t) in [0, 1]² on an (nx + 1) × (ny + 1) grid, interior points
    moved by up to `jitter` of a cell in each direction."""
    rng = np.random.default_rng(seed)
    out = []
    for j in range(ny + 1):
        for i in range(nx + 1):
            s, t = i / nx, j / ny
            if jitter and 0 < i < nx and 0 < j < ny:
                s += jitter / nx * rng.uniform(-1, 1)
                t += jitter / ny * rng.uniform(-1, 1)
            out.append((s, t))
    return np.array(out)


def cell_area(points, cell):
    p = points[list(cell)]
    if len(cell) == 3:
        return 0.5 * np.linalg.norm(np.cross(p[1] - p[0], p[2] - p[0]))
    return 0.5 * np.linalg.norm(np.cross(p[2] - p[0], p[3] - p[1]))


class Problem:
    """A shell on `points` (an (N, 3) array) and `cells`, with held
    unknowns per node and nodal loads; `solve()` gives the displacement
    rows (N × 6)."""

    def __init__(self, points, cells, element, model, material):
        self.points = np.asarray(points, float)
        self.cells = cells
        self.coords = Coords(3)
        self.nodes = [self.coords.add_node([float(v) for v in p]) for p in self.points]
        mesh = Mesh(self.coords, element)
        for cell in cells:
            mesh[0].add_cell([self.nodes[k] for k in cell])
        self.fespace = FiniteElementSpace(mesh)
        self.model = shell(self.fespace, model)
        self.material = material
        self.held = {v: [] for v in PRIMALS}
        self.relations = []  # further constraint models, united as they are
        self.loads = np.zeros((len(self.nodes), 6))

    def hold(self, indices, names):
        for i in indices:
            for name in names:
                self.held[name].append(i)

    def pressure(self, direction):
        """A load per unit area (a 3-vector, or a function of the position
        giving one), shared equally by the nodes of each cell."""
        if callable(direction):
            for cell in self.cells:
                area = cell_area(self.points, cell)
                f = direction(self.points[list(cell)].mean(axis=0))
                for k in cell:
                    self.loads[k, :3] += f * area / len(cell)
            return
        # A uniform load: the same sums, cell after cell, over arrays.
        cells = np.asarray(self.cells, dtype=np.int64)
        p = self.points[cells]
        if cells.shape[1] == 3:
            n = np.cross(p[:, 1] - p[:, 0], p[:, 2] - p[:, 0])
        else:
            n = np.cross(p[:, 2] - p[:, 0], p[:, 3] - p[:, 1])
        area = 0.5 * np.sqrt(np.vecdot(n, n))  # as np.linalg.norm of each row, to the bit
        share = np.asarray(direction, float)[None, :] * area[:, None] / cells.shape[1]
        np.add.at(self.loads[:, :3], cells.ravel(), np.repeat(share, cells.shape[1], axis=0))

    def solve(self):
        whole = self.model
        for name, idx in self.held.items():
            if idx:
                pts = poi1_from_nodes([self.nodes[i] for i in sorted(set(idx))])
                whole = whole | dirichlet(self.model, name, pts, pts.barycenter())
        for relation in self.relations:
            whole = whole | relation
        materials = material_field(whole, list(self.material.items()))
        load = NodeField(poi1_from_nodes(self.nodes), LOADS)
        for node, row in zip(self.nodes, self.loads):
            for name, v in zip(LOADS, row):
                if v:
                    load[0].set_value(node, name, float(v))
        u = solve(stiffness(whole, materials), load)
        return np.column_stack([u.values(self.nodes, name) for name in PRIMALS])


def near(values, target, tol=1e-9):
    return [i for i, v in enumerate(values) if abs(v - target) < tol]


def plate(n, element, model, slenderness, jitter=0.0):
    """Centre deflection of the simply supported plate / Navier value."""
    a, e, nu = 1.0, 1.0e6, 0.3
    h = a / slenderness
    grid = parameter_grid(n, n, jitter)
    pts = np.column_stack([grid * a, np.zeros(len(grid))])
    p = Problem(pts, cells_of(n, n, element), element, model, dict(E=e, nu=nu, h=h))
    x, y = pts[:, 0], pts[:, 1]
    p.hold(near(x, 0) + near(x, a) + near(y, 0) + near(y, a), ["u_z"])
    p.hold(near(x, 0) + near(x, a), ["r_x"])
    p.hold(near(y, 0) + near(y, a), ["r_y"])
    corner = near(x + y, 0.0)
    p.hold(corner, ["u_x", "u_y"])
    p.hold([i for i in near(x, a) if abs(y[i]) < 1e-9], ["u_y"])
    p.pressure([0.0, 0.0, 1.0])
    u = p.solve()
    centre = int(np.argmin((x - a / 2) ** 2 + (y - a / 2) ** 2))
    d = e * h ** 3 / (12 * (1 - nu ** 2))
    w = 0.00406235 * a ** 4 / d
    if model == "thick":
        w += 0.0736713 * a ** 2 / (5 / 6 * e / (2 * (1 + nu)) * h)
    return u[centre, 2] / w


def roof(n, element, model):
    r, half, angle, h = 25.0, 25.0, math.radians(40.0), 0.25
    grid = parameter_grid(n, n)
    phi, y = grid[:, 0] * angle, grid[:, 1] * half
    pts = np.column_stack([r * np.sin(phi), y, r * np.cos(phi)])
    p = Problem(pts, cells_of(n, n, element), element, model, dict(E=4.32e8, nu=0.0, h=h))
    p.hold(near(y, half), ["u_x", "u_z"])
    p.hold(near(y, 0.0), ["u_y", "r_x", "r_z"])
    p.hold(near(phi, 0.0), ["u_x", "r_y", "r_z"])
    p.pressure([0.0, 0.0, -90.0])
    u = p.solve()
    edge = [i for i in near(phi, angle) if abs(y[i]) < 1e-9][0]
    return -u[edge, 2] / 0.3024


def cylinder(n, element, model):
    r, half, h = 300.0, 300.0, 3.0
    grid = parameter_grid(n, n)
    phi, y = grid[:, 0] * math.pi / 2, grid[:, 1] * half
    pts = np.column_stack([r * np.sin(phi), y, r * np.cos(phi)])
    p = Problem(pts, cells_of(n, n, element), element, model, dict(E=3.0e6, nu=0.3, h=h))
    p.hold(near(y, half), ["u_x", "u_z"])
    p.hold(near(y, 0.0), ["u_y", "r_x", "r_z"])
    p.hold(near(phi, 0.0), ["u_x", "r_y", "r_z"])
    p.hold(near(phi, math.pi / 2), ["u_z", "r_x", "r_y"])
    top = [i for i in near(phi, 0.0) if abs(y[i]) < 1e-9][0]
    p.loads[top, 2] = -0.25
    u = p.solve()
    return -u[top, 2] / 1.8248e-5


def hemisphere(n, element, model):
    r, h = 10.0, 0.04
    grid = parameter_grid(n, n)
    theta = grid[:, 0] * math.pi / 2
    lat = grid[:, 1] * math.radians(72.0)
    pts = np.column_stack([r * np.cos(lat) * np.cos(theta), r * np.cos(lat) * np.sin(theta), r * np.sin(lat)])
    p = Problem(pts, cells_of(n, n, element), element, model, dict(E=6.825e7, nu=0.3, h=h))
    p.hold(near(theta, 0.0), ["u_y", "r_x", "r_z"])
    p.hold(near(theta, math.pi / 2), ["u_x", "r_y", "r_z"])
    on_x = [i for i in near(theta, 0.0) if abs(lat[i]) < 1e-9][0]
    on_y = [i for i in near(theta, math.pi / 2) if abs(lat[i]) < 1e-9][0]
    p.hold([on_x], ["u_z"])
    p.loads[on_x, 0] = 1.0
    p.loads[on_y, 1] = -1.0
    u = p.solve()
    return u[on_x, 0] / 0.094


def twisted_beam(nx, ny, element, model, across=False):
    length, width, h = 12.0, 1.1, 0.0032
    grid = parameter_grid(nx, ny)
    x, s = grid[:, 0] * length, (grid[:, 1] - 0.5) * width
    twist = math.pi / 2 * x / length
    pts = np.column_stack([x, s * np.cos(twist), s * np.sin(twist)])
    p = Problem(pts, cells_of(nx, ny, element), element, model, dict(E=29.0e6, nu=0.22, h=h))
    p.hold(near(x, 0.0), PRIMALS)
    tip = near(x, length)
    # The tip's width runs along z: "in the plane" loads along z.
    axis = 1 if across else 2
    for k, i in enumerate(tip):
        p.loads[i, axis] = 1.0e-6 / ny * (0.5 if k in (0, len(tip) - 1) else 1.0)
    u = p.solve()
    return np.mean(u[tip, axis]) / (1.294e-3 if across else 5.256e-3)


MORLEY_30 = 4.08e-4


def skew_plate(n, element, model, angle=30.0, slenderness=1000.0):
    """Centre deflection of Morley's rhombic plate over q·L⁴/D, on n × n
    parallelogram cells (or each cut into two triangles): the cells are
    skewed by the plate's own angle. The slope along a side at angle a is
    cos a·β_x + sin a·β_y = cos a·r_y − sin a·r_x, held with one relation
    per node of the skewed sides; the corners hold only the slope along
    the x sides (holding both rotations there stiffens the obtuse corners,
    whose Kirchhoff moments are singular: 0.875 of Morley's value at
    32 × 32 on every form)."""
    side, e, nu = 100.0, 10.92, 0.3
    h = side / slenderness
    s, c = math.sin(math.radians(angle)), math.cos(math.radians(angle))
    grid = parameter_grid(n, n)
    pts = np.column_stack([side * (grid[:, 0] + c * grid[:, 1]), side * s * grid[:, 1], np.zeros(len(grid))])
    cells = cells_of(n, n, element)
    p = Problem(pts, cells, element, model, dict(E=e, nu=nu, h=h))
    i, j = np.rint(grid[:, 0] * n).astype(int), np.rint(grid[:, 1] * n).astype(int)
    along_x = [k for k in range(len(pts)) if j[k] in (0, n)]
    skewed = [k for k in range(len(pts)) if i[k] in (0, n)]
    corners = sorted(set(along_x) & set(skewed))
    p.hold(range(len(pts)), ["u_x", "u_y", "r_z"])
    p.hold(along_x + skewed, ["u_z"])
    p.hold(along_x, ["r_y"])
    p.pressure([0.0, 0.0, 1.0])
    rest = poi1_from_nodes([p.nodes[k] for k in skewed if k not in corners])
    p.relations.append(mpc(p.model, [(rest, "r_x", -s), (rest, "r_y", c)], rest.barycenter()))
    u = p.solve()
    centre = int(np.argmin((i - n / 2) ** 2 + (j - n / 2) ** 2))
    return u[centre, 2] / (side ** 4 / (e * h ** 3 / (12 * (1 - nu ** 2))))


CASES = {"plate": plate, "roof": roof, "cylinder": cylinder, "hemisphere": hemisphere,
         "twisted_beam": twisted_beam, "skew_plate": skew_plate}
