"""Three laws integrated at 10^6 Gauss points (125 000 HEX8 cells, 8
points each; von Mises 55 % flowing, Drucker-Prager 71 %, Norton 100 %
creeping, each line prints its share), against the same returns written
with vectorised numpy on the same strains:

  perfect          von Mises perfect plasticity, radial return
  drucker_prager   the plain cone (cone and apex returns, closed form)
  creep_norton     Norton creep, n = 3, dt = 1: the backward-Euler
                   multiplier by a safeguarded Newton iteration over all
                   points at once until every residual is within tolerance

Run by hand, not in CI:

    python3 bench/plasticity_numpy.py [case ...]   (one thread, then eight)

Each case runs in a child process pinned, before the module loads, to one
processor, then to eight (fewer if the machine has fewer): ours runs its
pool on those processors and numpy, on one thread, on the same ones. Each
line gives the load average at the start of the child's timings. Times are
the best of 5 runs after one untimed run (which starts ours' pool threads
and lets both sides reuse the memory of earlier results, as a loop of
steps does) of

  ours    `integrate_behavior(strain, materials)` from the rest state: the
          zone layout, the Gauss-point loop (trial stress, the law's
          return) and the new state zone (stresses, plastic strain, p,
          strain echo)
  numpy   the trial stress, deviator, equivalent stress and the law's
          return of the same strains, giving the stresses, plastic strains
          and p, in two forms: on (n, 6) float64 arrays, and on
          component-major (6, n) arrays computed in place where numpy
          allows (about twice as fast); the faster of the two is the peer

The stresses of both are checked equal. Ratios are numpy / ours (above 1:
ours faster); numpy runs on one thread. On a shared machine the wall times
carry the other jobs' share of the processors (with the kernel's automatic
session groups, all the threads of a process share one session's share),
so each line also gives the least processor time of one call, all threads
of the process counted, and the ratio of those: on one processor the
ratio without the other jobs' share; on eight, ours' processor time
against numpy's shows what the threads cost beyond one thread's work.
"""
import json
import os
import subprocess
import sys
import time

import numpy as np

N = 50  # cells per side
E, NU, SY = 200.0, 0.3, 1.0
ALPHA, K_DP, PSI = 0.2, 1.0, 0.1
K_NORTON, N_NORTON, DT = 1.0, 3.0, 1.0
RUNS = 5
LAM, MU = E * NU / ((1 + NU) * (1 - 2 * NU)), E / (2 * (1 + NU))


def best(fn):
    """The best wall time of RUNS calls after one untimed call, the least
    processor time (all the process's threads) of one call, and the last
    result."""
    t, cpu, out = float("inf"), float("inf"), fn()
    for _ in range(RUNS):
        c0, t0 = time.process_time(), time.perf_counter()
        out = fn()
        t, cpu = min(t, time.perf_counter() - t0), min(cpu, time.process_time() - c0)
    return t, cpu, out


def hex_grid(n):
    r = np.arange(n + 1, dtype=float) / n
    x, y, z = np.meshgrid(r, r, r, indexing="ij")
    points = np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1)
    v = np.arange((n + 1) ** 3).reshape(n + 1, n + 1, n + 1)
    c = [v[:-1, :-1, :-1], v[1:, :-1, :-1], v[1:, 1:, :-1], v[:-1, 1:, :-1],
         v[:-1, :-1, 1:], v[1:, :-1, 1:], v[1:, 1:, 1:], v[:-1, 1:, 1:]]
    return points, np.stack([a.ravel() for a in c], axis=1)


def trial_split(eps):
    """Trial stress, its mean, deviator (tensor shears) and q."""
    tr = eps[:, 0] + eps[:, 1] + eps[:, 2]
    trial = 2 * MU * eps
    trial[:, :3] += (LAM * tr)[:, None]
    mean = trial[:, :3].mean(axis=1)
    s = trial.copy()
    s[:, :3] -= mean[:, None]
    q = np.sqrt(1.5 * (np.einsum("ij,ij->i", s[:, :3], s[:, :3]) + 2 * np.einsum("ij,ij->i", s[:, 3:], s[:, 3:])))
    return trial, mean, s, q


def radial(mean, s, q, dp):
    """The stress and plastic strain of a radial return by dp."""
    safe = np.where(q > 0, q, 1.0)
    theta = np.where(dp > 0, np.maximum(q - 3 * MU * dp, 0.0) / safe, 1.0)
    stress = s * theta[:, None]
    stress[:, :3] += mean[:, None]
    plastic = s * np.where(dp > 0, 1.5 * dp / safe, 0.0)[:, None]
    return stress, plastic, dp


def numpy_perfect(eps):
    _, mean, s, q = trial_split(eps)
    return radial(mean, s, q, np.maximum(q - SY, 0.0) / (3 * MU))


