// Time series: one legacy VTK file per tabulated abscissa of a field
// evolution, and a JSON "file-series" index that lists them with their
// times, so that a viewer opens the series as one dataset with a time
// slider. The index is only ever written under a name ending in ".series":
// a path without that ending gets it appended ("run.vtk" -> "run.vtk.series"),
// so no JSON ever lands in a file named like a VTK file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <set>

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

// The name with `ext` cut off its end when it ends so (ASCII case ignored).
std::string_view without_ending(std::string_view name, std::string_view ext) {
  if (name.size() < ext.size()) return name;
  for (std::size_t i = 0; i < ext.size(); ++i) {
    char c = name[name.size() - ext.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ext[i]) return name;
  }
  return name.substr(0, name.size() - ext.size());
}

// The frames' stem: the index's file name without its ".series" and a
// ".vtk" before it ("run.vtk.series" -> "run", "run.1.vtk.series" ->
// "run.1"), so two series whose names differ anywhere else name their
// frames apart.
std::string frame_stem(std::string_view index_name) {
  return std::string(without_ending(without_ending(index_name, ".series"), ".vtk"));
}

// The frame names listed by a series index (its "name" values, JSON
// escapes read back); nothing for a file that is not one.
std::vector<std::string> listed_frames(std::string_view index) {
  std::vector<std::string> out;
  constexpr std::string_view kKey = "\"name\"";
  for (std::size_t at = index.find(kKey); at != std::string_view::npos; at = index.find(kKey, at + 1)) {
    std::size_t i = at + kKey.size();
    while (i < index.size() && (index[i] == ' ' || index[i] == ':' || index[i] == '\t')) ++i;
    if (i >= index.size() || index[i] != '"') continue;
    std::string name;
    for (++i; i < index.size() && index[i] != '"'; ++i) {
      if (index[i] != '\\' || i + 1 >= index.size()) {
        name += index[i];
        continue;
      }
      const char e = index[++i];
      if (e == 'u' && i + 4 < index.size()) {
        name += static_cast<char>(std::strtoul(std::string(index.substr(i + 1, 4)).c_str(), nullptr, 16));
        i += 4;
      } else {
        name += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      }
    }
    out.push_back(std::move(name));
  }
  return out;
}

// Series indexes are small; a file past this size is no index of ours.
constexpr std::size_t kIndexBytesMax = std::size_t{64} << 20;

// The text of the series index at `path`: empty when there is none, or it
// is no regular file, or larger than an index of this writer can be.
std::string index_text(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st;
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kIndexBytesMax) {
    text.resize(static_cast<std::size_t>(st.st_size));
    const ssize_t got = ::read(fd, text.data(), text.size());
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  ::close(fd);
  return text;
}

