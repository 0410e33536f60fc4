// Records of curves and the inline form of evolutions.
//
//   SubEvolution  abscissas: list of f64 | values: list of (variant index:
//                 0 scalar f64, 1 node zone, 2 element zone; then its
//                 inline form) | out_of_range: variant index 0..2 |
//                 abscissa_type: optional text | ordinate_type: optional text
//   Evolution     subs: list of curve ids | out_of_range: variant index 0..2
//
// A curve read back is checked like a new one (at least one sample, as
// many values as abscissas, strictly increasing finite abscissas, one
// kind, one support and component count for field samples), and an
// evolution's curves must share one kind: a damaged or foreign file is
// refused at load rather than met later by a query.
#include <cmath>

#include "codec/portable.hpp"
#include "core/format.hpp"

namespace ror::archive {

namespace {

Status write_value(Writer& w, const SubValue& v) {
  w.variant(static_cast<std::uint32_t>(v.index()));
  if (const double* x = std::get_if<double>(&v)) {
    w.f64(*x);
    return {};
  }
  if (const auto* z = std::get_if<SubNodeField>(&v)) return write_zone(w, *z);
  return write_zone(w, std::get<SubElementField>(v));
}

Result<SubValue> read_value(Reader& r) {
  switch (ROR_TRY(r.variant(3))) {
    case 0: return SubValue(ROR_TRY(r.f64()));
    case 1: return SubValue(ROR_TRY(read_node_zone(r)));
    default: return SubValue(ROR_TRY(read_element_zone(r)));
  }
}

void write_name(Writer& w, const std::optional<std::string>& name) {
  w.option_tag(name.has_value());
  if (name) w.text(*name);
}

Result<std::optional<std::string>> read_name(Reader& r) {
  if (!ROR_TRY(r.option_tag())) return std::optional<std::string>();
  return std::optional<std::string>(ROR_TRY(r.text()));
}

}  // namespace

// An infinite abscissa is a valid query bound in memory but cannot be
// checked back for order on load; it is refused here so that no file is
// written that the reader would refuse.
Result<Bytes> Portable<SubEvolution>::to_bytes(const SubEvolution& c) {
  for (double x : c.abscissas())
    if (!std::isfinite(x)) return fail("SubEvolution: abscissa {} cannot be archived (not a finite number)", num(x));
  Writer w;
  w.f64s(c.abscissas());
  w.u64(c.values().size());
  for (const SubValue& v : c.values()) ROR_TRY(write_value(w, v));
  w.variant(static_cast<std::uint32_t>(c.out_of_range()));
  write_name(w, c.abscissa_type());
  write_name(w, c.ordinate_type());
  return w.take();
}

Result<SubEvolution> Portable<SubEvolution>::from_bytes(ByteSpan payload) {
  Reader r(payload, "struct SubEvolution with 5 elements");
  std::vector<double> abscissas = ROR_TRY(r.f64s());
  const std::uint64_t n = ROR_TRY(r.u64());
  std::vector<SubValue> values;
  // Grown value by value: the count is not trusted.
  for (std::uint64_t i = 0; i < n; ++i) values.push_back(ROR_TRY(read_value(r)));
  const auto policy = static_cast<OutOfRange>(ROR_TRY(r.variant(3)));
  std::optional<std::string> abscissa_type = ROR_TRY(read_name(r));
  std::optional<std::string> ordinate_type = ROR_TRY(read_name(r));
  Result<SubEvolution> c = SubEvolution::from_parts(std::move(abscissas), std::move(values), policy,
                                                    std::move(abscissa_type), std::move(ordinate_type));
  if (!c.ok()) return Error::serialization(c.error().display());
  return c;
}

Result<Bytes> Container<Evolution>::to_payload(const Evolution& e) {
  Writer w;
  ROR_TRY(write_handles(w, e.subs));
  w.variant(static_cast<std::uint32_t>(e.out_of_range));
  return w.take();
}

Result<Evolution> Container<Evolution>::from_payload(ByteSpan payload) {
  Reader r(payload, "struct Evolution with 2 elements");
  const std::uint64_t n = ROR_TRY(r.u64());
  Evolution e;
  for (std::uint64_t i = 0; i < n; ++i) {
    SubEvolutionHandle h = ROR_TRY(read_handle<SubEvolution>(r));
    if (Status s = e.add_sub(std::move(h)); !s.ok()) return Error::serialization(s.error().display());
  }
  e.out_of_range = static_cast<OutOfRange>(ROR_TRY(r.variant(3)));
  return e;
}

}  // namespace ror::archive