def numpy_drucker_prager(eps):
    trial, mean, s, q = trial_split(eps)
    bulk = LAM + 2 * MU / 3
    f = q + ALPHA * 3 * mean - K_DP
    u = np.maximum(f, 0.0) / (9 * bulk * ALPHA * PSI + 3 * MU)
    cone = (f > 0) & (q - 3 * MU * u >= 0)
    apex = (f > 0) & ~cone
    safe = np.where(q > 0, q, 1.0)
    ratio = np.where(cone, (q - 3 * MU * u) / safe, 1.0)
    m = np.where(cone, mean - 3 * bulk * PSI * u, mean)
    m = np.where(apex, K_DP / (3 * ALPHA), m)
    stress = s * np.where(apex, 0.0, ratio)[:, None]
    stress[:, :3] += m[:, None]
    plastic = np.where(cone, 1.5 * u / safe, 0.0)[:, None] * s + np.where(apex, 1 / (2 * MU), 0.0)[:, None] * s
    plastic[:, :3] += np.where(cone, PSI * u, np.where(apex, (3 * mean - 3 * m) / (9 * bulk), 0.0))[:, None]
    p = np.where(cone, u, np.where(apex, q / (3 * MU), 0.0))
    return stress, plastic, p


def numpy_norton(eps):
    _, mean, s, q = trial_split(eps)
    # x = dt·((q − 3μx)/K)^n on [0, q/(3μ)]: Newton from the upper end (the
    # residual is convex there, so the iterates decrease monotonically to
    # the root), until every point is within the tolerance.
    upper = q / (3 * MU)
    x = upper.copy()
    for _ in range(200):
        qe = np.maximum(q - 3 * MU * x, 0.0)
        r = x - DT * (qe / K_NORTON) ** N_NORTON
        if np.all(np.abs(r) <= (np.abs(x) + 1) * 1e-14):
            break
        slope = 1 + DT * N_NORTON * 3 * MU / K_NORTON * (qe / K_NORTON) ** (N_NORTON - 1)
        x = np.clip(x - r / slope, 0.0, upper)
    return radial(mean, s, q, x)


# The same returns on component-major (6, n) arrays, computed in place
# where numpy allows: each component a contiguous row, fewer temporaries.
# Measured 2.0-2.2x faster than the row-major forms above for von Mises.

def cm_trial_split(eps):
    """eps: (6, n). The deviator s (a new (6, n) array), the mean stress and q."""
    tr = eps[0] + eps[1] + eps[2]
    s = np.multiply(eps, 2 * MU)
    third = tr * (2 * MU / 3)
    s[0] -= third
    s[1] -= third
    s[2] -= third
    mean = np.multiply(tr, LAM + 2 * MU / 3, out=tr)
    sq = np.square(s)
    q = sq[0] + sq[1]
    q += sq[2]
    shear = sq[3] + sq[4]
    shear += sq[5]
    shear *= 2
    q += shear
    q *= 1.5
    np.sqrt(q, out=q)
    return mean, s, q


def cm_radial(mean, s, q, dp):
    """Stress (in s's place), plastic strain and dp of a radial return by dp."""
    safe = np.where(q > 0, q, 1.0)
    flowing = dp > 0
    theta = np.maximum(q - 3 * MU * dp, 0.0)
    theta /= safe
    theta[~flowing] = 1.0
    g = np.where(flowing, 1.5 * dp / safe, 0.0)
    plastic = s * g
    s *= theta
    s[0] += mean
    s[1] += mean
    s[2] += mean
    return s, plastic, dp


def cm_perfect(eps):
    mean, s, q = cm_trial_split(eps)
    dp = np.maximum(q - SY, 0.0)
    dp /= 3 * MU
    return cm_radial(mean, s, q, dp)


def cm_drucker_prager(eps):
    mean, s, q = cm_trial_split(eps)
    bulk = LAM + 2 * MU / 3
    f = q + ALPHA * 3 * mean - K_DP
    u = np.maximum(f, 0.0)
    u /= 9 * bulk * ALPHA * PSI + 3 * MU
    cone = (f > 0) & (q - 3 * MU * u >= 0)
    apex = (f > 0) & ~cone
    safe = np.where(q > 0, q, 1.0)
    ratio = np.where(cone, (q - 3 * MU * u) / safe, 1.0)
    ratio[apex] = 0.0
    m = np.where(cone, mean - 3 * bulk * PSI * u, mean)
    m[apex] = K_DP / (3 * ALPHA)
    g = np.where(cone, 1.5 * u / safe, 0.0)
    g[apex] = 1 / (2 * MU)
    plastic = s * g
    vol = np.where(cone, PSI * u, 0.0)
    vol[apex] = (3 * mean[apex] - 3 * m[apex]) / (9 * bulk)
    plastic[0] += vol
    plastic[1] += vol
    plastic[2] += vol
    s *= ratio
    s[0] += m
    s[1] += m
    s[2] += m
    p = np.where(cone, u, 0.0)
    p[apex] = q[apex] / (3 * MU)
    return s, plastic, p


