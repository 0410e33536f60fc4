"""Laws integrated at 10^6 Gauss points (125 000 HEX8 cells, 8 points
each; in plane stress 250 000 QUA4 cells, 4 points each), against the
same returns written with vectorised numpy on the same strains:

  perfect          von Mises perfect plasticity, radial return (55 %
                   flowing)
  drucker_prager   the plain cone (cone and apex returns, closed form; 71 %)
  creep_norton     Norton creep, n = 3, dt = 1: the backward-Euler
                   multiplier by a safeguarded Newton iteration over all
                   points at once until every residual is within tolerance
  gurson, ottosen  the closest-point (backward-Euler) returns, each reduced
                   as a numpy user would (Gurson: a 2 x 2 Newton in the
                   volumetric and equivalent plastic strain increments;
                   Ottosen: a 3 x 3 Newton in the trial's principal plane,
                   its steps halved until the residual falls), with exact
                   Jacobians, over the yielding points, each point dropping
                   out as it converges; on a body partly at rest, the
                   rest strained up to 3 yield strains (`gurson`,
                   `ottosen`) or 30 (`..._large`), about half the points
                   yielding, in 3-D and in plane stress
                   (`..._plane_stress...`: the 3-D return with eps_zz
                   solved for sigma_zz = 0 by secant steps over the points
                   not yet converged)

Run by hand, not in CI:

    python3 bench/plasticity_numpy.py [case ...]   (one thread, then eight)

(BENCH_CELLS=n sets the cells per side, 50 by default.) Each case runs in
a child process pinned, before the module loads, to one processor, then to
eight (fewer if the machine has fewer): ours runs its pool on those
processors and numpy on as many threads (the points split in equal slices,
numpy's loops releasing the interpreter lock) on the same ones. Each line
gives the load average at the start of the child's timings. Times are the
best of 5 runs after one untimed run (which starts ours' pool threads and
lets both sides reuse the memory of earlier results, as a loop of steps
does); the memory compared is that first run's (the rise of the resident
peak it makes, which counts what a side then keeps resident for reuse:
ours keeps field arrays from 32 MiB), the later runs' printed beside it, of

  ours    `integrate_behavior(strain, materials)` from the rest state: the
          zone layout, the Gauss-point loop (trial stress, the law's
          return) and the new state zone (stresses, plastic strain, p,
          strain echo)
  numpy   the trial stress, deviator, equivalent stress and the law's
          return of the same strains, giving the stresses, plastic strains
          and p, on component-major (6, n) arrays computed in place where
          numpy allows, and for the first three also on (n, 6) arrays (about
          twice as slow); the faster form is the peer

The stresses and p of both are checked equal (the largest difference is
printed; points where numpy's Newton did not converge are counted and left
out). Ratios are ours / numpy (below 1: ours faster). On a shared machine
the wall times carry the other jobs' share of the processors (with the
kernel's automatic session groups, all the threads of a process share one
session's share), so each line also gives the least processor time of one
call, all threads of the process counted, and the ratio of those: on one
processor the ratio without the other jobs' share; on eight, what the
threads cost beyond one thread's work on each side.
"""
import gc
import json
import os
import subprocess
import sys
import time

import numpy as np

import timing

N = int(os.environ.get("BENCH_CELLS", 50))  # cells per side (50: 10^6 Gauss points)
E, NU, SY = 200.0, 0.3, 1.0
ALPHA, K_DP, PSI = 0.2, 1.0, 0.1
K_NORTON, N_NORTON, DT = 1.0, 3.0, 1.0
RUNS = 3
LAM, MU = E * NU / ((1 + NU) * (1 - 2 * NU)), E / (2 * (1 + NU))


