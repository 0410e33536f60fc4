// The shared pieces of the exchange terms that couple into another
// model's unknowns (boundary transfer, interface transfer, radiation):
//   - target_physics checks each (primal, dual) pair against the target
//     model and decides the one physics nature the term carries;
//   - material_contract names the exchange coefficients h_<primal>;
//   - exchange_matrix integrates h·N_a·N_b over a boundary cell, within one
//     side or between two facing sides;
//   - check_distinct_pairs refuses a pair list that repeats a variable
//     (two local unknowns would share one degree-of-freedom key).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "atoms/named_options.hpp"
#include "containers/field.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"

namespace ror {

struct MaterialBound;  // models/kernel/finite_data.hpp

class CellGeom;
class Model;
class SubElementField;

using VariablePair = std::pair<std::string, std::string>;  // (primal, dual)

// The physics of the target sub-model that assembles every pair: for each
// pair, the first sub-model (model order, read-locked one at a time) whose
// dual of `primal` is exactly `dual` decides, by its first tag. Fails with
// "{label}: nothing to transfer — give at least one (primal, dual) pair",
// "{label}: the model it couples into assembles no `{p}` paired with `{d}`
// — its unknowns are [..], paired with the rows [..]", or "{label}:
// `({p}, {d})` belongs to a {} physics and the pairs before it to a {} one
// — a term carries a single nature, build one per physics".
Result<Physics> target_physics(std::string_view label, const Model& target, std::span<const VariablePair> pairs);

// "{label}: nothing to transfer — give at least one (primal, dual) pair,
// e.g. [("T", "q")] for a thermal exchange or [("u_x", "f_x"), …] for an
// elastic one" — the constructors' own refusal of an empty list.
Status require_pairs(std::string_view label, std::span<const VariablePair> pairs);

// "{label}: the primal `{}` is listed twice — each variable takes one pair"
// (or the same for a dual).
Status check_distinct_pairs(std::string_view label, std::span<const VariablePair> pairs);

// "h_" + primal, per pair in order.
std::vector<std::string> material_contract(std::span<const VariablePair> pairs);
// The bound of an exchange kind's component: an exchange coefficient h_*
// ≥ 0, anything else (an exterior value) any finite number.
MaterialBound exchange_bound(std::string_view component);
// The first and the second names of the pairs.
std::vector<std::string> primal_names_of(std::span<const VariablePair> pairs);
std::vector<std::string> dual_names_of(std::span<const VariablePair> pairs);

// Adds into `out` ((n_a·m) × (n_b·m), row-major, node-major: row a·m + k,
// column b·m + k) for each Gauss point g of side A's cell and pair k:
// c = h_k(g)·factor·w_g with h_k at (cell of A, g) through h[k] and w_g =
// det_j_w of A; a c of exactly 0 adds nothing, else N^A_a·N^B_b·c. Side B
// must carry as many Gauss points as side A (the caller guarantees it).
void exchange_matrix(const CellGeom& a, const CellGeom& b, const SubElementField& material,
                     std::span<const std::uint32_t> h, double factor, std::span<double> out);

// The load vector of the exchange terms: for each Gauss point g of the
// cell and pair k (of m), t = coef(g, k)·w_g; a t of exactly 0 adds
// nothing (a zero coefficient costs no shape evaluation), else N_a(g)·t
// goes to out[a·m + k], node-major.
void add_pair_loads(const CellGeom& cell, std::size_t m, FunctionRef<double(std::size_t, std::size_t)> coef,
                    std::span<double> out);

// add_pair_loads with coef(g, k) = material(k)·state(k) at the cell's
// Gauss point g, the residual of a linear exchange term (h·ΔT per pair):
// state_indices[k] and material_indices[k] are the pair's columns.
void add_product_loads(const CellGeom& cell, std::size_t m, const SubElementField& state,
                       std::span<const std::uint32_t> state_indices, const SubElementField& material,
                       std::span<const std::uint32_t> material_indices, std::span<double> out);

}  // namespace ror
