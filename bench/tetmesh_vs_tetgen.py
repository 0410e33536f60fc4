"""Quality tetrahedral meshing against TetGen, through its Python binding
(`pip install tetgen`), on the same envelope and one thread. Run by hand,
not in CI:

    .venv/bin/python bench/tetmesh_vs_tetgen.py [--targets 100000 1000000] [--keep-surface]

The envelope is the demo's block with a cylindrical hole: the committed
fixture (examples/data/block_with_hole.msh, surface size 0.3) for 10^5
cells, and for larger targets the same shape meshed by gmsh (`pip install
gmsh`) with a surface size shrinking as target^(-1/2). A finer surface is
needed, not only a smaller `size`: refinement inserts at most 12 points
per cell of the recovered mesh, so the fixture's 678 nodes cannot grow
past about 2*10^5 cells, and a surface of size 0.14 (3000 nodes) stops
near 10^6 with its last bad cells unrefined. For each target the script picks our `size`
from the envelope's volume (a regular tetrahedron of edge s fills
s^3 / (6 sqrt 2)), runs `triangulate_volume`, then gives TetGen the
same radius-edge bound (switch q2.05, our refinement bound) and a volume
bound (switch a) corrected until its tet count is within 3 % of ours.
TetGen may split the envelope's facets to meet its bound; with
--keep-surface it may not (switch Y), as `triangulate_volume` without
allow_surface_nodes may not.
Both sides run one thread in one process pinned to one processor (the
first of the affinity mask, or --cpu N), before the module or TetGen
loads, with OpenMP/BLAS pools held to one thread. Both start from the same
numpy arrays of the envelope (points and triangles) and end with numpy
arrays of the mesh: TetGen's time includes the binding's conversions, ours
`from_arrays` of the envelope, `triangulate_volume` and `to_arrays` of the
result. Timed: processor seconds (wall time on a shared machine swung by
5x between two runs), min and median of --runs calls (at least 3), and
the memory each call adds (the rise of the resident peak). Printed per
target: both counts, both times, the ratio ours / TetGen's of the minima
(below 1: ours is faster), the smallest dihedral angle of each mesh and
its radius-edge ratios (circumradius over shortest edge; 0.612 for a
regular tetrahedron): the largest and the mean.
"""
import argparse
import math
import os
import sys
import tempfile
import time

import timing

_CPU = sys.argv[sys.argv.index("--cpu") + 1] if "--cpu" in sys.argv else str(sorted(os.sched_getaffinity(0))[0])
timing.pin(_CPU)  # before the module loads: its pool sizes itself from the mask
os.environ.update(timing.threads_env(1))

import numpy as np  # noqa: E402
import tetgen  # noqa: E402

from _rororide import Coords, from_arrays, read_gmsh, to_arrays, triangulate_volume  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "..", "examples", "data", "block_with_hole.msh")
sys.path.insert(0, os.path.join(HERE, "..", "examples"))
from volume_meshing import flat, min_dihedral  # noqa: E402


def arrays(mesh, kind):
    pts, blocks = flat(mesh)
    return pts, blocks[kind]


def radius_edge(p, tets):
    """Circumradius over shortest edge of each tetrahedron."""
    x = p[tets]
    a = x[:, 1:] - x[:, :1]
    rhs = 0.5 * (a * a).sum(2)
    centre = np.linalg.solve(a, rhs[..., None])[..., 0]
    r = np.linalg.norm(centre, axis=1)
    e = np.min([np.linalg.norm(x[:, i] - x[:, j], axis=1) for i in range(4) for j in range(i + 1, 4)], axis=0)
    return r / e


def block_with_hole(h, path):
    """The fixture's shape with surface size h, written as a TRI3 skin
    oriented out of the material (the boundary faces of gmsh's volume
    mesh, each oriented out of its tetrahedron)."""
    import gmsh
    gmsh.initialize()
    gmsh.option.setNumber("General.Terminal", 0)
    box = gmsh.model.occ.addBox(0, 0, 0, 4, 2, 2)
    cyl = gmsh.model.occ.addCylinder(2, 1, 0, 0, 0, 2, 0.6)
    gmsh.model.occ.cut([(3, box)], [(3, cyl)])
    gmsh.model.occ.synchronize()
    gmsh.option.setNumber("Mesh.MeshSizeMax", h)
    gmsh.option.setNumber("Mesh.MeshSizeMin", h)
    gmsh.model.mesh.generate(3)
    tags, xyz, _ = gmsh.model.mesh.getNodes()
    pos = dict(zip(tags.tolist(), xyz.reshape(-1, 3)))
    et, _, enodes = gmsh.model.mesh.getElements(3)
    tets = np.array(enodes[list(et).index(4)]).reshape(-1, 4)
    gmsh.finalize()
    faces = {}
    for a, b, c, d in tets.tolist():
        p = [pos[i] for i in (a, b, c, d)]
        if np.dot(p[1] - p[0], np.cross(p[2] - p[0], p[3] - p[0])) < 0:
            a, b = b, a
        for f in ((b, c, d), (a, d, c), (a, b, d), (a, c, b)):
            k = tuple(sorted(f))
            if k in faces:
                del faces[k]
            else:
                faces[k] = f
    used = sorted({i for f in faces.values() for i in f})
    num = {g: k + 1 for k, g in enumerate(used)}
    with open(path, "w") as out:
        out.write("$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$PhysicalNames\n1\n2 1 \"skin\"\n$EndPhysicalNames\n")
        out.write(f"$Nodes\n{len(used)}\n")
        for g in used:
            out.write(f"{num[g]} " + " ".join(repr(float(x)) for x in pos[g]) + "\n")
        out.write(f"$EndNodes\n$Elements\n{len(faces)}\n")
        for k, f in enumerate(faces.values()):
            out.write(f"{k + 1} 2 2 1 1 {num[f[0]]} {num[f[1]]} {num[f[2]]}\n")
        out.write("$EndElements\n")