def best(fn):
    """(the least wall time, the least processor time (all the process's
    threads), the last result, the timing.Stats) of RUNS calls after one
    untimed call, and the memory of that first call: the rise of the
    resident peak it makes and what stays resident once its result is
    released (what a side keeps for reuse: ours keeps large field arrays,
    from 32 MiB, for the next call). The later calls reuse that memory and
    add little or nothing; the figure that compares the sides is the first
    call's rise (`first_rise`), which counts it."""
    first, out = timing.runs_with_rise(1, fn)
    out = None
    gc.collect()
    timing._trim()
    st = timing.measure(fn, RUNS)
    st.first_rise = first["rise_kb"][0] * 1024
    return st.wall_min, st.cpu_min, st.result, st


def memory_text(st, wall):
    """The timings and the memory of the first call (which counts what the
    side keeps resident for the later calls) beside the later calls'."""
    return f"{st.text(wall=wall)} later, first call +{st.first_rise / 2**20:.0f} MiB"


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


# ---- Gurson and Ottosen: closest-point returns, component-major --------------
#
# Both reduce the backward-Euler equations as a numpy user would: Gurson
# to a 2 x 2 Newton in the volumetric and the equivalent plastic strain
# increments (the deviator only scales, f = (f_0 + v)/(1 + v)), Ottosen to
# a 3 x 3 Newton in the trial's principal plane (the deviator stays in
# span{s_t, dev(s_t^2)}, the mean stress is linear in the multiplier), each
# with its exact Jacobian, over the yielding points only, the points
# dropping out as they converge.

GURSON = dict(q1=1.5, q2=1.0, q3=2.25, f0=0.01, fc=0.15, ff=0.25)
OTT_E, OTT_NU = 1000.0, 0.2
OTTOSEN = dict(a=1.2759, b=3.1962, k1=11.7365, k2=0.9801, sc=1.0)


def gurson_points(mean, q):
    """(v, eq) of the yielding points of a trial (mean stress, q), and their
    indices; v the volumetric, eq the equivalent plastic strain increment."""
    g = GURSON
    bulk = LAM + 2 * MU / 3
    c = 1.5 * g["q2"] / SY
    slope = (1 / g["q1"] - g["fc"]) / (g["ff"] - g["fc"])
    idx = np.flatnonzero((q / SY) ** 2 + 2 * g["q1"] * g["f0"] * np.cosh(c * mean) - 1 - g["q3"] * g["f0"] ** 2 > 0)
    pt, qt = mean[idx], q[idx]
    v = np.zeros(len(idx))
    eq = np.maximum(qt - SY * np.sqrt(np.maximum(1 + g["q3"] * g["f0"] ** 2 - 2 * g["q1"] * g["f0"] *
                                                 np.cosh(c * pt), 1e-12)), 0) / (3 * MU)
    active = np.arange(len(idx))
    for _ in range(100):
        x, y, p0, q0 = v[active], eq[active], pt[active], qt[active]
        p = p0 - bulk * x
        qq = q0 - 3 * MU * y
        f = (g["f0"] + x) / (1 + x)
        fx = (1 - g["f0"]) / (1 + x) ** 2
        above = f > g["fc"]
        fs = np.where(above, g["fc"] + (f - g["fc"]) * slope, f)
        dfs = np.where(above, slope, 1.0) * fx
        ch, sh = np.cosh(c * p), np.sinh(c * p)
        pq, pp = 2 * qq / SY ** 2, 2 * g["q1"] * fs * c * sh
        r1 = x * pq - y * pp
        r2 = (qq / SY) ** 2 + 2 * g["q1"] * fs * ch - 1 - g["q3"] * fs * fs
        j11 = pq - y * 2 * g["q1"] * c * (dfs * sh - bulk * c * fs * ch)
        j12 = -6 * MU * x / SY ** 2 - pp
        j21 = -bulk * pp + (2 * g["q1"] * ch - 2 * g["q3"] * fs) * dfs
        j22 = -3 * MU * pq
        det = j11 * j22 - j12 * j21
        dx = (r1 * j22 - r2 * j12) / det
        dy = (j11 * r2 - j21 * r1) / det
        v[active] = x - dx
        eq[active] = y - dy
        active = active[(np.abs(dx) > 1e-15) | (np.abs(dy) > 1e-15)]
        if not len(active):
            break
    return idx, v, eq


