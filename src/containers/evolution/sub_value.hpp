// The value of one sample of a curve: a number, a node-field zone or an
// element-field zone, and the linear blend of two such values.
//
// A field sample owns its component names and values and shares its
// support handle (the sealed point sub-mesh, or the finite-element
// sub-space), so every sample of a field curve refers to one support
// object. Copying a value copies names and values and shares the support.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "containers/element_field.hpp"
#include "containers/node_field.hpp"
#include "core/error.hpp"
#include "core/options.hpp"

namespace ror {

// The kind of a sample value, numbered as the archive writes it.
enum class ValueKind : std::uint8_t { Scalar = 0, Node = 1, Element = 2 };
// "scalar", "node", "element": the words messages print.
std::string_view kind_name(ValueKind k);

// What a query outside [first abscissa, last abscissa] yields: a failure,
// the nearest end value, or the linear continuation of the end interval.
enum class OutOfRange : std::uint8_t { Error = 0, Clamp = 1, Extrapolate = 2 };
// "error", "clamp", "extrapolate".
std::string_view policy_name(OutOfRange p);
// The named option "out_of_range policy": error | clamp | extrapolate.
extern const OptionTable kOutOfRangeOption;

// Alternatives in kind order: the variant index is the kind number.
using SubValue = std::variant<double, SubNodeField, SubElementField>;

inline ValueKind kind_of(const SubValue& v) { return static_cast<ValueKind>(v.index()); }

// (1 - t) a + t b, a fresh value. Numbers: each product rounded on its
// own, then added. Fields: both on one support handle ("check_same_
// components: operands are not on the same support") with the same set of
// names ("check_same_components: mismatched components ([..] vs [..])");
// the result lists a's components in a's order, each value combining the
// like-named components of both. Different kinds: "evolution: cannot
// interpolate between values of different kinds". The field scalings run
// on the global pool.
Result<SubValue> lerp(const SubValue& a, const SubValue& b, double t);

}  // namespace ror