def cm_norton(eps):
    mean, s, q = cm_trial_split(eps)
    upper = q / (3 * MU)
    x = upper.copy()
    qe = np.empty_like(x)
    r = np.empty_like(x)
    for _ in range(200):
        np.multiply(x, -3 * MU, out=qe)
        qe += q
        np.maximum(qe, 0.0, out=qe)
        qe /= K_NORTON
        np.power(qe, N_NORTON, out=r)
        r *= -DT
        r += x
        if np.all(np.abs(r) <= (np.abs(x) + 1) * 1e-14):
            break
        slope = np.power(qe, N_NORTON - 1)
        slope *= DT * N_NORTON * 3 * MU / K_NORTON
        slope += 1
        r /= slope
        x -= r
        np.clip(x, 0.0, upper, out=x)
    return cm_radial(mean, s, q, x)


CASES = {
    "perfect": ("plasticity_perfect", [("E", E), ("nu", NU), ("sigma_y", SY)], None, numpy_perfect, cm_perfect),
    "drucker_prager": ("drucker_prager", [("E", E), ("nu", NU), ("friction", ALPHA), ("k", K_DP), ("psi", PSI)],
                       None, numpy_drucker_prager, cm_drucker_prager),
    "creep_norton": ("creep_norton", [("E", E), ("nu", NU), ("K", K_NORTON), ("n", N_NORTON)], DT, numpy_norton,
                     cm_norton),
}


def child(case, threads):
    os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[:threads]))
    import _rororide
    from _rororide import Coords, FiniteElementSpace, deformation, from_arrays, material_field, to_arrays
    ctor, materials, dt, numpy_return, cm_return = CASES[case]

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
    model = getattr(_rororide, ctor)(space, "solid")
    mat = material_field(model, materials)
    strain = deformation(fields[0], space)
    load = os.getloadavg()[0]
    t_ours, cpu_ours, state = best(lambda: model.integrate_behavior(strain, mat, dt=dt))

    names = ["eps_xx", "eps_yy", "eps_zz", "eps_yz", "eps_xz", "eps_xy"]
    out = to_arrays({"body": meshes["body"]}, element_fields=[strain, state], gauss=True)
    (s_names, _, s_values, _), (o_names, _, o_values, _) = out["cell_fields"]
    eps = np.asarray(s_values).reshape(-1, len(s_names))[:, [s_names.index(n) for n in names]].copy()
    ours = np.asarray(o_values).reshape(-1, len(o_names))
    t_rows, cpu_rows, (stress, _, dp) = best(lambda: numpy_return(eps))
    eps_cm = np.ascontiguousarray(eps.T)
    t_numpy, cpu_numpy, (stress_cm, _, dp_cm) = best(lambda: cm_return(eps_cm))
    sig = ours[:, [o_names.index("sigma_" + n[4:]) for n in names]]
    p_ours = ours[:, o_names.index("p")]
    # The peer is numpy's best plain form: the component-major one, unless
    # the row-major one is faster here.
    if t_rows < t_numpy:
        t_numpy, cpu_numpy = t_rows, cpu_rows
    check_cm = float(max(np.max(np.abs(stress_cm.T - stress)), np.max(np.abs(dp_cm - dp))))
    # Norton creeps wherever there is a deviator: count the points that
    # relax by more than 1 %.
    flowing = dp > (0.01 * SY / (3 * MU) if case == "creep_norton" else 0.0)
    return {"points": len(eps), "yielding": float(np.mean(flowing)), "ours": t_ours, "numpy": t_numpy,
            "ours_cpu": cpu_ours, "numpy_cpu": cpu_numpy,
            "check": float(max(np.max(np.abs(sig - stress)), np.max(np.abs(p_ours - dp)), check_cm)),
            "rows": t_rows, "columns": t_numpy if t_numpy != t_rows else None,
            "processors": len(os.sched_getaffinity(0)), "load": load}


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        print(json.dumps(child(sys.argv[2], int(sys.argv[3]))))
        return
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    many = min(8, len(os.sched_getaffinity(0)))
    print(f"best of {RUNS}; ratios numpy / ours (above 1: ours faster); numpy on 1 thread, both pinned to the "
          f"same processors")
    cases = sys.argv[1:] or list(CASES)
    for case in cases:
        for threads in (1, many):
            out = subprocess.run([sys.executable, __file__, "--child", case, str(threads)], check=True,
                                 capture_output=True, text=True, env=env)
            o = json.loads(out.stdout.strip().splitlines()[-1])
            print(f"{case}: {o['points']} Gauss points, {100 * o['yielding']:.0f} % flowing, ours on "
                  f"{o['processors']} pinned processor(s), load {o['load']:.1f}: ours {o['ours']:.3f} s, numpy "
                  f"{o['numpy']:.3f} s (row-major form {o['rows']:.3f} s) -> ratio {o['numpy'] / o['ours']:.2f}; processor time ours "
                  f"{o['ours_cpu']:.3f} s, numpy {o['numpy_cpu']:.3f} s -> ratio {o['numpy_cpu'] / o['ours_cpu']:.2f}; "
                  f"max stress/p difference {o['check']:.1e}")


if __name__ == "__main__":
    main()