def cm_gurson(eps):
    mean, s, q = cm_trial_split(eps)
    idx, v, eq = gurson_points(mean, q)
    ratio = np.ones_like(q)
    ratio[idx] = (q[idx] - 3 * MU * eq) / q[idx]
    plastic = np.zeros_like(s)
    plastic[:, idx] = s[:, idx] * (1.5 * eq / q[idx])
    plastic[:3, idx] += v / 3
    mean[idx] -= (LAM + 2 * MU / 3) * v
    s *= ratio
    s[0] += mean
    s[1] += mean
    s[2] += mean
    p = np.zeros_like(q)
    p[idx] = np.sqrt(eq ** 2 + 2 * v ** 2 / 9)
    return s, plastic, p


def ottosen_partials(i1, j2, j3):
    o = OTTOSEN
    kappa = 1.5 * np.sqrt(3.0)
    r = np.sqrt(j2)
    j15 = j2 * r
    c = np.clip(kappa * j3 / j15, -1.0, 1.0)
    phi = np.where(c >= 0, np.arccos(np.minimum(o["k2"] * c, 1.0)) / 3,
                   np.pi / 3 - np.arccos(np.minimum(-o["k2"] * c, 1.0)) / 3)
    w = np.sqrt(1 - o["k2"] ** 2 * c * c)
    sp, cp = np.sin(phi), np.cos(phi)
    l1 = o["k2"] * sp / (3 * w)
    l2 = o["k2"] / 3 * (-o["k2"] * cp / (3 * w * w) + sp * o["k2"] ** 2 * c / w ** 3)
    c2, c3 = -1.5 * c / j2, kappa / j15
    c22, c23 = 3.75 * c / (j2 * j2), -1.5 * c3 / j2
    g = o["k1"] / o["sc"]
    f = o["a"] * j2 / o["sc"] ** 2 + g * cp * r + o["b"] * i1 / o["sc"] - 1
    f2 = o["a"] / o["sc"] ** 2 + g * (l1 * c2 * r + cp / (2 * r))
    f3 = g * l1 * c3 * r
    f22 = g * ((l2 * c2 * c2 + l1 * c22) * r + l1 * c2 / r - cp / (4 * r * j2))
    f23 = g * ((l2 * c2 * c3 + l1 * c23) * r + l1 * c3 / (2 * r))
    f33 = g * l2 * c3 * c3 * r
    return f, f2, f3, f22, f23, f33


def sym_product(a, b):
    """(a·b + b·a)/2 of two component-major symmetric tensors (tensor shears)."""
    xx = a[0] * b[0] + a[5] * b[5] + a[4] * b[4]
    yy = a[5] * b[5] + a[1] * b[1] + a[3] * b[3]
    zz = a[4] * b[4] + a[3] * b[3] + a[2] * b[2]
    yz = 0.5 * (a[5] * b[4] + a[1] * b[3] + a[3] * b[2] + b[5] * a[4] + b[1] * a[3] + b[3] * a[2])
    xz = 0.5 * (a[0] * b[4] + a[5] * b[3] + a[4] * b[2] + b[0] * a[4] + b[5] * a[3] + b[4] * a[2])
    xy = 0.5 * (a[0] * b[5] + a[5] * b[1] + a[4] * b[3] + b[0] * a[5] + b[5] * a[1] + b[4] * a[3])
    return np.array([xx, yy, zz, yz, xz, xy])


def ddot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + 2 * (a[3] * b[3] + a[4] * b[4] + a[5] * b[5])