// Whether `name` is a frame name of this writer for `stem`:
// "{stem}_{number of four digits or more}.vtk".
bool is_own_frame_name(std::string_view name, std::string_view stem) {
  if (!name.starts_with(stem) || name.size() < stem.size() + 1 + 4 + 4 || name[stem.size()] != '_' ||
      !name.ends_with(".vtk"))
    return false;
  const std::string_view digits = name.substr(stem.size() + 1, name.size() - stem.size() - 1 - 4);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Removes, once a series has replaced its index, the frames the index it
// replaced listed that the new one does not (an earlier write with more
// frames): a viewer that opens the numbered group would show them beside
// the new ones. Only names of this writer's own numbering for the stem
// are touched, in the index's folder; best effort, as a removal that fails
// leaves a frame no index lists.
void remove_stale_frames(const std::string& dir, const std::string& stem, const std::vector<std::string>& old_frames,
                         const std::vector<std::string>& frames) {
  const std::set<std::string_view> kept(frames.begin(), frames.end());
  for (const std::string& name : old_frames) {
    if (kept.contains(name) || name.find('/') != std::string::npos || !is_own_frame_name(name, stem)) continue;
    struct stat st;
    const std::string frame_path = join(dir, name);
    if (::lstat(frame_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::unlink(frame_path.c_str());
  }
}

// Refuses a series whose frame files another series index in the same
// folder lists (a series written earlier under another name): writing it
// would change that series' frames without a word.
Status check_frames_free(const std::string& dir, std::string_view own_index, const std::vector<std::string>& frames) {
  const std::set<std::string_view> mine(frames.begin(), frames.end());
  const std::string folder = dir.empty() ? "." : dir;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return {};  // a folder that cannot be listed: the writes will tell
  std::vector<std::string> indexes;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view entry(e->d_name);
    if (entry != own_index && without_ending(entry, ".series").size() != entry.size()) indexes.emplace_back(entry);
  }
  ::closedir(d);
  std::sort(indexes.begin(), indexes.end());
  for (const std::string& other : indexes) {
    const std::string other_path = join(dir, other);
    for (const std::string& name : listed_frames(index_text(other_path)))
      if (mine.contains(name))
        return fail("vtk: the frame file {} of this series is listed by the series {} in the same folder — writing "
                    "would change that series' frames; give this series another name, or remove {} first",
                    name, other_path, other_path);
  }
  return {};
}

// A series target must name a file beside which the frames are written:
// a folder (or a name ending in "/") and a device or a pipe are refused.
Status check_target(const std::string& path, const std::string& index_path) {
  if (path.empty() || path.back() == '/') return Error::os(EISDIR, "writing", path);
  for (const std::string* p : {&path, &index_path}) {
    struct stat st;
    if (::stat(p->c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) return Error::os(EISDIR, "writing", *p);
    if (!S_ISREG(st.st_mode))
      return fail("vtk: {} is a device or a pipe, not a file: a series writes its index and its frame files beside "
                  "its path — give the index a file name in a folder",
                  *p);
  }
  return {};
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
    ROR_TRY(cancel.check());
  }
  Layout l;
  {
    std::vector<const NodeField*> nodes;
    std::vector<const ElementField*> elements;
    for (const auto& f : node_frames) nodes.push_back(&f);
    for (const auto& f : element_frames) elements.push_back(&f);
    l = ROR_TRY(layout(mesh, nodes, elements, cancel));
  }
  ROR_TRY(check_writable(l));
  node_frames.clear();
  element_frames.clear();

  const std::string index_path = series_index_path(path);
  ROR_TRY(check_target(path, index_path));
  const PathParts parts = split_path(index_path);
  if (!parts.name) return Error::os(EISDIR, "writing", path);
  const std::string stem = frame_stem(*parts.name);
  std::vector<std::string> frame_names;
  frame_names.reserve(times.size());
  for (std::size_t i = 0; i < times.size(); ++i) frame_names.push_back(fmt::format("{}_{:04}.vtk", stem, i));
  ROR_TRY(check_frames_free(parts.dir, *parts.name, frame_names));
  // The frames of this series' earlier write, which the new index replaces.
  const std::vector<std::string> old_frames = listed_frames(index_text(index_path));

  Sink common;
  common.binary = binary;
  common.cancel = &cancel;
  // Reserved once: growing a buffer of a hundred megabytes copies it
  // whole, a stretch no poll can split.
  common.buf.reserve(binary ? binary_geometry_size(l) : text_geometry_bound(l));
  ROR_TRY(write_geometry(common, l, kind == ValueKind::Node ? "rororide node field" : "rororide element field"));
  ROR_TRY(common.status());

  std::string index = "{\n  \"file-series-version\": \"1.0\",\n  \"files\": [\n";
  std::vector<std::string> written;
  written.reserve(times.size() + 1);
  std::vector<fileio::ReplacingFile> files;
  files.reserve(times.size() + 1);
  for (std::size_t i = 0; i < times.size(); ++i) {
    const std::string& name = frame_names[i];
    const std::string frame_path = join(parts.dir, name);
    fileio::ReplacingFile& out = files.emplace_back(ROR_TRY(fileio::ReplacingFile::open(frame_path, cancel)));
    // The common part is written as it is, the frame's data streamed after
    // it: no copy of the geometry per frame, and every piece polled.
    ROR_TRY(out.write(common.view()));
    Sink file;
    file.binary = binary;
    file.cancel = &cancel;
    file.file = &out;
    file.buf.reserve(Sink::kFlushBytes + (std::size_t{1} << 16));
    if (kind == ValueKind::Node) write_point_data(file, l, i);
    else ROR_TRY(write_cell_data(file, l, i));
    file.flush();
    ROR_TRY(file.status());
    ROR_TRY(out.close());
    written.push_back(frame_path);
    index += fmt::format("    {{ \"name\": \"{}\", \"time\": {} }}{}\n", json_escaped(name), num(times[i]),
                         i + 1 < times.size() ? "," : "");
  }
  index += "  ]\n}\n";
  // The layout and the common part are released before the last poll (in
  // commit_all): nothing long (the unmapping of hundreds of megabytes)
  // runs between it and the return.
  l = Layout{};
  Bytes().swap(common.buf);
  fileio::ReplacingFile& out = files.emplace_back(ROR_TRY(fileio::ReplacingFile::open(index_path, cancel)));
  ROR_TRY(out.write(index));
  ROR_TRY(fileio::ReplacingFile::commit_all(files));
  remove_stale_frames(parts.dir, stem, old_frames, frame_names);
  written.push_back(index_path);
  return written;
}

}  // namespace ror::ops::vtk
