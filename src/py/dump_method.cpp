#include "py/dump_method.hpp"

namespace ror::py {

PyResult<DumpOptions> dump_options(std::size_t precision, std::size_t max_rows, std::size_t max_cols) {
  if (precision > kMaxDumpPrecision)
    return value_error("dump: precision must be at most " + std::to_string(kMaxDumpPrecision) + ", got " +
                       std::to_string(precision));
  return DumpOptions{precision, max_rows, max_cols};
}

PyResult<void> print_dump(const std::string& text) {
  if (!py_print(text)) return Raised{};
  return {};
}

}  // namespace ror::py