def cm_ottosen(eps, mu=None, lam=None):
    mu = OTT_E / (2 * (1 + OTT_NU)) if mu is None else mu
    lam = OTT_E * OTT_NU / ((1 + OTT_NU) * (1 - 2 * OTT_NU)) if lam is None else lam
    o = OTTOSEN
    bulk = lam + 2 * mu / 3
    tr = eps[0] + eps[1] + eps[2]
    s = np.multiply(eps, 2 * mu)
    third = tr * (2 * mu / 3)
    s[0] -= third
    s[1] -= third
    s[2] -= third
    mean = tr * bulk
    j2t = 0.5 * ddot(s, s)
    j3t = (s[0] * (s[1] * s[2] - s[3] * s[3]) - s[5] * (s[5] * s[2] - s[3] * s[4]) +
           s[4] * (s[5] * s[3] - s[1] * s[4]))
    ok = j2t > 0
    f = ottosen_partials(3 * mean[ok], j2t[ok], j3t[ok])[0]
    idx = np.flatnonzero(ok)[f > 0]
    st = s[:, idx]
    pt = mean[idx]
    at = np.sqrt(2 * j2t[idx])
    e1 = st / at
    t = sym_product(e1, e1)
    tm = (t[0] + t[1] + t[2]) / 3
    t[:3] -= tm
    e2 = t - ddot(t, e1) * e1
    n2 = np.sqrt(ddot(e2, e2))
    planar = n2 > 1e-7 * np.sqrt(ddot(t, t))
    e2 = np.where(planar, e2 / np.where(planar, n2, 1.0), 0.0)
    q11, q22 = sym_product(e1, e1), sym_product(e2, e2)
    t111, t112, t122, t222 = ddot(q11, e1), ddot(q11, e2), ddot(q22, e1), ddot(q22, e2)
    dp_dl = -3 * bulk * o["b"] / o["sc"]
    scale = np.maximum(np.abs(st).max(axis=0), np.abs(pt))
    scale = np.maximum(scale, o["sc"])

    def residual(a_, b_, d_, rows, jacobian):
        T1, T2, T3, T4 = t111[rows], t112[rows], t122[rows], t222[rows]
        j2 = 0.5 * (a_ * a_ + b_ * b_)
        t1 = T1 * a_ * a_ + 2 * T2 * a_ * b_ + T3 * b_ * b_
        t2 = T2 * a_ * a_ + 2 * T3 * a_ * b_ + T4 * b_ * b_
        j3 = (T1 * a_ ** 3 + 3 * T2 * a_ * a_ * b_ + 3 * T3 * a_ * b_ * b_ + T4 * b_ ** 3) / 3
        f, f2, f3, f22, f23, f33 = ottosen_partials(3 * (pt[rows] + dp_dl * d_), j2, j3)
        n1, nb = f2 * a_ + f3 * t1, f2 * b_ + f3 * t2
        r = (a_ - at[rows] + 2 * mu * d_ * n1, b_ + 2 * mu * d_ * nb, f)
        if not jacobian:
            return r
        k = 2 * mu * d_
        d2a, d3a, d2b, d3b = f22 * a_ + f23 * t1, f23 * a_ + f33 * t1, f22 * b_ + f23 * t2, f23 * b_ + f33 * t2
        t1a, t1b, t2b = 2 * (T1 * a_ + T2 * b_), 2 * (T2 * a_ + T3 * b_), 2 * (T3 * a_ + T4 * b_)
        jac = ((1 + k * (f2 + a_ * d2a + t1 * d3a + f3 * t1a), k * (a_ * d2b + t1 * d3b + f3 * t1b), 2 * mu * n1),
               (k * (b_ * d2a + t2 * d3a + f3 * t1b), 1 + k * (f2 + b_ * d2b + t2 * d3b + f3 * t2b), 2 * mu * nb),
               (n1, nb, np.full_like(a_, o["b"] / o["sc"] * 3 * dp_dl)))
        return r, jac, np.sqrt(n1 * n1 + nb * nb + 3 * (o["b"] / o["sc"]) ** 2)

    def merit(r, rows, grad):
        return (r[0] / scale[rows]) ** 2 + (r[1] / scale[rows]) ** 2 + (r[2] / (grad * scale[rows])) ** 2

    al, be, dl = at.copy(), np.zeros_like(at), np.zeros_like(at)
    grad = residual(al, be, dl, np.arange(len(idx)), True)[2]
    active = np.arange(len(idx))
    converged = np.zeros(len(idx), bool)
    for _ in range(60):
        a_, b_, d_ = al[active], be[active], dl[active]
        r, (j0, j1, j2), _ = residual(a_, b_, d_, active, True)
        small = ((np.abs(r[0]) <= 1e-13 * scale[active]) & (np.abs(r[1]) <= 1e-13 * scale[active]) &
                 (np.abs(r[2]) <= 1e-13 * grad[active] * scale[active]))
        converged[active[small]] = True
        keep = ~small
        active, a_, b_, d_ = active[keep], a_[keep], b_[keep], d_[keep]
        if not len(active):
            break
        (j00, j01, j02), (j10, j11, j12), (j20, j21, j22) = [[c[keep] for c in row] for row in (j0, j1, j2)]
        r0, r1, r2 = (-r[0][keep], -r[1][keep], -r[2][keep])
        planar_a = planar[active]
        r1 = np.where(planar_a, r1, 0.0)
        j11 = np.where(planar_a, j11, 1.0)
        j01, j21 = np.where(planar_a, j01, 0.0), np.where(planar_a, j21, 0.0)
        j10, j12 = np.where(planar_a, j10, 0.0), np.where(planar_a, j12, 0.0)
        a00, a01, a02 = j11 * j22 - j12 * j21, j02 * j21 - j01 * j22, j01 * j12 - j02 * j11
        a10, a11, a12 = j12 * j20 - j10 * j22, j00 * j22 - j02 * j20, j02 * j10 - j00 * j12
        a20, a21, a22 = j10 * j21 - j11 * j20, j01 * j20 - j00 * j21, j00 * j11 - j01 * j10
        det = j00 * a00 + j01 * a10 + j02 * a20
        x0 = (a00 * r0 + a01 * r1 + a02 * r2) / det
        x1 = (a10 * r0 + a11 * r1 + a12 * r2) / det
        x2 = (a20 * r0 + a21 * r1 + a22 * r2) / det
        # Steps halved where the scaled residual does not fall.
        m0 = merit((-r0, -r1, -r2), active, grad[active])
        step = np.ones_like(x0)
        todo = np.arange(len(active))
        for _ in range(30):
            rows = active[todo]
            m1 = merit(residual(a_[todo] + step[todo] * x0[todo], b_[todo] + step[todo] * x1[todo],
                                d_[todo] + step[todo] * x2[todo], rows, False), rows, grad[rows])
            bad = ~(m1 < m0[todo])
            todo = todo[bad]
            if not len(todo):
                break
            step[todo] *= 0.5
        al[active] = a_ + step * x0
        be[active] = b_ + step * x1
        dl[active] = d_ + step * x2
    stress = s.copy()
    stress[:, idx] = al * e1 + be * e2
    mean = mean.copy()
    mean[idx] += dp_dl * dl
    stress[0] += mean
    stress[1] += mean
    stress[2] += mean
    # The plastic strain C^-1 (trial - stress), and p.
    diff = s - stress
    diff[:3] += tr * bulk
    trd = diff[0] + diff[1] + diff[2]
    plastic = diff / (2 * mu)
    plastic[:3] -= lam / (3 * lam + 2 * mu) * trd / (2 * mu)
    p = np.sqrt(2 / 3 * ddot(plastic, plastic))
    good = np.ones(s.shape[1], bool)
    good[idx[~converged]] = False
    return stress, plastic, p, good


