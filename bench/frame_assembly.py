"""Assembly of the stiffness of a space frame of about 10^6 Euler-Bernoulli
members (six unknowns per node), ours against the same element matrices
formed with vectorised NumPy and assembled with scipy.sparse, in the same
run. Run by hand, not in CI:

    pip install scipy
    python3 bench/frame_assembly.py                 (10^6 members)
    python3 bench/frame_assembly.py --members 200000

The frame is a jittered cubic lattice of nodes joined along the three grid
directions, so members point every way (the vertical ones switch the
reference axis of their local frame). Each case runs in a child process
pinned before the module or numpy loads (OpenMP/BLAS pools held to as many
threads): the one-thread child of ours and the peer's to the same
processor (the idlest when the run starts), so the work-stealing pool has
one worker; the threaded one to every processor of the parent. Times are
processor seconds (wall seconds too for the threaded run), min and median
of 3 calls, with the memory each call adds (the rise of the resident
peak), of:

  ours arrays   the whole path from the user's arrays, as the peer starts:
                `from_arrays` of the points and members, the space, the
                model, its materials and `stiffness`
  ours first    `stiffness(model, materials)` on a fresh model: the DOF
                numbering, the compressed-row pattern, the cell colouring
                and the values
  ours again    the same call again: the cached pattern and colouring are
                reused, only values are computed
  numpy+scipy   lengths and local frames of every member, the 12 × 12 local
                matrices, Tᵀ·K·T as batched matmuls (in chunks of 10^5
                members, to bound the memory), the COO triplets and their
                conversion to CSR

NumPy runs on one thread (BLAS pinned to one thread; its batched matmul of
12 × 12 matrices does not use BLAS anyway). The two matrices are checked
equal through their products with one random vector. Ratios are ours /
peer (below 1: ours is faster).
"""
import argparse
import json
import os

import measure_extra
import timing

measure_extra.pin_child()  # in a child: pinned before the module or numpy loads

import numpy as np  # noqa: E402

RUNS = 3


def best(f):
    """(the Stats of RUNS calls as a dict, the last call's result)."""
    st = timing.measure(f, RUNS)
    return st.as_dict(), st.result
E, A, I_Y, I_Z, J, G = 210.0, 0.01, 2e-5, 8e-6, 1e-5, 80.0
CHUNK = 100_000


def lattice(members):
    """Points and members (zero-based pairs) of a jittered n³ lattice with
    about `members` members."""
    n = max(1, round((members / 3.0) ** (1.0 / 3.0)))
    rng = np.random.default_rng(1)
    g = np.arange(n + 1, dtype=float)
    x, y, z = np.meshgrid(g, g, g, indexing="ij")
    points = np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1) + rng.uniform(-0.2, 0.2, ((n + 1) ** 3, 3))
    vid = np.arange((n + 1) ** 3).reshape(n + 1, n + 1, n + 1)
    pairs = [np.stack([vid[:-1, :, :].ravel(), vid[1:, :, :].ravel()], axis=1),
             np.stack([vid[:, :-1, :].ravel(), vid[:, 1:, :].ravel()], axis=1),
             np.stack([vid[:, :, :-1].ravel(), vid[:, :, 1:].ravel()], axis=1)]
    return points, np.concatenate(pairs)


def numpy_element_matrices(p0, p1):
    """The global 12 × 12 stiffness of each member, shape (m, 12, 12)."""
    d = p1 - p0
    L = np.linalg.norm(d, axis=1)
    ex = d / L[:, None]
    along_z = np.abs(ex[:, 2]) > 0.999
    ref = np.zeros_like(ex)
    ref[:, 2] = 1.0
    ref[along_z] = [0.0, 1.0, 0.0]
    ey = np.cross(ref, ex)
    ey /= np.linalg.norm(ey, axis=1)[:, None]
    ez = np.cross(ex, ey)
    R = np.stack([ex, ey, ez], axis=1)  # rows e_x, e_y, e_z
    m = len(L)
    k = np.zeros((m, 12, 12))

    def put(i, j, v):
        k[:, i, j] = v
        k[:, j, i] = v

    ea, gj = E * A / L, G * J / L
    put(0, 0, ea), put(6, 6, ea), put(0, 6, -ea)
    put(3, 3, gj), put(9, 9, gj), put(3, 9, -gj)
    for (d0, r0, d1, r1), ei, s in (((1, 5, 7, 11), E * I_Z, 1.0), ((2, 4, 8, 10), E * I_Y, -1.0)):
        a, b, c, e = 12 * ei / L**3, 6 * ei / L**2, 4 * ei / L, 2 * ei / L
        put(d0, d0, a), put(d1, d1, a), put(d0, d1, -a)
        put(d0, r0, s * b), put(d0, r1, s * b), put(r0, d1, -s * b), put(d1, r1, -s * b)
        put(r0, r0, c), put(r1, r1, c), put(r0, r1, e)
    T = np.zeros((m, 12, 12))
    for blk in range(4):
        T[:, 3 * blk:3 * blk + 3, 3 * blk:3 * blk + 3] = R
    return np.matmul(np.transpose(T, (0, 2, 1)), np.matmul(k, T))


