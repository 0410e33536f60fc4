"""Ottosen's return at the apex against its other plastic points and
against the closed-form apex written in numpy.

A HEX8 body (20^3 cells, 64 000 Gauss points) under one uniform strain
per case, from rest:

  hydrostatic      a pure hydrostatic stretch: every point returns to the
                   apex sigma = sigma_c/(3b)·I, a closed form
  apex, sheared    the stretch with a shear whose flow still lies in the
                   apex's normal cone (the cone is tested over the Lode
                   angle)
  near the apex    a larger shear: the points return to the smooth surface
                   close to the apex
  uniaxial         a uniaxial tensile strain: the smooth surface

Ours is `integrate_behavior(strain, materials)` (the zone layout, the
point loop and the state zone); the peer is numpy's closed-form apex
return of the hydrostatic case on the same strains: the trial, the apex
stress and the plastic strain C⁻¹:(σᵗ − σ_A), component-major arrays.
Each line gives the least processor time per Gauss point of 5 calls after
one untimed call, on one pinned processor (the module's pool and numpy
both on it); the apex cases also give their ratio to the uniaxial case
(the apex should cost no more than a point on the smooth surface) and the
hydrostatic one its ratio to numpy.

Run by hand, not in CI:

    python3 bench/ottosen_apex.py
"""
import os
import time

import numpy as np

os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
os.environ.setdefault("OMP_NUM_THREADS", "1")

import _rororide as R  # noqa: E402  (after the pin, so its pool starts on that processor)

N = 20
RUNS = 5
E, NU = 1000.0, 0.2
A, B, K1, K2, SC = 1.2759, 3.1962, 11.7365, 0.9801, 1.0
MATERIALS = [("E", E), ("nu", NU), ("a", A), ("b", B), ("k_1", K1), ("k_2", K2), ("sigma_c", SC)]
LAM, MU = E * NU / ((1 + NU) * (1 - 2 * NU)), E / (2 * (1 + NU))
BULK = LAM + 2 * MU / 3


def least_cpu(fn):
    out = fn()
    best = float("inf")
    for _ in range(RUNS):
        c0 = time.process_time()
        out = fn()
        best = min(best, time.process_time() - c0)
    return best, out


def body():
    r = np.arange(N + 1, dtype=float) / N
    x, y, z = np.meshgrid(r, r, r, indexing="ij")
    pts = np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1)
    v = np.arange((N + 1) ** 3).reshape(N + 1, N + 1, N + 1)
    cells = np.stack([a.ravel() for a in (v[:-1, :-1, :-1], v[1:, :-1, :-1], v[1:, 1:, :-1], v[:-1, 1:, :-1],
                                          v[:-1, :-1, 1:], v[1:, :-1, 1:], v[1:, 1:, 1:], v[:-1, 1:, 1:])], axis=1)
    return pts, cells


def ours(pts, cells, eps):
    tags = np.arange(1, len(pts) + 1, dtype=np.uint64)
    u = pts @ np.asarray(eps, float).T
    meshes, fields, _ = R.from_arrays(R.Coords(3), tags, pts.ravel().copy(),
                                      [("HEX8", (cells.ravel() + 1).astype(np.uint64), ["b"])],
                                      node_fields=[(["u_x", "u_y", "u_z"], tags, u.ravel().copy())])
    space = R.FiniteElementSpace(meshes["b"])
    strain = R.deformation(fields[0], space)
    model = R.ottosen(space, "solid")
    mat = R.material_field(model, MATERIALS)
    t, state = least_cpu(lambda: model.integrate_behavior(strain, mat))
    z = state[0]
    return t / (len(cells) * 8), [z.value(0, 0, k) for k in ("sigma_xx", "sigma_yy", "sigma_zz", "sigma_xy")]


def numpy_apex(eps_cm):
    """The apex return of hydrostatic trials: stress and plastic strain."""
    tr = eps_cm[0] + eps_cm[1] + eps_cm[2]
    trial = np.multiply(eps_cm, 2 * MU)
    trial[:3] += LAM * tr
    apex = SC / (3 * B)
    stress = np.zeros_like(trial)
    stress[:3] = apex
    plastic = (trial - stress) / (2 * MU)
    mean = (plastic[0] + plastic[1] + plastic[2]) / 3
    plastic[:3] -= mean * (1 - 2 * MU / (3 * BULK))
    return stress, plastic


def main():
    pts, cells = body()
    e = 3 * SC / 10 / E  # three tensile yield strains (the tensile strength is about sigma_c/10)
    cases = [("uniaxial", [[e, 0, 0], [0, 0, 0], [0, 0, 0]]),
             ("hydrostatic", [[e, 0, 0], [0, e, 0], [0, 0, e]]),
             ("apex, sheared", [[e, 0.88 * e, 0], [0.88 * e, e, 0], [0, 0, e]]),
             ("near the apex", [[e, 1.1 * e, 0], [1.1 * e, e, 0], [0, 0, e]])]
    print(f"{len(cells) * 8} Gauss points, one pinned processor, least processor time of {RUNS} calls")
    base = None
    for name, eps in cases:
        us, s = ours(pts, cells, eps)
        base = us if base is None else base
        line = f"{name:14s}: ours {1e6 * us:6.2f} us per point (stress {np.round(s, 5).tolist()})"
        if name != "uniaxial":
            line += f", {us / base:.2f} x the uniaxial point"
        if name == "hydrostatic":
            n = len(cells) * 8
            eps_cm = np.zeros((6, n))
            eps_cm[:3] = e
            t, (stress, _) = least_cpu(lambda: numpy_apex(eps_cm))
            assert np.allclose(stress[:, 0], [s[0], s[1], s[2], 0, 0, s[3]], rtol=1e-12, atol=1e-15)
            line += f"; numpy closed form {1e6 * t / n:.3f} us per point -> ours/numpy {us / (t / n):.1f}"
        print(line, flush=True)


if __name__ == "__main__":
    main()
