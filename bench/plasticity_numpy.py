"""Von Mises perfect plasticity integrated at 10^6 Gauss points (125 000
HEX8 cells, 8 points each), about half of them yielding, against the same
radial return written with vectorised numpy on the same strains. Run by
hand, not in CI:

    python3 bench/plasticity_numpy.py        (all threads, then one thread)

Each case runs in a child process; the one-thread child is pinned to one
processor before the module loads. Times are the best of 5 runs of

  ours    `integrate_behavior(strain, materials)` from the rest state: the
          zone layout, the Gauss-point loop (trial stress, radial return)
          and the new state zone (stresses, plastic strain, p, strain echo)
  numpy   the trial stress, deviator, equivalent stress and the radial
          return of the same strains as (n, 6) float64 arrays, giving the
          stresses, plastic strains and p

The stresses of both are checked equal. Ratios are numpy / ours (above 1:
ours faster); numpy runs on one thread.
"""
import json
import os
import subprocess
import sys
import time

import numpy as np

N = 50  # cells per side
E, NU, SY = 200.0, 0.3, 1.0
RUNS = 5


def best(fn):
    t, out = float("inf"), None
    for _ in range(RUNS):
        t0 = time.perf_counter()
        out = fn()
        t = min(t, time.perf_counter() - t0)
    return t, out


def hex_grid(n):
    r = np.arange(n + 1, dtype=float) / n
    x, y, z = np.meshgrid(r, r, r, indexing="ij")
    points = np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1)
    v = np.arange((n + 1) ** 3).reshape(n + 1, n + 1, n + 1)
    c = [v[:-1, :-1, :-1], v[1:, :-1, :-1], v[1:, 1:, :-1], v[:-1, 1:, :-1],
         v[:-1, :-1, 1:], v[1:, :-1, 1:], v[1:, 1:, 1:], v[:-1, 1:, 1:]]
    return points, np.stack([a.ravel() for a in c], axis=1)


def numpy_return(eps):
    lam, mu = E * NU / ((1 + NU) * (1 - 2 * NU)), E / (2 * (1 + NU))
    tr = eps[:, 0] + eps[:, 1] + eps[:, 2]
    trial = 2 * mu * eps
    trial[:, :3] += (lam * tr)[:, None]
    mean = trial[:, :3].mean(axis=1)
    s = trial.copy()
    s[:, :3] -= mean[:, None]
    q = np.sqrt(1.5 * (np.einsum("ij,ij->i", s[:, :3], s[:, :3]) + 2 * np.einsum("ij,ij->i", s[:, 3:], s[:, 3:])))
    dp = np.maximum(q - SY, 0.0) / (3 * mu)
    theta = np.where(dp > 0, SY / np.where(q > 0, q, 1.0), 1.0)
    stress = s * theta[:, None]
    stress[:, :3] += mean[:, None]
    plastic = s * np.where(dp > 0, 1.5 * dp / np.where(q > 0, q, 1.0), 0.0)[:, None]
    return stress, plastic, dp


def child(threads):
    if threads == 1:
        os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
    from _rororide import Coords, FiniteElementSpace, deformation, from_arrays, material_field, \
        plasticity_perfect, to_arrays

    points, cells = hex_grid(N)
    # u_x = a x²: eps_xx = 2 a x yields for x > 1/2 (q = 2 mu eps_xx), with
    # some shear and lateral strain besides.
    a = SY / (2 * E / (2 * (1 + NU)))
    x, y, z = points.T
    u = np.stack([a * x * x, 0.3 * a * x * y, -0.2 * a * z * z], axis=1)
    tags = np.arange(1, len(points) + 1, dtype=np.uint64)
    meshes, fields, _ = from_arrays(Coords(3), tags, points.ravel().copy(),
                                    [("HEX8", (cells.ravel() + 1).astype(np.uint64), ["body"])],
                                    node_fields=[(["u_x", "u_y", "u_z"], tags, u.ravel().copy())])
    space = FiniteElementSpace(meshes["body"])
    model = plasticity_perfect(space, "solid")
    mat = material_field(model, [("E", E), ("nu", NU), ("sigma_y", SY)])
    strain = deformation(fields[0], space)
    t_ours, state = best(lambda: model.integrate_behavior(strain, mat))

    names = ["eps_xx", "eps_yy", "eps_zz", "eps_yz", "eps_xz", "eps_xy"]
    out = to_arrays({"body": meshes["body"]}, element_fields=[strain, state], gauss=True)
    (s_names, _, s_values, _), (o_names, _, o_values, _) = out["cell_fields"]
    eps = np.asarray(s_values).reshape(-1, len(s_names))[:, [s_names.index(n) for n in names]].copy()
    ours = np.asarray(o_values).reshape(-1, len(o_names))
    t_numpy, (stress, _, dp) = best(lambda: numpy_return(eps))
    sig = ours[:, [o_names.index("sigma_" + n[4:]) for n in names]]
    return {"points": len(eps), "yielding": float(np.mean(dp > 0)), "ours": t_ours, "numpy": t_numpy,
            "check": float(np.max(np.abs(sig - stress)))}


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        print(json.dumps(child(int(sys.argv[2]))))
        return
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    all_threads = len(os.sched_getaffinity(0))
    print(f"von Mises radial return, best of {RUNS}; ratios numpy / ours (above 1: ours faster)")
    for threads in (1, all_threads):
        out = subprocess.run([sys.executable, __file__, "--child", str(threads)], check=True, capture_output=True,
                             text=True, env=env)
        o = json.loads(out.stdout.strip().splitlines()[-1])
        print(f"{o['points']} Gauss points, {100 * o['yielding']:.0f} % yielding, ours on {threads} thread(s): "
              f"ours {o['ours']:.3f} s, numpy {o['numpy']:.3f} s -> ratio {o['numpy'] / o['ours']:.2f}; "
              f"max stress difference {o['check']:.1e}")


if __name__ == "__main__":
    main()