def plane_stress(return_3d, mu, lam):
    """The plane-stress form of a 3-D return: eps_zz solved for sigma_zz = 0
    by secant steps, over the points not yet converged."""
    def run(eps):
        e = eps.copy()
        e[2] = -lam / (lam + 2 * mu) * (e[0] + e[1])
        e[3] = e[4] = 0.0
        out = return_3d(e)
        active = np.flatnonzero(np.abs(out[0][2]) > 1e-10 * np.abs(out[0]).max(axis=0) + 1e-300)
        x0, z0 = e[2, active].copy(), out[0][2, active].copy()
        x1 = x0 + np.maximum(1e-3 * np.abs(x0), 1e-6)
        for _ in range(60):
            if not len(active):
                break
            sub = e[:, active].copy()
            sub[2] = x1
            o = return_3d(sub)
            for k in range(len(o)):
                out[k][..., active] = o[k]
            e[2, active] = x1
            z1 = o[0][2]
            keep = np.abs(z1) > 1e-10 * np.abs(o[0]).max(axis=0) + 1e-300
            slope = np.where(z1 != z0, (z1 - z0) / np.where(x1 != x0, x1 - x0, 1.0), 1.0)
            x0, z0, x1 = x1[keep], z1[keep], (x1 - z1 / slope)[keep]
            active = active[keep]
        return out
    return run


