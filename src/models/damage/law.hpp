// The direct-update damage laws of the damage sub-model: each computes the
// new stress, damage and history in closed form from the total strain and
// the previous history variables (no iteration, no strain increment, no
// time step).
//
// A law is one source file beside this one that fills one
// `DirectUpdateLaw` entry (its component and history names and its
// update); the entry is listed once in the table of law.cpp at the law's
// `DamageLaw` index.
//
// Strains and stresses are six values in the order xx, yy, zz, yz, xz, xy
// with tensor shear components. Every damage is clamped to
// [0, 0.999999999999]: a fully damaged point keeps a tiny stiffness.
// Laws are stateless pure functions, called from many workers at once;
// they allocate nothing except to form an error message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.hpp"

namespace ror {

// The laws by archive index; the order never changes.
enum class DamageLaw : std::uint8_t { Mazars = 0, DamageTc = 1, SicSic = 2 };
inline constexpr std::size_t kDamageLawCount = 3;
// "mazars", "damage_tc", "sic_sic".
std::string_view damage_law_name(DamageLaw law);

inline constexpr double kMaxDamage = 0.999999999999;
inline constexpr std::size_t kMaxDamageInternals = 8;

// Component k of the law's list is values[required[k]].
struct DamageMaterial {
  std::span<const double> values;
  std::span<const std::uint32_t> required;
  double get(std::size_t k) const { return values[required[k]]; }
};

struct DamageUpdate {
  std::array<double, 6> stress{};
  double damage = 0.0;
  std::array<double, kMaxDamageInternals> internals{};
  std::uint32_t count = 0;
};

struct DirectUpdateLaw {
  DamageLaw law;
  // The required material components for a space dimension, "E", "nu" first.
  std::span<const std::string_view> (*material_components)(std::size_t dim) = nullptr;
  std::span<const std::string_view> internal_names;
  // How many of the leading internal names are the history the update
  // reads from the previous state (the others are outputs only: a previous
  // state is never asked for them).
  std::size_t history_count = 0;
  // From the total strain and the previous history (a value past the
  // span's end counts as 0).
  Result<DamageUpdate> (*update)(const std::array<double, 6>& strain, std::span<const double> previous,
                                 const DamageMaterial& material, std::size_t dim) = nullptr;
  // The law's own tests of its parameters beyond "finite" (null: none).
  Status (*check_parameters)(const DamageMaterial& material, std::size_t dim) = nullptr;
};

const DirectUpdateLaw& damage_law(DamageLaw law);

// The law's update after what every law refuses, naming the law and the
// component: a material component after E and nu that is not finite
// ("damage ({}): {} = {} must be finite"), the law's own parameter tests,
// a strain value that is not finite ("damage ({}): the strain eps_xx =
// NaN is not finite") and a previous history value that is not finite
// ("damage ({}): the previous state's kappa = inf is not finite").
Result<DamageUpdate> damage_update(const DirectUpdateLaw& law, const std::array<double, 6>& strain,
                                   std::span<const double> previous, const DamageMaterial& material,
                                   std::size_t dim);

// Parameter tests: "damage ({law}): {name} = {value} must be positive",
// "... must not be negative", "... must lie in [lo, hi]"; a value that is
// not finite fails with "... must be finite" first.
Status require_positive(DamageLaw law, std::string_view name, double value);
Status require_non_negative(DamageLaw law, std::string_view name, double value);
Status require_in(DamageLaw law, std::string_view name, double value, double lo, double hi);

// ---- shared pieces of the laws ---------------------------------------------

double clamp_damage(double d);
// The max of a history value and a candidate, ignoring a NaN operand.
inline double history_max(double a, double b) { return a != a ? b : (b != b ? a : (a > b ? a : b)); }
// λ and μ of E (component 0) and ν (component 1); the caller checked them.
struct Lame {
  double lambda = 0.0;
  double mu = 0.0;
};
Lame lame_constants(double e, double nu);
// σ̃ = λ tr(ε) I + 2μ ε, as a symmetric 3 × 3 matrix (row-major).
std::array<double, 9> effective_stress(const std::array<double, 6>& strain, const Lame& l);
// The symmetric 3 × 3 matrix of a six-slot tensor and back.
std::array<double, 9> to_matrix(const std::array<double, 6>& v);
std::array<double, 6> to_voigt(const std::array<double, 9>& m);
// Eigenvalues (ascending) and, if `vectors` is given, unit eigenvectors as
// its columns, of a symmetric 3 × 3 matrix.
std::array<double, 3> symmetric_eigen(const std::array<double, 9>& m, std::array<double, 9>* vectors);

}  // namespace ror
