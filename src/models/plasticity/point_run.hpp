// The incremental step of one law over a run of Gauss points, the law's
// return map inlined: the plasticity kind calls a law's `integrate_points`
// once per run (a piece of whole cells), not the law table per point.
//
// A law is a type with
//   using Params = ...;  what the return map reads from the material only
//   static Result<Params> prepare(const MaterialPoint&);
//   static Status map(const Params&, const Vec6& trial, const LawState&,
//                     const MaterialPoint&, double dt, LawUpdate& out);
// `map` writes the count, the internals up to it, the stresses, plastic
// strains and p of `out` (other internals may hold anything).
// `return_map<Law>` — `prepare`, then `map` into a fresh update — is the
// law's table `return_map`; `Plain<&fn>` adapts a return map that reads
// the material as it goes.
//
// Each point gives the state and the error incremental_step gives it, in
// the same order of tests. What depends on the material alone — the Lamé
// constants, the tests of the material components, the law's parameter
// tests, `prepare` — is computed once per run of points whose material
// rows are bit for bit equal (a material is usually one row repeated),
// and the time step is tested once per run.
//
// Included only by the laws' source files and the plasticity kind.
#pragma once

#include <bit>
#include <cstdint>
#include <algorithm>
#include <concepts>
#include <cstring>
#include <optional>

#include <emmintrin.h>

#include "models/plasticity/law.hpp"
#include "models/plasticity/plane_stress.hpp"

namespace ror::point_run {

// The point's strain from its deformation row.
[[gnu::always_inline]] inline void gather_strain(const PlasticPointLayout& l, const double* deformation, Vec6& strain) {
  const auto& def = l.deformation;
  if (l.two_d) {
    strain[0] = deformation[def[0]];
    strain[1] = deformation[def[1]];
    if (l.axisymmetric) {
      strain[2] = deformation[def[2]];
      strain[5] = deformation[def[3]];
    } else {
      strain[5] = deformation[def[2]];
    }
  } else {
    for (std::size_t i = 0; i < 6; ++i) strain[i] = deformation[def[i]];
  }
}

// The previous state from the point's previous row; `internals` holds the
// values `state.internals` points at. No previous positions: the rest
// state, as `state` was made.
[[gnu::always_inline]] inline void gather_state(const PlasticPointLayout& l, const double* previous, LawState& state,
                         std::array<double, kMaxLawInternals>& internals) {
  const auto& prev = l.previous;
  if (prev.empty()) return;
  for (std::size_t i = 0; i < 6; ++i) state.strain[i] = previous[prev[i]];
  std::size_t k = 6;
  for (std::size_t s : l.slots) state.stress[s] = previous[prev[k++]];
  for (std::size_t i = 0; i < 6; ++i) state.plastic_strain[i] = previous[prev[k++]];
  state.p = previous[prev[k++]];
  const std::size_t n = std::min(prev.size() - k, kMaxLawInternals);
  for (std::size_t i = 0; i < n; ++i) internals[i] = previous[prev[k + i]];
  state.internals = std::span<const double>(internals.data(), n);
}

// The state row of a step, in the kind's output order; every value of the
// row is written.
[[gnu::always_inline]] inline void write_row(const PlasticPointLayout& l, const LawUpdate& u, const Vec6& strain,
                                             double* out) {
  std::size_t k = 0;
  if (l.two_d) {
    out[k++] = u.stress[0];
    out[k++] = u.stress[1];
    if (l.axisymmetric) out[k++] = u.stress[2];
    out[k++] = u.stress[5];
  } else {
    for (double s : u.stress) out[k++] = s;
  }
  for (double e : u.plastic_strain) out[k++] = e;
  out[k++] = u.p;
  for (double e : strain) out[k++] = e;
  if (l.extra_sigma_zz) out[k++] = u.stress[2];
  // Every internal the law names: a law may return fewer (an admissible
  // step from a state that carried none), the rest are 0.
  const std::size_t n_internals = l.law->internal_names.size();
  for (std::size_t i = 0; i < n_internals; ++i) out[k++] = i < u.count ? u.internals[i] : 0.0;
}

// A law whose return map reads the material as it goes.
template <Result<LawUpdate> (*ReturnMap)(const Vec6&, const LawState&, const MaterialPoint&, double)>
struct Plain {
  struct Params {};
  static Result<Params> prepare(const MaterialPoint&) { return Params{}; }
  [[gnu::always_inline]] static Status map(const Params&, const Vec6& trial, const LawState& state,
                                           const MaterialPoint& m, double dt, LawUpdate& out) {
    Result<LawUpdate> r = ReturnMap(trial, state, m, dt);
    if (!r.ok()) return std::move(r).error();
    out = *r;
    return {};
  }
};

// The table's return map of a law type.
template <class Law>
Result<LawUpdate> return_map(const Vec6& trial, const LawState& state, const MaterialPoint& m, double dt) {
  const typename Law::Params params = ROR_TRY(Law::prepare(m));
  LawUpdate u;
  ROR_TRY(Law::map(params, trial, state, m, dt, u));
  return u;
}

// Whether two material rows hold the same bits.
inline bool same_row(const double* a, const double* b, std::size_t n) {
  bool same = true;
  for (std::size_t i = 0; i < n; ++i) same &= std::bit_cast<std::uint64_t>(a[i]) == std::bit_cast<std::uint64_t>(b[i]);
  return same;
}

// The material of the run's current row and what follows from it alone.
template <class Law>
struct MaterialCache {
  const double* row = nullptr;
  MaterialPoint m;
  Status lame;
  // The material tests of check_step_inputs and the law's own pass.
  bool valid = false;
  std::optional<Result<typename Law::Params>> params;

