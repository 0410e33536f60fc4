// Text dumps: the full-content rendering behind every `dump()`, and the two
// shared renderers that lay cells of text out in aligned columns with
// elision.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace ror {

struct DumpOptions {
  std::size_t precision = 3;  // decimals of every number (at most 65535)
  std::size_t max_rows = 20;  // data rows shown before the rest is elided
  std::size_t max_cols = 12;  // data columns shown after the label column
};

inline constexpr std::size_t kMaxDumpPrecision = 65535;

// What every dumpable object provides.
template <class T>
concept Dumpable = requires(const T& t, const DumpOptions& o) {
  { t.dump(o) } -> std::same_as<std::string>;
};

// Number in fixed notation with the dump's precision.
std::string dump_number(double v, const DumpOptions& o);

// Header row and data rows of text cells; the first column is a label
// column. Every row has at least as many cells as the header. Columns are
// right-aligned to their widths in Unicode scalar values and separated by
// two spaces; elided rows and columns are announced by the lines
// "… ({} ligne(s) de plus)" and "… ({} colonne(s) de plus)".
std::string table(std::span<const std::string> headers, std::span<const std::vector<std::string>> rows,
                  const DumpOptions& o);
// The same for a table of `total` data rows of which only the first
// min(max_rows, total) are given (the others would be elided anyway).
std::string table(std::span<const std::string> headers, std::span<const std::vector<std::string>> shown_rows,
                  std::size_t total, const DumpOptions& o);

// A grid of numbers: row r is its label followed by values[r * C + c] for
// c < C (C = number of column labels), laid out by `table`.
std::string labeled_grid(std::span<const std::string> row_labels, std::span<const std::string> col_labels,
                         std::span<const double> values, const DumpOptions& o);

// Number of Unicode scalar values in UTF-8 text.
std::size_t char_count(const std::string& s);

}  // namespace ror
