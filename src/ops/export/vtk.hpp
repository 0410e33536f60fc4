// Legacy VTK files of an unstructured grid ("# vtk DataFile Version 3.0"):
// one mesh with one node field (point data) or one element field (cell
// data, the per-cell mean of its Gauss-point values), in text form or in
// binary form (big-endian numbers), and time series of them.
//
// Text numbers are the shortest decimals that read back to the same value,
// without exponent ("0.1", "100", "-0"); NaN and the infinities read
// "NaN", "inf" and "-inf" (VTK 9.7's text reader reads them back, older
// ones refuse them; the binary form stores them as they are). Component names become array
// names that VTK's reader gives back unchanged: the characters it would
// misread (white space, controls, "%", '"') are written as "%XX" per byte,
// the escape VTK's own writer uses and its reader decodes. An empty name,
// which would make readers drop every array of the file, is refused before
// anything is written.
//
// The binary form stores point indices as 32-bit signed integers, so a
// mesh that writes 2^31 points or more is refused in that form rather than
// have its indices cut.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "containers/element_field.hpp"
#include "containers/evolution/evolution.hpp"
#include "containers/mesh.hpp"
#include "containers/node_field.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/file_io.hpp"
#include "ops/export/vtk_layout.hpp"

namespace ror::ops::vtk {

// The largest point count the binary form can index.
inline constexpr std::size_t kMaxBinaryPoints = std::size_t{1} << 31;

// What a file carries besides the geometry.
using Content = std::variant<std::monostate, const NodeField*, const ElementField*>;

// File bytes. Grown without being zero-filled first (every byte is
// written), and advised onto huge pages when large: a file of tens of
// megabytes otherwise spends most of its time in page faults.
using Bytes = std::vector<char, NoInitAllocator<char>>;

// The output being built: the whole file in memory, or, with a file,
// streamed to that file in pieces (a reused buffer of a few megabytes: a
// file of tens of megabytes built whole spends more time in page faults of
// fresh memory than in making its bytes).
//
// Every writer's encoding runs through the two loops of a sink (`items`
// for fixed-size binary pieces, the text formatting for numbers and
// cells), which make their output a few megabytes at a time and poll
// `cancel` between those rounds on the calling thread: Ctrl-C stops the
// encoding of any file within one round (milliseconds), whatever its
// size, and after an interrupt or a failed write nothing more is made.
struct Sink {
  Bytes buf;
  bool binary = false;
  fileio::ReplacingFile* file = nullptr;  // streaming to this file when set
  const Cancel* cancel = nullptr;         // polled between rounds of the encoding
  std::optional<Error> failure;           // the first failed write (or the interrupt)
  std::size_t written = 0;                // bytes written to it so far

  bool streaming() const { return file != nullptr; }
  bool stopped() const { return failure.has_value(); }
  // Between rounds of the encoding: an interrupt stops the sink as a
  // failed write does.
  void poll() {
    if (stopped() || !cancel) return;
    if (Status s = cancel->check(); !s.ok()) failure = std::move(s).error();
  }
  // The interrupt or the failed write that stopped the sink, if any.
  Status status() const {
    if (failure) return *failure;
    return {};
  }
  void append(std::string_view s) {
    if (stopped()) return;
    buf.insert(buf.end(), s.begin(), s.end());
    if (streaming() && buf.size() >= kFlushBytes) flush();
  }
  // Room for n more bytes at the end; returns where they start.
  char* grow(std::size_t n) {
    if (stopped()) buf.clear();  // nothing more reaches the file
    const std::size_t at = buf.size();
    buf.resize(at + n);
    return buf.data() + at;
  }
  // n items of `size` bytes each, made by fill(b, e, dst) for the items
  // [b, e) at dst, in parallel pieces, a few megabytes at a time (in
  // streaming mode each written out before the next is made), the probe
  // polled between them.
  template <class F>
  void items(std::size_t n, std::size_t size, F&& fill);
  // Streaming: writes out what the buffer holds.
  void flush();
  std::string_view view() const { return {buf.data(), buf.size()}; }

  static constexpr std::size_t kFlushBytes = std::size_t{1} << 22;
};

// The whole file; nothing is returned on error.
Result<Bytes> vtk_bytes(const Mesh& mesh, const Content& content, bool binary);

// The pieces a series reuses. `write_geometry` appends the header (with
// `title`), POINTS, CELLS and CELL_TYPES; the data writers append the
// POINT_DATA or CELL_DATA section of field `row` of the layout.
// "vtk: a mesh submesh carries no element-field zone — the field must come
// from a space built on this mesh" when the element field does not cover
// every written cell.
Status write_geometry(Sink& sink, const Layout& layout, std::string_view title);
void write_point_data(Sink& sink, const Layout& layout, std::size_t row);
Status write_cell_data(Sink& sink, const Layout& layout, std::size_t row);
// An upper bound of the bytes of the binary form of the geometry and of
// one data section (text forms are not bounded in advance).
std::size_t binary_geometry_size(const Layout& layout);
// An upper bound of the bytes of the text form of the geometry (only the
// pages written into are ever touched).
std::size_t text_geometry_bound(const Layout& layout);
std::size_t binary_data_size(const Layout& layout);

// The array name of a component: every byte of a white-space or control
// character, of "%", '"' and of invalid UTF-8 as "%XX" (upper-case hex),
// everything else unchanged ("a b%" -> "a%20b%25", "oké" -> "oké").
std::string sanitize(std::string_view name);

// What must hold before any byte is written: no empty component name, and
// every element field covering every written cell (the message of
// `write_cell_data`).
Status check_writable(const Layout& layout);

// The index file of a series written at `path`: `path` itself when it ends
// in ".series" (any case), else `path` + ".series".
std::string series_index_path(const std::string& path);

// One file per tabulated abscissa of a node- or element-field evolution,
// named "{stem}_{i:04}.vtk" beside `path` (stem: the file name up to its
// first dot), and at `series_index_path(path)` a JSON "file-series" index
// listing them with their times. Every check (grid,
// kind, frames, layout, finite times) comes before the first file is
// written, and the files replace earlier ones only once all of them are
// written (frames first, the index last): a failure leaves the earlier
// series as it was; so does an interrupt (`cancel`, polled between pieces
// and before the renames). Returns the written paths, frames first, then
// the index.
Result<std::vector<std::string>> write_vtk_series(const Mesh& mesh, const Evolution& evolution,
                                                  const std::string& path, bool binary,
                                                  const Cancel& cancel = kNoCancel);

// The file of `vtk_bytes` at `path`, streamed once every check has passed
// into a temporary file beside it and renamed over it only when complete: a
// refused mesh or field, a failed write or an interrupt leaves an existing
// file untouched and no partial file. Errors of the system name the path.
Status export_file(const Mesh& mesh, const Content& content, bool binary, const std::string& path,
                   const Cancel& cancel = kNoCancel);

}  // namespace ror::ops::vtk