  void load(const ReturnMapLaw& law, const PlasticPointLayout& l, const double* values, std::size_t n) {
    row = values;
    m = MaterialPoint{std::span<const double>(values, n), l.material, l.optional, 0.0, 0.0};
    lame = lame_of(law, m);
    params.reset();
    valid = false;
    if (!lame.ok()) return;
    bool bad = false;
    for (std::size_t i = 2; i < law.material_components.size(); ++i) bad |= not_finite_bits(m.get(i));
    valid = !bad && (!law.check_parameters || law.check_parameters(m).ok());
    params.emplace(Law::prepare(m));
  }
};

// The points first .. first + count of `rows`, one by one.
template <class Law>
Status integrate_each(const PlasticPointLayout& l, const PointRows& rows, std::size_t first, std::size_t count,
                      double dt, bool dt_valid, MaterialCache<Law>& material) {
  const ReturnMapLaw& law = *l.law;
  const bool plane_stress = l.kinematics == Kinematics::PlaneStress;
  // The rest state when there is no previous zone; otherwise every value
  // is read at each point (stress slots a 2-D kind does not store stay 0).
  LawState state;
  std::array<double, kMaxLawInternals> internals;
  LawUpdate update;
  Vec6 strain{};
  for (std::size_t f = first; f < first + count; ++f) {
    auto at_point = [&](const Error& e) { return error_at_point(e, f / rows.n_gauss, f % rows.n_gauss); };
    const double* mrow = rows.material + f * rows.nm;
    if (!material.row || !same_row(mrow, material.row, rows.nm)) material.load(law, l, mrow, rows.nm);
    if (!material.lame.ok()) return at_point(material.lame.error());
    const MaterialPoint& m = material.m;

    gather_strain(l, rows.deformation + f * rows.nd, strain);
    if (rows.previous) gather_state(l, rows.previous + f * rows.np, state, internals);
    bool bad = not_finite_bits(state.p);
    for (double v : state.internals) bad |= not_finite_bits(v);
    if (bad || !material.valid || !dt_valid || !finite_all(strain) || !finite_all(state.strain) ||
        !finite_all(state.stress) || !finite_all(state.plastic_strain))
      if (Status s = check_step_inputs(law, strain, state, m, dt); !s.ok()) return at_point(s.error());

    const Result<typename Law::Params>& params = *material.params;
    if (plane_stress) {
      const Result<LawStep> step = plane_stress::step(law.law, strain, state, m, [&](const Vec6& trial) {
        if (!params.ok()) return Result<LawUpdate>(params.error());
        LawUpdate u;
        if (Status s = Law::map(*params, trial, state, m, dt, u); !s.ok()) return Result<LawUpdate>(s.error());
        return Result<LawUpdate>(u);
      });
      if (!step.ok()) return at_point(step.error());
      if (!finite_update(step->update)) return at_point(non_finite_update(law, step->update));
      write_row(l, step->update, step->strain, rows.out + f * rows.n_out);
      continue;
    }
    if (!params.ok()) return at_point(params.error());
    if (Status s = Law::map(*params, trial_stress(strain, state, m), state, m, dt, update); !s.ok())
      return at_point(s.error());
    // A law must not turn finite data into a state that is not a number
    // (an overflow in a rate law, say).
    if (!finite_update(update)) return at_point(non_finite_update(law, update));
    write_row(l, update, strain, rows.out + f * rows.n_out);
  }
  return {};
}

// ---- batches -----------------------------------------------------------------
//
// A law with a closed-form return may also give
//   static bool batchable(const Params&);  whether map_batch serves them
//   static bool map_batch(const Params&, const MaterialPoint&, double dt, Batch&);
// the return of every point of a batch of one material, component by
// component across the points (so the compiler can use vector
// instructions), each value computed by the very operations `map` uses.
// It returns false when a point is refused or needs what the batch form
// does not do: the batch is then integrated point by point, which gives
// the same values and the right error. Batches are used for 3-D and 2-D
// plane strain and axisymmetric points of laws without internals, when
// every input is finite.

inline constexpr std::size_t kBatch = 64;
// The longest state row a batch writes (laws without internals).
inline constexpr std::size_t kMaxBatchRow = 24;

// Two lanes of doubles (the SSE2 registers of every x86-64 processor):
// each operation is the IEEE operation of each lane, so a lane's value is
// the value of the scalar expression written the same way. Comparisons
// give a mask (all ones where true), `mask ? a : b` picks per lane.
using V2 = double __attribute__((vector_size(16)));
using Mask2 = long long __attribute__((vector_size(16)));
inline constexpr std::size_t kLanes = 2;
[[gnu::always_inline]] inline V2 load2(const double* p) {
  V2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store2(double* p, V2 v) { std::memcpy(p, &v, sizeof v); }
[[gnu::always_inline]] inline V2 splat2(double x) { return V2{x, x}; }
[[gnu::always_inline]] inline V2 sqrt2(V2 v) { return _mm_sqrt_pd(v); }
// Lanes j, j + 1 of a batch of n points: all ones for the points that exist.
[[gnu::always_inline]] inline Mask2 present2(std::size_t j, std::size_t n) {
  return Mask2{j < n ? -1LL : 0LL, j + 1 < n ? -1LL : 0LL};
}
[[gnu::always_inline]] inline bool any2(Mask2 m) { return (m[0] | m[1]) != 0; }

struct Batch {
  std::size_t n = 0;
  // Inputs: strain, previous strain, stress, plastic strain and p.
  double strain[6][kBatch];
  double state_strain[6][kBatch];
  double state_stress[6][kBatch];
  double state_plastic[6][kBatch];
  double state_p[1][kBatch];
  // Outputs.
  double stress[6][kBatch];
  double plastic[6][kBatch];
  double p[1][kBatch];
  // The state rows of the batch.
  double stage[kBatch * kMaxBatchRow];
};

// Whether no value of the first n (rounded up to whole lanes) of each row
// of `a` is an infinity or NaN: x − x is 0 for a finite x and NaN
// otherwise, and a sum with a NaN term is NaN.
template <std::size_t Rows>
[[gnu::always_inline]] inline bool finite_rows(const double (&a)[Rows][kBatch], std::size_t n) {
  // Two independent masks, so the loop is not one chain of dependent steps.
  const V2 zero = splat2(0.0);
  Mask2 even = ~Mask2{}, odd = ~Mask2{};
  for (std::size_t i = 0; i < Rows; ++i) {
    std::size_t j = 0;
    for (; j + 2 * kLanes <= n; j += 2 * kLanes) {
      const V2 x = load2(&a[i][j]), y = load2(&a[i][j + kLanes]);
      even &= (x - x) == zero;
      odd &= (y - y) == zero;
    }
    if (j < n) {
      const V2 x = load2(&a[i][j]);
      even &= (x - x) == zero;
    }
  }
  const Mask2 all = even & odd;
  return (all[0] & all[1]) == -1LL;
}

// Copies n values to `to` with streaming stores (past the caches: a state
// zone is written once and far larger than them, and the stores then skip
// reading each line first), a plain store where `to` is not 16-byte aligned.
[[gnu::always_inline]] inline void stream_values(double* to, const double* from, std::size_t n) {
  std::size_t i = 0;
  if (n > 0 && reinterpret_cast<std::uintptr_t>(to) % 16 != 0) {
    to[0] = from[0];
    i = 1;
  }
  for (; i + 2 <= n; i += 2) _mm_stream_pd(to + i, _mm_loadu_pd(from + i));
  if (i < n) to[i] = from[i];
}

// The elastic trial of the lane pair at j of a batch: the previous stress
// plus the isotropic elastic response to the strain step (t), its mean, its
// deviator (s) and s:s with the shear terms counted twice (Voigt order).
[[gnu::always_inline]] inline void trial_stress(const Batch& b, std::size_t j, double lambda, double two_mu,
                                                V2 (&t)[6], V2 (&s)[6], V2& mean, V2& s2) {
  V2 d[6];
  for (std::size_t i = 0; i < 6; ++i) d[i] = load2(&b.strain[i][j]) - load2(&b.state_strain[i][j]);
  const V2 tr = d[0] + d[1] + d[2];
  for (std::size_t i = 0; i < 3; ++i) t[i] = load2(&b.state_stress[i][j]) + lambda * tr + two_mu * d[i];
  for (std::size_t i = 3; i < 6; ++i) t[i] = load2(&b.state_stress[i][j]) + two_mu * d[i];
  mean = (t[0] + t[1] + t[2]) / 3.0;
  for (std::size_t i = 0; i < 3; ++i) s[i] = t[i] - mean;
  for (std::size_t i = 3; i < 6; ++i) s[i] = t[i];
  s2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2] + 2.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5]);
}

