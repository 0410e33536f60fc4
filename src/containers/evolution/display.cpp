// The text forms of a curve: summary, debug form and dump.
#include "containers/evolution/sub_evolution.hpp"
#include "core/debug.hpp"
#include "core/format.hpp"

namespace ror {

// Also the first line of dump. policy_ is the curve's own default, which a query may override, so
// the printed policy isn't necessarily the one a given lookup used.
std::string SubEvolution::display() const {
  return fmt::format("SubEvolution: {} sample(s), {} value(s), out_of_range={}", size(), kind_name(kind()),
                     policy_name(policy_));
}

std::string SubEvolution::debug(bool pretty) const {
  dbg::Struct s("SubEvolution", pretty);
  s.field("samples", std::to_string(size()));
  s.field("kind", dbg::quoted(kind_name(kind())));
  s.field("out_of_range", dbg::quoted(policy_name(policy_)));
  return s.finish();
}

namespace {

// A field sample is summed up by its count of nodes or cells, since a whole zone can't fit in one
// table cell; only scalars show their value.
std::string value_cell(const SubValue& v, const DumpOptions& o) {
  switch (kind_of(v)) {
    case ValueKind::Scalar: return dump_number(std::get<double>(v), o);
    case ValueKind::Node: return fmt::format("SubNodeField({} node(s))", std::get<SubNodeField>(v).node_count());
    default: return fmt::format("SubElementField({} cell(s))", std::get<SubElementField>(v).n_cells());
  }
}

}  // namespace

// Rows come out in abscissa order, the order in which the curve stores its samples. The table gets
// the full size() beside the shown rows, so the two differ when max_rows is smaller.
std::string SubEvolution::dump(const DumpOptions& o) const {
  const std::string headers[] = {"abscissa", "value"};
  // Only the rows the table can show are formatted.
  const std::size_t shown = std::min(o.max_rows, size());
  std::vector<std::vector<std::string>> rows;
  rows.reserve(shown);
  for (std::size_t i = 0; i < shown; ++i) rows.push_back({dump_number(abscissas_[i], o), value_cell(values_[i], o)});
  return display() + "\n" + table(headers, rows, size(), o);
}

}  // namespace ror
