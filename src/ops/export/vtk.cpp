#include "ops/export/vtk.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "atoms/element_kind.hpp"
#include "format.hpp"
#include "parallel.hpp"

namespace ror::ops::vtk {

namespace {

// ---- binary: big-endian numbers ------------------------------------------

inline char* put_be32(char* p, std::uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
  return p + 4;
}

inline char* put_be64(char* p, double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, 8);
  u = __builtin_bswap64(u);
  std::memcpy(p, &u, 8);
  return p + 8;
}

// Room for n more bytes at the end of out; returns where they start.
char* grow(std::string& out, std::size_t n) {
  const std::size_t at = out.size();
  out.resize(at + n);
  return out.data() + at;
}

// ---- text: formatted in parallel, appended in item order -------------------

inline char* put_num(char* p, double v) { return p + Num{v}.write(p); }

inline char* put_uint(char* p, std::uint64_t v) { return std::to_chars(p, p + 20, v).ptr; }

// Formats items [0, n) into out, in order. The items are cut into chunks
// of at least par::kMinItems that are formatted on the pool, each into its
// own text, then appended in chunk order: the result is that of a
// sequential pass. One item's text is at most kItemChars bytes.
constexpr std::size_t kItemChars = 4096;

template <class F>
void parallel_text(std::string& out, std::size_t n, std::size_t typical_chars, F&& item) {
  if (n == 0) return;
  const std::size_t per_thread = n / (8 * std::max<std::size_t>(1, par::concurrency()));
  const std::size_t target = std::max<std::size_t>(par::kMinItems, per_thread);
  const std::size_t chunks = (n + target - 1) / target;
  std::vector<std::string> texts(chunks);
  par::for_each_piece(chunks, 1, [&](std::size_t cb, std::size_t ce) {
    char buf[kItemChars];
    for (std::size_t c = cb; c < ce; ++c) {
      const std::size_t b = c * target, e = std::min(n, b + target);
      std::string& t = texts[c];
      t.reserve((e - b) * typical_chars);
      for (std::size_t i = b; i < e; ++i) t.append(buf, static_cast<std::size_t>(item(i, buf) - buf));
    }
  });
  std::size_t total = out.size();
  for (const auto& t : texts) total += t.size();
  out.reserve(total);
  for (auto& t : texts) out += t;
}

void header_line(std::string& out, std::string_view text) { out.append(text); }

// One value array: text lines or big-endian floats, then "\n" after the
// last value in binary form (also for an empty array).
void f64s(std::string& out, std::size_t n, bool binary, const double* values, std::size_t stride) {
  if (binary) {
    char* p = grow(out, n * 8);
    for (std::size_t i = 0; i < n; ++i) p = put_be64(p, values[i * stride]);
    out += '\n';
    return;
  }
  parallel_text(out, n, 20, [&](std::size_t i, char* p) {
    p = put_num(p, values[i * stride]);
    *p++ = '\n';
    return p;
  });
}

void scalars_header(std::string& out, const std::string& name) {
  out += "SCALARS ";
  out += sanitize(name);
  out += " double 1\nLOOKUP_TABLE default\n";
}

// True for the code points of the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string sanitize(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    const auto b = static_cast<unsigned char>(name[i]);
    const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    bool valid = i + len <= name.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto cont = static_cast<unsigned char>(name[i + k]);
      valid = (cont & 0xC0) == 0x80;
      c = (c << 6) | (cont & 0x3F);
    }
    if (valid && is_white_space(c)) out += '_';
    else out.append(name.substr(i, valid ? len : 1));
    i += valid ? len : 1;
  }
  return out;
}