// The 3-D state rows of a batch (stresses, plastic strains, p, the strain
// echo: 19 values a point) streamed to `out`, which must lie on 16 bytes:
// the lanes of points j, j + 1 are the columns of two rows, 38 values, paired
// by unpacking (the pair that straddles the rows takes the last value of
// the first and the first of the second).
[[gnu::always_inline]] inline void stream_rows_3d(const Batch& b, std::size_t n, double* out) {
  constexpr std::size_t kRow = 19;
  std::size_t j = 0;
  for (; j + 2 <= n; j += 2) {
    __m128d v[kRow];
    for (std::size_t i = 0; i < 6; ++i) {
      v[i] = _mm_loadu_pd(&b.stress[i][j]);
      v[6 + i] = _mm_loadu_pd(&b.plastic[i][j]);
      v[13 + i] = _mm_loadu_pd(&b.strain[i][j]);
    }
    v[12] = _mm_loadu_pd(&b.p[0][j]);
    double* o = out + j * kRow;
    for (std::size_t k = 0; k < 9; ++k) _mm_stream_pd(o + 2 * k, _mm_unpacklo_pd(v[2 * k], v[2 * k + 1]));
    _mm_stream_pd(o + 18, _mm_shuffle_pd(v[18], v[0], 2));
    for (std::size_t k = 0; k < 9; ++k) _mm_stream_pd(o + 20 + 2 * k, _mm_unpackhi_pd(v[2 * k + 1], v[2 * k + 2]));
  }
  if (j < n) {
    // The last point of an odd count: its row starts on 16 bytes again.
    double row[kRow];
    for (std::size_t i = 0; i < 6; ++i) {
      row[i] = b.stress[i][j];
      row[6 + i] = b.plastic[i][j];
      row[13 + i] = b.strain[i][j];
    }
    row[12] = b.p[0][j];
    stream_values(out + j * kRow, row, kRow);
  }
}

