// Time series: one legacy VTK file per tabulated abscissa of a field
// evolution, and a JSON "file-series" index that lists them with their
// times, so that a viewer opens the series as one dataset with a time
// slider. The index is only ever written under a name ending in ".series":
// a path without that ending gets it appended ("run.vtk" -> "run.vtk.series"),
// so no JSON ever lands in a file named like a VTK file.
#include <cerrno>
#include <cmath>

#include "core/file_io.hpp"
#include "core/format.hpp"
#include "ops/export/vtk.hpp"

namespace ror::ops::vtk {

namespace {

// The file name and the directory of a path, read as the system reads it:
// trailing separators and "." components do not count, and a path whose
// last component is ".." (or the root, or nothing) names no file.
struct PathParts {
  std::optional<std::string> name;
  std::string dir;
};

PathParts split_path(std::string p) {
  for (;;) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.size() > 2 && p.ends_with("/.")) p.resize(p.size() - 2);
    else break;
  }
  const std::size_t slash = p.rfind('/');
  std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  std::string dir = slash == std::string::npos ? std::string() : p.substr(0, slash == 0 ? 1 : slash);
  if (last.empty() || last == "." || last == "..") return {std::nullopt, std::move(dir)};
  return {std::move(last), std::move(dir)};
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// A JSON string body: quotes, backslashes and control characters escaped.
std::string json_escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '"') out += "\\\"";
    else if (ch == '\\') out += "\\\\";
    else if (c < 0x20) out += fmt::format("\\u{:04x}", c);
    else out += ch;
  }
  return out;
}

// Whether a name ends with ".series", compared without regard to ASCII case.
bool is_series_name(std::string_view p) {
  constexpr std::string_view kExt = ".series";
  if (p.size() < kExt.size()) return false;
  for (std::size_t i = 0; i < kExt.size(); ++i) {
    char c = p[p.size() - kExt.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kExt[i]) return false;
  }
  return true;
}

}  // namespace

std::string series_index_path(const std::string& path) { return is_series_name(path) ? path : path + ".series"; }

Result<std::vector<std::string>> write_vtk_series(const Mesh& mesh, const Evolution& evolution,
                                                  const std::string& path, bool binary, const Cancel& cancel) {
  const std::vector<double> times = ROR_TRY(evolution.shared_abscissas());
  const ValueKind kind = ROR_TRY(evolution.kind());
  if (kind == ValueKind::Scalar) return fail("vtk: a series needs an evolution of fields, not of scalars");
  // The index is JSON, which has no spelling for an infinite time.
  for (double t : times)
    if (!std::isfinite(t)) return fail("vtk: series time {} is not a finite number — the index could not be read", num(t));

  std::vector<NodeField> node_frames;
  std::vector<ElementField> element_frames;
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (kind == ValueKind::Node) node_frames.push_back(ROR_TRY(evolution.node_frame(i)));
    else element_frames.push_back(ROR_TRY(evolution.element_frame(i)));
  }
  Layout l;
  {
    std::vector<const NodeField*> nodes;
    std::vector<const ElementField*> elements;
    for (const auto& f : node_frames) nodes.push_back(&f);
    for (const auto& f : element_frames) elements.push_back(&f);
    l = ROR_TRY(layout(mesh, nodes, elements));
  }
  ROR_TRY(check_writable(l));
  node_frames.clear();
  element_frames.clear();

  const PathParts parts = split_path(path);
  if (!parts.name) return Error::os(EISDIR, "writing", path);
  std::string stem = *parts.name;
  stem.resize(std::min(stem.size(), stem.find('.')));

  Sink common;
  common.binary = binary;
  if (binary) common.buf.reserve(binary_geometry_size(l));
  ROR_TRY(write_geometry(common, l, kind == ValueKind::Node ? "rororide node field" : "rororide element field"));

  std::string index = "{\n  \"file-series-version\": \"1.0\",\n  \"files\": [\n";
  std::vector<std::string> written;
  written.reserve(times.size() + 1);
  std::vector<fileio::ReplacingFile> files;
  files.reserve(times.size() + 1);
  for (std::size_t i = 0; i < times.size(); ++i) {
    const std::string name = fmt::format("{}_{:04}.vtk", stem, i);
    Sink file;
    file.binary = binary;
    file.buf.reserve(common.buf.size() + (binary ? binary_data_size(l) : 0));
    file.buf.insert(file.buf.end(), common.buf.begin(), common.buf.end());
    if (kind == ValueKind::Node) write_point_data(file, l, i);
    else ROR_TRY(write_cell_data(file, l, i));
    const std::string frame_path = join(parts.dir, name);
    fileio::ReplacingFile& out = files.emplace_back(ROR_TRY(fileio::ReplacingFile::open(frame_path, cancel)));
    ROR_TRY(out.write(file.view()));
    ROR_TRY(out.close());
    written.push_back(frame_path);
    index += fmt::format("    {{ \"name\": \"{}\", \"time\": {} }}{}\n", json_escaped(name), num(times[i]),
                         i + 1 < times.size() ? "," : "");
  }
  index += "  ]\n}\n";
  const std::string index_path = series_index_path(path);
  fileio::ReplacingFile& out = files.emplace_back(ROR_TRY(fileio::ReplacingFile::open(index_path, cancel)));
  ROR_TRY(out.write(index));
  ROR_TRY(fileio::ReplacingFile::commit_all(files));
  written.push_back(index_path);
  return written;
}

}  // namespace ror::ops::vtk