Status write_geometry(std::string& out, const Layout& l, std::string_view title, bool binary) {
  if (binary && l.point_count > kMaxBinaryPoints)
    return fail("vtk: the binary form indexes points with 32-bit integers, and this mesh writes {} points (at most {})",
                l.point_count, kMaxBinaryPoints);
  header_line(out, "# vtk DataFile Version 3.0\n");
  out.append(title);
  out += binary ? "\nBINARY\n" : "\nASCII\n";
  out += "DATASET UNSTRUCTURED_GRID\n";

  out += fmt::format("POINTS {} double\n", l.point_count);
  if (binary) {
    char* p = grow(out, l.point_count * 24);
    for (double v : l.points) p = put_be64(p, v);
    out += '\n';
  } else {
    parallel_text(out, l.point_count, 60, [&](std::size_t i, char* p) {
      const double* x = l.points.data() + 3 * i;
      p = put_num(p, x[0]);
      *p++ = ' ';
      p = put_num(p, x[1]);
      *p++ = ' ';
      p = put_num(p, x[2]);
      *p++ = '\n';
      return p;
    });
  }

  std::size_t size = 0;
  for (const CellBlock& b : l.blocks) size += (kind(b.type).nodes_per_cell() + 1) * b.cells;
  out += fmt::format("CELLS {} {}\n", l.cell_count, size);
  if (binary) {
    char* p = grow(out, size * 4);
    for (const CellBlock& b : l.blocks) {
      const std::uint32_t npc = static_cast<std::uint32_t>(kind(b.type).nodes_per_cell());
      const std::uint32_t* ids = b.points.data();
      for (std::size_t c = 0; c < b.cells; ++c) {
        p = put_be32(p, npc);
        for (std::uint32_t k = 0; k < npc; ++k) p = put_be32(p, *ids++);
      }
    }
    out += '\n';
  } else {
    for (const CellBlock& b : l.blocks) {
      const std::size_t npc = kind(b.type).nodes_per_cell();
      parallel_text(out, b.cells, 8 * (npc + 1), [&](std::size_t c, char* p) {
        p = put_uint(p, npc);
        const std::uint32_t* ids = b.points.data() + c * npc;
        for (std::size_t k = 0; k < npc; ++k) {
          *p++ = ' ';
          p = put_uint(p, ids[k]);
        }
        *p++ = '\n';
        return p;
      });
    }
  }

  out += fmt::format("CELL_TYPES {}\n", l.cell_count);
  if (binary) {
    char* p = grow(out, l.cell_count * 4);
    for (const CellBlock& b : l.blocks)
      for (std::size_t c = 0; c < b.cells; ++c) p = put_be32(p, kind(b.type).vtk_code());
    out += '\n';
  } else {
    for (const CellBlock& b : l.blocks) {
      // One line formatted once, copied per cell.
      const std::string line = std::to_string(kind(b.type).vtk_code()) + "\n";
      out.reserve(out.size() + line.size() * b.cells);
      for (std::size_t c = 0; c < b.cells; ++c) out += line;
    }
  }
  return {};
}

void write_point_data(std::string& out, const Layout& l, std::size_t row, bool binary) {
  const PointData& f = l.point_data[row];
  out += fmt::format("POINT_DATA {}\n", l.point_count);
  const std::size_t nc = f.components.size();
  for (std::size_t j = 0; j < nc; ++j) {
    scalars_header(out, f.components[j]);
    f64s(out, l.point_count, binary, f.values.data() + j, nc);
  }
}

Status write_cell_data(std::string& out, const Layout& l, std::size_t row, bool binary) {
  const CellData& f = l.cell_data[row];
  if (f.covered != l.cell_count)
    return fail("vtk: a mesh submesh carries no element-field zone — the field must come from a space built on this mesh");
  out += fmt::format("CELL_DATA {}\n", l.cell_count);
  const std::size_t nc = f.components.size();
  for (std::size_t j = 0; j < nc; ++j) {
    scalars_header(out, f.components[j]);
    f64s(out, l.cell_count, binary, f.values.data() + j, nc);
  }
  return {};
}

Result<std::string> vtk_bytes(const Mesh& mesh, const Content& content, bool binary) {
  std::vector<const NodeField*> nodes;
  std::vector<const ElementField*> elements;
  std::string_view title = "rororide mesh";
  if (auto* f = std::get_if<const NodeField*>(&content)) {
    nodes.push_back(*f);
    title = "rororide node field";
  } else if (auto* f = std::get_if<const ElementField*>(&content)) {
    elements.push_back(*f);
    title = "rororide element field";
  }
  const Layout l = ROR_TRY(layout(mesh, nodes, elements));
  std::string out;
  ROR_TRY(write_geometry(out, l, title, binary));
  if (!nodes.empty()) write_point_data(out, l, 0, binary);
  if (!elements.empty()) ROR_TRY(write_cell_data(out, l, 0, binary));
  return out;
}

Status write_file(const std::string& path, std::string_view bytes) {
  if (path.find('\0') != std::string::npos) return Error::from_errno(EINVAL);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error::from_errno(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Error::from_errno(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return Error::from_errno(errno);
  return {};
}

}  // namespace ror::ops::vtk
