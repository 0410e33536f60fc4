/*
 * Lays text cells out as aligned tables, cutting rows and columns beyond the limits in the
 * options. Both table forms and the numeric grid end in one layout routine, which first builds the
 * reduced table with its elision marks, then measures column widths over it, then writes it out.
 * Widths are thus taken only from cells that are printed.
 */
#include "core/dump.hpp"

#include <algorithm>

#include "core/num.hpp"

namespace ror {

// The precision is capped before the cast to unsigned, so a huge request cannot wrap to a small
// one.
std::string dump_number(double v, const DumpOptions& o) {
  return fixed(v, static_cast<unsigned>(std::min(o.precision, kMaxDumpPrecision)));
}

std::size_t char_count(const std::string& s) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx; counting the other bytes counts characters,
  // so "é" is one.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

namespace {

// Lays out the header and the first rows of a table of `total` data rows;
// `rows` holds at least min(max_rows, total) rows.
std::string layout(std::span<const std::string> headers, std::span<const std::vector<std::string>> rows,
                   std::size_t total, const DumpOptions& o) {
  const std::size_t h = headers.size();
  // Returning here also keeps h - 1 below from wrapping around on an empty header.
  if (h == 0) return {};
  const bool cols_elided = o.max_cols < h - 1;
  // The label column is kept on top of max_cols: with 15 headers and a limit of 12, 13 columns
  // stay and 2 are reported as elided.
  const std::size_t keep = cols_elided ? o.max_cols + 1 : h;
  const std::size_t shown_rows = std::min(o.max_rows, total);
  const bool rows_elided = o.max_rows < total;

  std::vector<std::vector<std::string>> out;
  out.reserve(shown_rows + 2);
  // A row shorter than the header is padded with empty cells.
  auto cut = [&](std::span<const std::string> cells) {
    std::vector<std::string> r(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(std::min(keep, cells.size())));
    // Every row ends up with the same number of cells as the header row, which the width and
    // output loops rely on when they index by column.
    r.resize(keep);
    if (cols_elided) r.emplace_back("…");
    return r;
  };
  out.push_back(cut(headers));
  for (std::size_t i = 0; i < shown_rows && i < rows.size(); ++i) out.push_back(cut(rows[i]));
  // The mark row is as wide as the cut header, including its "…" column if there is one.
  if (rows_elided) out.emplace_back(out.front().size(), "⋮");

  const std::size_t ncols = out.front().size();
  std::vector<std::size_t> width(ncols, 0);
  for (const auto& r : out)
    for (std::size_t c = 0; c < ncols; ++c) width[c] = std::max(width[c], char_count(r[c]));

  std::string text;
  for (const auto& r : out) {
    for (std::size_t c = 0; c < ncols; ++c) {
      if (c) text += "  ";
      text.append(width[c] - char_count(r[c]), ' ');
      text += r[c];
    }
    text += '\n';
  }
  // The count comes from the full total, not from the rows passed in: 50 rows with a limit of 20
  // report 30.
  if (rows_elided) text += "… (" + std::to_string(total - o.max_rows) + " ligne(s) de plus)\n";
  if (cols_elided) text += "… (" + std::to_string(h - 1 - o.max_cols) + " colonne(s) de plus)\n";
  return text;
}

}  // namespace

std::string table(std::span<const std::string> headers, std::span<const std::vector<std::string>> rows,
                  const DumpOptions& o) {
  return layout(headers, rows, rows.size(), o);
}

std::string table(std::span<const std::string> headers, std::span<const std::vector<std::string>> shown_rows,
                  std::size_t total, const DumpOptions& o) {
  return layout(headers, shown_rows, total, o);
}

std::string labeled_grid(std::span<const std::string> row_labels, std::span<const std::string> col_labels,
                         std::span<const double> values, const DumpOptions& o) {
  std::vector<std::string> headers;
  headers.reserve(col_labels.size() + 1);
  // The empty first header sits above the row labels.
  headers.emplace_back();
  headers.insert(headers.end(), col_labels.begin(), col_labels.end());
  const std::size_t c_count = col_labels.size();
  // Only rows and columns that can be shown are formatted.
  const std::size_t shown = std::min(o.max_rows, row_labels.size());
  const std::size_t cols = std::min(c_count, o.max_cols);
  std::vector<std::vector<std::string>> rows;
  rows.reserve(shown);
  for (std::size_t r = 0; r < shown; ++r) {
    std::vector<std::string> row;
    row.reserve(c_count + 1);
    row.push_back(row_labels[r]);
    // The row stride is the full column count even when columns are cut. Empty strings stand in
    // for the cut cells, which layout drops.
    for (std::size_t c = 0; c < c_count; ++c)
      row.push_back(c < cols ? dump_number(values[r * c_count + c], o) : std::string());
    rows.push_back(std::move(row));
  }
  return layout(headers, rows, row_labels.size(), o);
}

}  // namespace ror