def numpy_assemble(points, members):
    import scipy.sparse as sp
    n_dofs = 6 * len(points)
    rows, cols, vals = [], [], []
    local = np.arange(6)
    for s in range(0, len(members), CHUNK):
        pair = members[s:s + CHUNK]
        ke = numpy_element_matrices(points[pair[:, 0]], points[pair[:, 1]])
        dofs = np.concatenate([6 * pair[:, :1] + local, 6 * pair[:, 1:] + local], axis=1).astype(np.int32)
        rows.append(np.repeat(dofs, 12, axis=1).ravel())
        cols.append(np.tile(dofs, (1, 12)).ravel())
        vals.append(ke.ravel())
    coo = sp.coo_matrix((np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))),
                        shape=(n_dofs, n_dofs))
    return coo.tocsr()


def child(members):
    from _rororide import Coords, FiniteElementSpace, bernoulli, from_arrays, material_field, stiffness

    points, pairs = lattice(members)
    tags = np.arange(1, len(points) + 1, dtype=np.uint64)
    meshes, _, _ = from_arrays(Coords(3), tags, points.ravel().copy(),
                               [("SEG2", (pairs.ravel() + 1).astype(np.uint64), ["frame"])])
    space = FiniteElementSpace(meshes["frame"], interpolation="HERMITE3")
    values = [("E", E), ("A", A), ("I_y", I_Y), ("I_z", I_Z), ("J", J), ("G", G)]

    def first():
        model = bernoulli(space)
        return stiffness(model, material_field(model, values))

    flat_points, conn = points.ravel().copy(), (pairs.ravel() + 1).astype(np.uint64)

    def from_user_arrays():
        m, _, _ = from_arrays(Coords(3), tags, flat_points, [("SEG2", conn, ["frame"])])
        model = bernoulli(FiniteElementSpace(m["frame"], interpolation="HERMITE3"))
        return stiffness(model, material_field(model, values))

    model = bernoulli(space)
    materials = material_field(model, values)
    stiffness(model, materials)
    t_arrays, _ = best(from_user_arrays)
    t_first, _ = best(first)
    t_again, k = best(lambda: stiffness(model, materials))

    rng = np.random.default_rng(7)
    x = rng.standard_normal(6 * len(points))
    names = ["u_x", "u_y", "u_z", "r_x", "r_y", "r_z"]
    # Node ids follow the node tags: id i is point i.
    col_index = np.array([6 * n + names.index(v) for n, v in k.col_dofs()])
    row_index = np.array([6 * n + ["f_x", "f_y", "f_z", "m_x", "m_y", "m_z"].index(v) for n, v in k.row_dofs()])
    y = np.asarray(k.mul_dense(x[col_index].tolist()))
    ref = numpy_assemble(points, pairs)
    want = (ref @ x)[row_index]
    check = float(np.max(np.abs(y - want)) / np.max(np.abs(want)))
    return {"members": len(pairs), "nodes": len(points), "arrays": t_arrays, "first": t_first, "again": t_again,
            "check": check, "threads": len(os.sched_getaffinity(0)), "cpus": sorted(os.sched_getaffinity(0))}


def peer(members):
    points, pairs = lattice(members)
    t, k = best(lambda: numpy_assemble(points, pairs))
    return {"time": t, "nnz": int(k.nnz)}


def text(d, threads=1):
    return timing.Stats.from_dict(d).text(wall=threads > 1)


def cpu(d):
    return timing.Stats.from_dict(d).cpu_min


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--members", type=int, default=1_000_000)
    parser.add_argument("--child", action="store_true")
    parser.add_argument("--peer", action="store_true")
    parser.add_argument("--cpus")
    a = parser.parse_args()
    if a.child:
        print(json.dumps(child(a.members)))
        return
    if a.peer:
        print(json.dumps(peer(a.members)))
        return
    print(timing.machine("numpy", "scipy"))
    print(f"Space-frame stiffness (Euler-Bernoulli), processor time min/median of {RUNS} calls; ratios ours / "
          f"numpy+scipy of processor time (min against min; below 1: ours faster); {timing.load_line()}", flush=True)
    one = measure_extra.idlest(1)
    p = measure_extra.run_child(__file__, ["--peer", "--members", str(a.members)], one)
    for cpus in (one, sorted(os.sched_getaffinity(0))):
        o = measure_extra.run_child(__file__, ["--child", "--members", str(a.members)], cpus)
        threads = o["threads"]
        print(f"{o['members']} members, {o['nodes']} nodes, {p['nnz']} stored entries; ours on {threads} thread(s) "
              f"(processors {','.join(map(str, o['cpus']))}), numpy+scipy on 1 (processor {one[0]}); max relative "
              f"difference of K·x {o['check']:.1e}")
        print(f"  ours from arrays {text(o['arrays'], threads)}; first {text(o['first'], threads)}; again "
              f"{text(o['again'], threads)}; numpy+scipy {text(p['time'])}")
        print(f"  ->  ratio from arrays {cpu(o['arrays']) / cpu(p['time']):.2f}, first "
              f"{cpu(o['first']) / cpu(p['time']):.2f}, again {cpu(o['again']) / cpu(p['time']):.2f}"
              + ("" if threads == 1 else f"; wall {timing.Stats.from_dict(o['arrays']).wall_min / timing.Stats.from_dict(p['time']).wall_min:.2f}, "
                 f"{timing.Stats.from_dict(o['first']).wall_min / timing.Stats.from_dict(p['time']).wall_min:.2f}, "
                 f"{timing.Stats.from_dict(o['again']).wall_min / timing.Stats.from_dict(p['time']).wall_min:.2f}"),
              flush=True)
    print(f"at the end: {timing.load_line()}")


if __name__ == "__main__":
    main()