def envelope(path):
    c = Coords(3)
    return c, read_gmsh(c, path)["skin"]


def ours(pts, faces, size, runs):
    tags = np.arange(1, len(pts) + 1, dtype=np.uint64)
    flat_pts = np.ascontiguousarray(pts, dtype=float).ravel()
    conn = (faces.ravel() + 1).astype(np.uint64)

    def call():
        meshes, _, _ = from_arrays(Coords(3), tags, flat_pts, [("TRI3", conn, ["skin"])])
        d = to_arrays({"m": triangulate_volume(meshes["skin"], size=size)})
        return np.asarray(d["node_tags"]), np.asarray(d["node_coords"]).reshape(-1, 3), d["blocks"]

    st = timing.measure(call, runs)
    node_tags, p, blocks = st.result
    index = np.empty(int(node_tags.max()) + 1, dtype=np.int64)
    index[node_tags] = np.arange(len(node_tags))
    (t,) = [index[np.asarray(c)].reshape(-1, 4) for kind, c, _, _ in blocks if kind == "TET4"]
    q = radius_edge(p, t)
    return st, len(t), float(min_dihedral(p, t).min()), (float(q.max()), float(q.mean()))


def theirs(pts, faces, volume_bound, runs, keep_surface):
    switches = f"p{'Y' if keep_surface else ''}q2.05a{volume_bound:.6g}Q"

    def call():
        nodes, elems = tetgen.TetGen(pts, faces).tetrahedralize(switches=switches)[:2]
        return np.asarray(nodes), np.asarray(elems)

    if runs == 1:  # a try while the volume bound is tuned: one call, no statistics
        c = time.process_time()
        out = call()
        st = timing.Stats([time.process_time() - c], [0.0], 0, out)
    else:
        st = timing.measure(call, runs)
    out = st.result
    q = radius_edge(*out)
    return st, len(out[1]), float(min_dihedral(*out).min()), (float(q.max()), float(q.mean()))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--targets", type=int, nargs="+", default=[100_000, 1_000_000])
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--cpu", help="the processor both sides run on (default: the first of the affinity mask)")
    ap.add_argument("--keep-surface", action="store_true", help="forbid TetGen to split the envelope (switch Y)")
    args = ap.parse_args()
    runs = max(3, args.runs)
    print(timing.machine("tetgen", "gmsh"))
    print(f"one thread each, pinned to processor {_CPU}; TetGen {'keeps' if args.keep_surface else 'may split'} "
          f"the envelope; processor seconds min/median of {runs} calls, +MiB the memory a call adds; "
          f"{timing.load_line()}", flush=True)
    print(f"{'target':>9} {'facets':>7} {'ours':>9} {'tetgen':>9} {'ours s':>13} {'tetgen s':>13} {'ratio':>6} "
          f"{'ours MiB':>8} {'tg MiB':>7} {'min dih ours':>12} {'min dih tetgen':>14} {'r/e max,mean ours':>18} "
          f"{'r/e max,mean tetgen':>20}")
    tmp = tempfile.TemporaryDirectory()
    for target in args.targets:
        path = FIXTURE
        if target > 100_000:
            path = os.path.join(tmp.name, f"block_{target}.msh")
            block_with_hole(0.3 * (100_000 / target) ** (1 / 2), path)
        _, env = envelope(path)
        pts, faces = arrays(env, "TRI3")
        pts, faces = np.ascontiguousarray(pts), np.ascontiguousarray(faces)
        volume = np.einsum("ij,ij->i", pts[faces[:, 0]], np.cross(pts[faces[:, 1]], pts[faces[:, 2]])).sum() / 6
        # Refined meshes hold about twice the cells of regular tetrahedra of
        # edge `size` filling the volume: 1.25 = 2^(1/3) corrects for it.
        size = 1.25 * (6 * math.sqrt(2) * volume / target) ** (1 / 3)
        s_ours, n_ours, d_ours, q_ours = ours(pts, faces, size, runs)
        bound = volume / n_ours
        for _ in range(6):
            _, n_tg, _, _ = theirs(pts, faces, bound, 1, args.keep_surface)
            if abs(n_tg - n_ours) <= 0.03 * n_ours:
                break
            bound *= n_tg / n_ours
        s_tg, n_tg, d_tg, q_tg = theirs(pts, faces, bound, runs, args.keep_surface)
        print(f"{target:>9} {len(faces):>7} {n_ours:>9} {n_tg:>9} {s_ours.cpu_min:>6.2f}/{s_ours.cpu_median:<6.2f} "
              f"{s_tg.cpu_min:>6.2f}/{s_tg.cpu_median:<6.2f} {s_ours.cpu_min / s_tg.cpu_min:>6.2f} "
              f"{s_ours.rise / 2**20:>8.0f} {s_tg.rise / 2**20:>7.0f} "
              f"{d_ours:>12.2f} {d_tg:>14.2f} {q_ours[0]:>10.2f},{q_ours[1]:>7.3f} {q_tg[0]:>12.2f},{q_tg[1]:>7.3f}",
              flush=True)
    print(f"at the end: {timing.load_line()}")


if __name__ == "__main__":
    main()