// Point j of a batch as the point-by-point step reads it.
[[gnu::always_inline]] inline void batch_point(const Batch& b, std::size_t j, Vec6& strain, LawState& state) {
  for (std::size_t i = 0; i < 6; ++i) {
    strain[i] = b.strain[i][j];
    state.strain[i] = b.state_strain[i][j];
    state.stress[i] = b.state_stress[i][j];
    state.plastic_strain[i] = b.state_plastic[i][j];
  }
  state.p = b.state_p[0][j];
}

template <class Law>
concept BatchLaw = requires(const typename Law::Params& p, const MaterialPoint& m, double dt, Batch& b) {
  { Law::batchable(p) } -> std::same_as<bool>;
  { Law::map_batch(p, m, dt, b) } -> std::same_as<bool>;
};

// The batch of points first .. first + n, or false (nothing to rely on
// written) when it must go point by point.
template <class Law>
bool integrate_batch(const PlasticPointLayout& l, const PointRows& rows, std::size_t first, std::size_t n, double dt,
                     bool dt_valid, MaterialCache<Law>& material, Batch& b) {
  const std::size_t nm = rows.nm;
  const double* mrow = rows.material + first * nm;
  // One material: every row holds the bits of the row before it (one
  // pass over the batch's rows, which are contiguous).
  std::uint64_t differ = 0;
  for (std::size_t k = nm; k < n * nm; ++k)
    differ |= std::bit_cast<std::uint64_t>(mrow[k]) ^ std::bit_cast<std::uint64_t>(mrow[k - nm]);
  if (differ != 0) return false;
  if (!material.row || !same_row(mrow, material.row, nm)) material.load(*l.law, l, mrow, nm);
  if (!material.lame.ok() || !material.valid || !dt_valid || !material.params->ok() ||
      !Law::batchable(**material.params))
    return false;

  b.n = n;
  Vec6 e{};
  for (std::size_t j = 0; j < n; ++j) {
    gather_strain(l, rows.deformation + (first + j) * rows.nd, e);
    for (std::size_t i = 0; i < 6; ++i) b.strain[i][j] = e[i];
  }
  if (rows.previous) {
    LawState state;
    std::array<double, kMaxLawInternals> internals;
    for (std::size_t j = 0; j < n; ++j) {
      gather_state(l, rows.previous + (first + j) * rows.np, state, internals);
      for (std::size_t i = 0; i < 6; ++i) {
        b.state_strain[i][j] = state.strain[i];
        b.state_stress[i][j] = state.stress[i];
        b.state_plastic[i][j] = state.plastic_strain[i];
      }
      b.state_p[0][j] = state.p;
    }
  }
  // The lane past an odd count is computed too: a finite point, the rest
  // state.
  if (n % kLanes != 0) {
    for (std::size_t i = 0; i < 6; ++i) b.strain[i][n] = b.state_strain[i][n] = b.state_stress[i][n] = 0.0;
    for (std::size_t i = 0; i < 6; ++i) b.state_plastic[i][n] = 0.0;
    b.state_p[0][n] = 0.0;
  }
  // (The rest state is finite.)
  if (!finite_rows(b.strain, n) ||
      (rows.previous && (!finite_rows(b.state_strain, n) || !finite_rows(b.state_stress, n) ||
                         !finite_rows(b.state_plastic, n) || !finite_rows(b.state_p, n))))
    return false;

  if (!Law::map_batch(**material.params, material.m, dt, b)) return false;
  if (!finite_rows(b.stress, n) || !finite_rows(b.plastic, n) || !finite_rows(b.p, n)) return false;

  // The 3-D rows of pairs of points straight from the lanes, where the
  // pairs' rows start on 16 bytes.
  double* const out = rows.out + first * rows.n_out;
  if (!l.two_d && rows.n_out == 19 && reinterpret_cast<std::uintptr_t>(out) % 16 == 0) {
    stream_rows_3d(b, n, out);
    return true;
  }
  // Otherwise the rows are made in `stage` (in the cache) and streamed out
  // at once.
  double* stage = b.stage;
  if (!l.two_d) {
    // The 3-D row: stresses, plastic strains, p, the strain echo.
    for (std::size_t j = 0; j < n; ++j) {
      double* row = stage + j * rows.n_out;
      for (std::size_t i = 0; i < 6; ++i) row[i] = b.stress[i][j];
      for (std::size_t i = 0; i < 6; ++i) row[6 + i] = b.plastic[i][j];
      row[12] = b.p[0][j];
      for (std::size_t i = 0; i < 6; ++i) row[13 + i] = b.strain[i][j];
    }
  } else {
    LawUpdate u;
    u.count = 0;
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t i = 0; i < 6; ++i) {
        u.stress[i] = b.stress[i][j];
        u.plastic_strain[i] = b.plastic[i][j];
        e[i] = b.strain[i][j];
      }
      u.p = b.p[0][j];
      write_row(l, u, e, stage + j * rows.n_out);
    }
  }
  stream_values(out, stage, n * rows.n_out);
  return true;
}