OTT_MU, OTT_LAM = OTT_E / (2 * (1 + OTT_NU)), OTT_E * OTT_NU / ((1 + OTT_NU) * (1 - 2 * OTT_NU))
GURSON_MATERIALS = [("E", E), ("nu", NU), ("sigma_y", SY), ("q_1", GURSON["q1"]), ("q_2", GURSON["q2"]),
                    ("q_3", GURSON["q3"]), ("f_0", GURSON["f0"]), ("f_c", GURSON["fc"]), ("f_f", GURSON["ff"])]
OTTOSEN_MATERIALS = [("E", OTT_E), ("nu", OTT_NU), ("a", OTTOSEN["a"]), ("b", OTTOSEN["b"]), ("k_1", OTTOSEN["k1"]),
                     ("k_2", OTTOSEN["k2"]), ("sigma_c", OTTOSEN["sc"])]
# Ottosen's tensile strength, about sigma_c/10.
OTT_TENSILE = 0.1


def with_flag(fn):
    """A return of (stress, plastic, p) with every point converged."""
    def run(eps):
        out = fn(eps)
        return out if len(out) == 4 else (*out, np.ones(eps.shape[1], bool))
    return run


# name: (constructor, materials, dt, row-major numpy return or None,
# component-major return, kinematics, strain size in yield strains or None
# for the u = a x^2 field of the first three, yield strain).
CASES = {
    "perfect": ("plasticity_perfect", [("E", E), ("nu", NU), ("sigma_y", SY)], None, numpy_perfect, cm_perfect,
                "solid", None, SY / E),
    "drucker_prager": ("drucker_prager", [("E", E), ("nu", NU), ("friction", ALPHA), ("k", K_DP), ("psi", PSI)],
                       None, numpy_drucker_prager, cm_drucker_prager, "solid", None, SY / E),
    "creep_norton": ("creep_norton", [("E", E), ("nu", NU), ("K", K_NORTON), ("n", N_NORTON)], DT, numpy_norton,
                     cm_norton, "solid", None, SY / E),
}
for size, label in ((3, ""), (30, "_large")):
    CASES["gurson" + label] = ("gurson", GURSON_MATERIALS, None, None, with_flag(cm_gurson), "solid", size, SY / E)
    CASES["gurson_plane_stress" + label] = ("gurson", GURSON_MATERIALS, None, None,
                                            with_flag(plane_stress(cm_gurson, MU, LAM)), "plane_stress", size,
                                            SY / E)
    CASES["ottosen" + label] = ("ottosen", OTTOSEN_MATERIALS, None, None, with_flag(cm_ottosen), "solid", size,
                                OTT_TENSILE / OTT_E)
    CASES["ottosen_plane_stress" + label] = ("ottosen", OTTOSEN_MATERIALS, None, None,
                                             with_flag(plane_stress(cm_ottosen, OTT_MU, OTT_LAM)), "plane_stress",
                                             size, OTT_TENSILE / OTT_E)


