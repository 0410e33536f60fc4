/*
 * Packs the dump limits into options and prints rendered text, reporting a failed print as Raised.
 */
#include "py/dump_method.hpp"

namespace ror::py {

PyResult<DumpOptions> dump_options(std::size_t precision, std::size_t max_rows, std::size_t max_cols) {
  return DumpOptions{precision, max_rows, max_cols};
}

PyResult<void> print_dump(const std::string& text) {
  if (!py_print(text)) return Raised{};
  return {};
}

}  // namespace ror::py