template <class Law>
Status integrate_points(const PlasticPointLayout& l, const PointRows& rows, double dt) {
  const ReturnMapLaw& law = *l.law;
  const bool dt_valid = !law.rate_dependent || (dt >= 0.0 && !not_finite_bits(dt));
  MaterialCache<Law> material;
  if constexpr (BatchLaw<Law>) {
    if (l.kinematics != Kinematics::PlaneStress && law.internal_names.empty() && rows.n_out <= kMaxBatchRow) {
      Batch b;
      // The rest state of every point when there is no previous zone.
      if (!rows.previous) {
        for (std::size_t i = 0; i < 6; ++i) {
          std::fill_n(b.state_strain[i], kBatch, 0.0);
          std::fill_n(b.state_stress[i], kBatch, 0.0);
          std::fill_n(b.state_plastic[i], kBatch, 0.0);
        }
        std::fill_n(b.state_p[0], kBatch, 0.0);
      }
      for (std::size_t first = rows.first; first < rows.first + rows.count; first += kBatch) {
        const std::size_t n = std::min(kBatch, rows.first + rows.count - first);
        if (!integrate_batch(l, rows, first, n, dt, dt_valid, material, b))
          if (Status st = integrate_each(l, rows, first, n, dt, dt_valid, material); !st.ok()) {
            _mm_sfence();
            return st;
          }
      }
      // The streamed rows are in memory before the run is reported done.
      _mm_sfence();
      return {};
    }
  }
  return integrate_each(l, rows, rows.first, rows.count, dt, dt_valid, material);
}

}  // namespace ror::point_run