def threaded(fn, eps, threads):
    """fn over `threads` slices of the points at once (numpy's loops
    release the interpreter lock), joined."""
    if threads == 1:
        return fn(eps)
    from concurrent.futures import ThreadPoolExecutor
    cuts = np.linspace(0, eps.shape[1], threads + 1).astype(int)
    with ThreadPoolExecutor(threads) as pool:
        parts = list(pool.map(fn, [np.ascontiguousarray(eps[:, a:b]) for a, b in zip(cuts[:-1], cuts[1:])]))
    return tuple(np.concatenate([p[k] for p in parts], axis=-1) for k in range(len(parts[0])))


def child(case, threads):
    os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[:threads]))
    import _rororide
    from _rororide import Coords, FiniteElementSpace, deformation, from_arrays, material_field, to_arrays
    ctor, materials, dt, numpy_return, cm_return, kinematics, size, yield_strain = CASES[case]
    plane = kinematics == "plane_stress"

    if plane:
        # 500 x 500 QUA4 cells, 4 points each.
        n2 = int(round((8 * N ** 3 / 4) ** 0.5))
        r = np.arange(n2 + 1, dtype=float) / n2
        x2, y2 = np.meshgrid(r, r, indexing="ij")
        points = np.stack([x2.ravel(), y2.ravel()], axis=1)
        v = np.arange((n2 + 1) ** 2).reshape(n2 + 1, n2 + 1)
        cells = np.stack([c.ravel() for c in (v[:-1, :-1], v[1:, :-1], v[1:, 1:], v[:-1, 1:])], axis=1)
    else:
        points, cells = hex_grid(N)
    x = points[:, 0]
    if size is None:
        # u_x = a x²: eps_xx = 2 a x yields for x > 1/2 (q = 2 mu eps_xx), with
        # some shear and lateral strain besides.
        a = SY / (2 * E / (2 * (1 + NU)))
        y, z = points[:, 1], points[:, 2]
        u = np.stack([a * x * x, 0.3 * a * x * y, -0.2 * a * z * z], axis=1)
    else:
        # A part of the body at rest (x < x_0), the rest strained up to
        # `size` yield strains: eps_xx = 2 A h, h = x − x_0, with a lateral
        # strain and a shear growing with h; yielding where h is past about
        # 0.28/size, so x_0 = 1/2 − 0.3/size leaves about half the points
        # yielding.
        h = np.maximum(x - (0.5 - 0.3 / size), 0.0)
        amp = size * yield_strain
        cols = [amp * h * h, 0.6 * amp * h * points[:, 1]]
        if not plane:
            cols.append(-0.4 * amp * h * points[:, 2])
        u = np.stack(cols, axis=1)
    names_u = ["u_x", "u_y"] if plane else ["u_x", "u_y", "u_z"]
    tags = np.arange(1, len(points) + 1, dtype=np.uint64)
    meshes, fields, _ = from_arrays(Coords(2 if plane else 3), tags, points.ravel().copy(),
                                    [("QUA4" if plane else "HEX8", (cells.ravel() + 1).astype(np.uint64), ["body"])],
                                    node_fields=[(names_u, tags, u.ravel().copy())])
    space = FiniteElementSpace(meshes["body"])
    model = getattr(_rororide, ctor)(space, kinematics)
    mat = material_field(model, materials)
    strain = deformation(fields[0], space)
    load = os.getloadavg()[0]
    t_ours, cpu_ours, state, st_ours = best(lambda: model.integrate_behavior(strain, mat, dt=dt))

    names = ["eps_xx", "eps_yy", "eps_zz", "eps_yz", "eps_xz", "eps_xy"]
    out = to_arrays({"body": meshes["body"]}, element_fields=[strain, state], gauss=True)
    (s_names, _, s_values, _), (o_names, _, o_values, _) = out["cell_fields"]
    sv = np.asarray(s_values).reshape(-1, len(s_names))
    eps = np.zeros((len(sv), 6))
    for k, n in enumerate(names):
        if n in s_names:
            eps[:, k] = sv[:, s_names.index(n)]
    ours = np.asarray(o_values).reshape(-1, len(o_names))
    compared = [n for n in names if "sigma_" + n[4:] in o_names and not (plane and n == "eps_zz")]
    sig = ours[:, [o_names.index("sigma_" + n[4:]) for n in compared]]
    rows = [names.index(n) for n in compared]
    p_ours = ours[:, o_names.index("p")]
    eps_cm = np.ascontiguousarray(eps.T)
    t_numpy, cpu_numpy, result, st_numpy = best(lambda: threaded(cm_return, eps_cm, threads))
    stress_cm, dp_cm = result[0], result[2]
    good = result[3] if len(result) == 4 else np.ones(len(eps), bool)
    t_rows = None
    check_cm = 0.0
    if numpy_return is not None and threads == 1:
        t_rows, cpu_rows, (stress, _, dp), st_rows = best(lambda: numpy_return(eps))
        check_cm = float(max(np.max(np.abs(stress_cm.T - stress)), np.max(np.abs(dp_cm - dp))))
        # The peer is numpy's best plain form: the component-major one,
        # unless the row-major one is faster here.
        if cpu_rows < cpu_numpy:
            t_numpy, cpu_numpy, st_numpy = t_rows, cpu_rows, st_rows
    # Norton creeps wherever there is a deviator: count the points that
    # relax by more than 1 %.
    flowing = dp_cm > (0.01 * SY / (3 * MU) if case == "creep_norton" else 0.0)
    check = float(max(np.max(np.abs(sig[good] - stress_cm.T[good][:, rows])),
                      np.max(np.abs(p_ours[good] - dp_cm[good])), check_cm))
    return {"points": len(eps), "yielding": float(np.mean(flowing)), "ours": t_ours, "numpy": t_numpy,
            "ours_cpu": cpu_ours, "numpy_cpu": cpu_numpy, "check": check, "rows": t_rows,
            "unconverged": int(np.sum(~good)), "scale": float(np.abs(sig).max()),
            "processors": len(os.sched_getaffinity(0)), "load": load,
            "ours_text": memory_text(st_ours, threads > 1), "numpy_text": memory_text(st_numpy, threads > 1)}


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        print(json.dumps(child(sys.argv[2], int(sys.argv[3]))))
        return
    env = dict(os.environ, **timing.threads_env(1))
    many = min(8, len(os.sched_getaffinity(0)))
    print(timing.machine("numpy"))
    print(f"min/median of {RUNS} calls after one untimed call; ratios ours / numpy (below 1: ours faster), "
          f"processor time min against min; numpy on as many threads as ours, both pinned to the same processors; "
          f"{timing.load_line()}")
    cases = sys.argv[1:] or list(CASES)
    for case in cases:
        for threads in (1, many):
            out = subprocess.run([sys.executable, __file__, "--child", case, str(threads)], check=True,
                                 capture_output=True, text=True, env=env)
            o = json.loads(out.stdout.strip().splitlines()[-1])
            rows = f" (row-major form {o['rows']:.3f} s)" if o["rows"] is not None else ""
            missed = f", {o['unconverged']} points numpy did not converge (left out)" if o["unconverged"] else ""
            print(f"{case}: {o['points']} Gauss points, {100 * o['yielding']:.0f} % flowing, "
                  f"{o['processors']} pinned processor(s), load {o['load']:.1f}: ours {o['ours']:.3f} s, numpy "
                  f"{o['numpy']:.3f} s{rows} -> ours/numpy {o['ours'] / o['numpy']:.2f}; processor time ours "
                  f"{o['ours_cpu']:.3f} s, numpy {o['numpy_cpu']:.3f} s -> {o['ours_cpu'] / o['numpy_cpu']:.2f}; "
                  f"max stress/p difference {o['check']:.1e} (largest stress {o['scale']:.3g}){missed}", flush=True)
            print(f"    ours {o['ours_text']}; numpy {o['numpy_text']}", flush=True)
    print(timing.load_line())


if __name__ == "__main__":
    main()
