#include "ops/export/vtk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstring>

#include "atoms/element_kind.hpp"
#include "core/file_io.hpp"
#include "core/format.hpp"
#include "core/parallel.hpp"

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

// n doubles, big-endian (two at a time with SSE2).
void be64s(char* p, const double* v, std::size_t n) {
  std::size_t i = 0;
#ifdef __SSE2__
  for (; i + 2 <= n; i += 2, p += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
    x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));  // the bytes of each 16-bit word
    x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0x1B), 0x1B);   // the four words of each double
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
  }
#endif
  for (; i < n; ++i) p = put_be64(p, v[i]);
}

// `cells` cells of `npc` point indices each, as the binary CELLS section
// writes them: the count, then the indices, all big-endian 32-bit. The
// common counts get a loop of fixed length, which the compiler unrolls
// into plain stores (a row assembled on the stack first and copied whole
// stalled every copy on the narrower stores before it).
template <std::uint32_t Npc>
void cells_be_fixed(char* p, const std::uint32_t* ids, std::size_t cells) {
  const std::uint32_t count = __builtin_bswap32(Npc);
  for (std::size_t c = 0; c < cells; ++c, p += (Npc + 1) * 4, ids += Npc) {
    std::memcpy(p, &count, 4);
    for (std::uint32_t k = 0; k < Npc; ++k) {
      const std::uint32_t v = __builtin_bswap32(ids[k]);
      std::memcpy(p + 4 * (k + 1), &v, 4);
    }
  }
}

#ifdef __SSE2__
// Four 32-bit lanes byte-swapped: the bytes of each 16-bit half swapped,
// then the halves.
inline __m128i bswap32x4(__m128i x) {
  x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
  x = _mm_shufflelo_epi16(x, 0xB1);
  return _mm_shufflehi_epi16(x, 0xB1);
}

// Cells of four or eight nodes (TET4, QUA4, HEX8): the indices swapped
// four at a time (measured 30 % faster than the plain loop on 10^6 TET4).
template <std::uint32_t Npc>
void cells_be_lanes(char* p, const std::uint32_t* ids, std::size_t cells) {
  static_assert(Npc % 4 == 0);
  const std::uint32_t count = __builtin_bswap32(Npc);
  for (std::size_t c = 0; c < cells; ++c, p += (Npc + 1) * 4, ids += Npc) {
    std::memcpy(p, &count, 4);
    for (std::uint32_t k = 0; k < Npc; k += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4 * (k + 1)),
                       bswap32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + k))));
  }
}
#endif

void cells_be(char* p, const std::uint32_t* ids, std::size_t cells, std::uint32_t npc) {
#ifdef __SSE2__
  if (npc == 4) return cells_be_lanes<4>(p, ids, cells);
  if (npc == 8) return cells_be_lanes<8>(p, ids, cells);
#endif
  switch (npc) {
    case 2: return cells_be_fixed<2>(p, ids, cells);
    case 3: return cells_be_fixed<3>(p, ids, cells);
    case 4: return cells_be_fixed<4>(p, ids, cells);
    case 6: return cells_be_fixed<6>(p, ids, cells);
    case 8: return cells_be_fixed<8>(p, ids, cells);
    case 10: return cells_be_fixed<10>(p, ids, cells);
    default:
      for (std::size_t c = 0; c < cells; ++c) {
        p = put_be32(p, npc);
        for (std::uint32_t k = 0; k < npc; ++k) p = put_be32(p, *ids++);
      }
  }
}

// ---- text: formatted in parallel, appended in item order -------------------

// The shortest decimals that read back to the same double, in plain
// notation while that stays short and with an exponent otherwise (1e-300
// is "1e-300", not 302 characters), as messages print numbers.
inline char* put_num(char* p, double v) { return p + write_shortest(p, v); }

inline char* put_uint(char* p, std::uint64_t v) { return std::to_chars(p, p + 20, v).ptr; }

// Formats items [0, n) into out, in order, in rounds of at most kRoundItems
// items with a poll of the probe between them. The items of a round are
// cut into chunks of at least par::kMinItems that are formatted on the
// pool, each into its own text, then appended in chunk order: the result
// is that of a sequential pass. One item's text is at most kItemChars
// bytes.
constexpr std::size_t kItemChars = 4096;
// A round: a few megabytes of text, a few milliseconds of the pool's time.
constexpr std::size_t kRoundItems = std::size_t{1} << 16;

template <class F>
void parallel_text(Sink& out, std::size_t n, std::size_t typical_chars, F&& item) {
  if (n == 0) return;
  if (!out.streaming()) out.buf.reserve(out.buf.size() + n * typical_chars);
  std::vector<std::string> texts;
  for (std::size_t first = 0; first < n && !out.stopped(); first += kRoundItems) {
    const std::size_t m = std::min(kRoundItems, n - first);
    const std::size_t per_thread = m / (8 * std::max<std::size_t>(1, par::concurrency()));
    const std::size_t target = std::max<std::size_t>(par::kMinItems, per_thread);
    const std::size_t chunks = (m + target - 1) / target;
    texts.resize(chunks);
    par::for_each_piece(chunks, 1, [&](std::size_t cb, std::size_t ce) {
      char buf[kItemChars];
      for (std::size_t c = cb; c < ce; ++c) {
        const std::size_t b = first + c * target, e = std::min(first + m, b + target);
        std::string& t = texts[c];
        t.clear();
        t.reserve((e - b) * typical_chars);
        for (std::size_t i = b; i < e; ++i) t.append(buf, static_cast<std::size_t>(item(i, buf) - buf));
      }
    });
    for (std::size_t c = 0; c < chunks; ++c) out.append(texts[c]);
    out.poll();
  }
}

// One value array: text lines or big-endian floats, then "\n" after the
// last value in binary form (also for an empty array). Binary blocks are
// byte-swapped in parallel pieces (Sink::items): each item has a fixed
// place in the block, so the bytes do not depend on how the work is cut.

void f64s(Sink& out, std::size_t n, const double* values) {
  if (out.binary) {
    out.items(n, 8, [&](std::size_t b, std::size_t e, char* p) { be64s(p, values + b, e - b); });
    out.append("\n");
    return;
  }
  parallel_text(out, n, 20, [&](std::size_t i, char* p) {
    p = put_num(p, values[i]);
    *p++ = '\n';
    return p;
  });
}

void scalars_header(Sink& out, const std::string& name) {
  out.append("SCALARS ");
  out.append(sanitize(name));
  out.append(" double 1\nLOOKUP_TABLE default\n");
}

std::size_t cells_size(const Layout& l) {
  std::size_t size = 0;
  for (const CellBlock& b : l.blocks) size += (kind(b.type).nodes_per_cell() + 1) * b.cells;
  return size;
}

// Section headers and array names: generously bounded.
constexpr std::size_t kHeaderBytes = 512;

// True for the code points of the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// A POI1 sub-mesh has no finite-element space, so no element field can
// ever cover it: the message says so rather than blame the field.
Error not_covered(const CellData& f) {
  if (f.uncovered_points)
    return fail("vtk: a mesh submesh carries no element-field zone — the field must come from a space built on this "
                "mesh (a POI1 sub-mesh of the mesh has no finite-element space, so no element field covers its "
                "cells: export element fields with a mesh that leaves the POI1 sub-meshes out)");
  return fail("vtk: a mesh submesh carries no element-field zone — the field must come from a space built on this mesh");
}

}  // namespace

std::string sanitize(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    const auto b = static_cast<unsigned char>(name[i]);
    const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    bool valid = (b < 0x80 || len > 1) && i + len <= name.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto cont = static_cast<unsigned char>(name[i + k]);
      valid = (cont & 0xC0) == 0x80;
      c = (c << 6) | (cont & 0x3F);
    }
    const std::size_t n = valid ? len : 1;
    // VTK's reader takes the name up to the first white space and decodes
    // every "%XX"; other readers split lines at any Unicode white space.
    const bool escape = !valid || c < 0x21 || c == 0x7F || c == '%' || c == '"' || is_white_space(c);
    for (std::size_t k = 0; k < n; ++k) {
      const auto byte = static_cast<unsigned char>(name[i + k]);
      if (escape) {
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
      } else {
        out += static_cast<char>(byte);
      }
    }
    i += n;
  }
  return out;
}

Status check_writable(const Layout& l) {
  auto check_names = [](const ComponentNames& names) -> Status {
    for (const auto& name : names)
      if (name.empty())
        return fail("vtk: a component has an empty name, which VTK's readers cannot read (they drop every array of "
                    "the file) — rename it first");
    return {};
  };
  for (const PointData& f : l.point_data) ROR_TRY(check_names(f.components));
  for (const CellData& f : l.cell_data) {
    ROR_TRY(check_names(f.components));
    if (f.covered != l.cell_count) return not_covered(f);
  }
  return {};
}

std::size_t binary_geometry_size(const Layout& l) {
  return kHeaderBytes + l.point_count * 24 + 1 + cells_size(l) * 4 + 1 + l.cell_count * 4 + 1;
}

std::size_t text_geometry_bound(const Layout& l) {
  // A number takes at most kShortestChars characters, an index 10, each
  // with its separator; a cell-type line at most 3.
  constexpr std::size_t kNumber = kShortestChars + 1, kIndex = 11;
  return kHeaderBytes + l.point_count * 3 * kNumber + cells_size(l) * kIndex + l.cell_count * 3;
}

std::size_t binary_data_size(const Layout& l) {
  std::size_t size = kHeaderBytes;
  for (const PointData& f : l.point_data) size = std::max(size, kHeaderBytes + f.components.size() * (kHeaderBytes + l.point_count * 8 + 1));
  for (const CellData& f : l.cell_data) size = std::max(size, kHeaderBytes + f.components.size() * (kHeaderBytes + l.cell_count * 8 + 1));
  return size;
}

namespace {

Status check_form(const Layout& l, bool binary) {
  if (binary && l.point_count > kMaxBinaryPoints)
    return fail("vtk: the binary form indexes points with 32-bit integers, and this mesh writes {} points (at most {})",
                l.point_count, kMaxBinaryPoints);
  return {};
}

}  // namespace

Status write_geometry(Sink& out, const Layout& l, std::string_view title) {
  ROR_TRY(check_form(l, out.binary));
  out.append("# vtk DataFile Version 3.0\n");
  out.append(title);
  out.append(out.binary ? "\nBINARY\n" : "\nASCII\n");
  out.append("DATASET UNSTRUCTURED_GRID\n");

  out.append(fmt::format("POINTS {} double\n", l.point_count));
  if (out.binary) {
    out.items(l.point_count * 3, 8, [&](std::size_t b, std::size_t e, char* p) { be64s(p, l.points.data() + b, e - b); });
    out.append("\n");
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

  const std::size_t size = cells_size(l);
  out.append(fmt::format("CELLS {} {}\n", l.cell_count, size));
  if (out.binary) {
    for (const CellBlock& b : l.blocks) {
      const std::uint32_t npc = static_cast<std::uint32_t>(kind(b.type).nodes_per_cell());
      out.items(b.cells, (npc + 1) * 4, [&](std::size_t cb, std::size_t ce, char* p) {
        cells_be(p, b.points.data() + cb * npc, ce - cb, npc);
      });
    }
    out.append("\n");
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

  out.append(fmt::format("CELL_TYPES {}\n", l.cell_count));
  if (out.binary) {
    for (const CellBlock& b : l.blocks) {
      // The code repeated 16 times, copied a run of 64 bytes at a time.
      char run[64];
      for (std::size_t k = 0; k < 64; k += 4) put_be32(run + k, kind(b.type).vtk_code());
      out.items(b.cells, 4, [&](std::size_t cb, std::size_t ce, char* p) {
        std::size_t c = cb;
        for (; c + 16 <= ce; c += 16, p += 64) std::memcpy(p, run, 64);
        std::memcpy(p, run, (ce - c) * 4);
      });
    }
    out.append("\n");
  } else {
    for (const CellBlock& b : l.blocks) {
      // One line formatted once, copied per cell.
      const std::string line = std::to_string(kind(b.type).vtk_code()) + "\n";
      out.items(b.cells, line.size(), [&](std::size_t cb, std::size_t ce, char* p) {
        for (std::size_t c = cb; c < ce; ++c, p += line.size()) std::memcpy(p, line.data(), line.size());
      });
    }
  }
  return {};
}

void write_point_data(Sink& out, const Layout& l, std::size_t row) {
  const PointData& f = l.point_data[row];
  out.append(fmt::format("POINT_DATA {}\n", l.point_count));
  const std::size_t nc = f.components.size();
  for (std::size_t j = 0; j < nc; ++j) {
    scalars_header(out, f.components[j]);
    f64s(out, l.point_count, f.values.data() + j * l.point_count);
  }
}

Status write_cell_data(Sink& out, const Layout& l, std::size_t row) {
  const CellData& f = l.cell_data[row];
  if (f.covered != l.cell_count) return not_covered(f);
  out.append(fmt::format("CELL_DATA {}\n", l.cell_count));
  const std::size_t nc = f.components.size();
  for (std::size_t j = 0; j < nc; ++j) {
    scalars_header(out, f.components[j]);
    f64s(out, l.cell_count, f.values.data() + j * l.cell_count);
  }
  return {};
}

namespace {

// The layout of a mesh and what it carries, checked: every refusal comes
// from here, before any byte is made.
struct Planned {
  Layout layout;
  std::string_view title = "rororide mesh";
  bool nodes = false, elements = false;
};

Result<Planned> plan(const Mesh& mesh, const Content& content, bool binary, const Cancel& cancel = kNoCancel) {
  Planned p;
  std::vector<const NodeField*> nodes;
  std::vector<const ElementField*> elements;
  if (auto* f = std::get_if<const NodeField*>(&content)) {
    nodes.push_back(*f);
    p.title = "rororide node field";
  } else if (auto* f = std::get_if<const ElementField*>(&content)) {
    elements.push_back(*f);
    p.title = "rororide element field";
  }
  p.nodes = !nodes.empty();
  p.elements = !elements.empty();
  p.layout = ROR_TRY(layout(mesh, nodes, elements, cancel));
  ROR_TRY(check_writable(p.layout));
  ROR_TRY(check_form(p.layout, binary));
  return p;
}

Status write_planned(Sink& out, const Planned& p) {
  ROR_TRY(write_geometry(out, p.layout, p.title));
  if (p.nodes) write_point_data(out, p.layout, 0);
  if (p.elements) ROR_TRY(write_cell_data(out, p.layout, 0));
  return {};
}


}  // namespace

template <class F>
void Sink::items(std::size_t n, std::size_t size, F&& fill) {
  // Pieces of about 256 KiB for the pool; in streaming mode batches of
  // kFlushBytes, each written out before the next is made.
  const std::size_t piece = std::max<std::size_t>(1, (std::size_t{1} << 18) / size);
  const std::size_t batch = std::max<std::size_t>(1, kFlushBytes / size);
  for (std::size_t b = 0; b < n && !stopped(); b += batch) {
    const std::size_t e = std::min(n, b + batch);
    char* dst = grow((e - b) * size);
    par::for_each_piece(e - b, piece, [&](std::size_t pb, std::size_t pe) { fill(b + pb, b + pe, dst + pb * size); });
    if (streaming()) flush();
    poll();
  }
}

void Sink::flush() {
  if (!streaming() || buf.empty()) return;
  if (!stopped()) {
    Status s = file->write(std::string_view(buf.data(), buf.size()));
    if (s.ok()) written += buf.size();
    else failure = std::move(s).error();
  }
  buf.clear();
}

Result<Bytes> vtk_bytes(const Mesh& mesh, const Content& content, bool binary) {
  const Planned p = ROR_TRY(plan(mesh, content, binary));
  Sink out;
  out.binary = binary;
  if (binary) out.buf.reserve(binary_geometry_size(p.layout) + binary_data_size(p.layout));
  ROR_TRY(write_planned(out, p));
  return std::move(out.buf);
}

Status export_file(const Mesh& mesh, const Content& content, bool binary, const std::string& path,
                   const Cancel& cancel) {
  Planned p = ROR_TRY(plan(mesh, content, binary, cancel));
  fileio::ReplacingFile file = ROR_TRY(fileio::ReplacingFile::open(path, cancel));
  Sink out;
  out.binary = binary;
  out.file = &file;
  out.cancel = &cancel;
  out.buf.reserve(Sink::kFlushBytes + (std::size_t{1} << 16));
  // The binary form's size is known to within a few hundred bytes: its
  // blocks are reserved at once (ext4 otherwise reserves and maps them
  // page by page as the writes come), and what lies past the end of the
  // file is handed back when it is cut to length.
  const bool reserved =
      binary && file.regular() &&
      ::fallocate(file.fd(), FALLOC_FL_KEEP_SIZE, 0,
                  static_cast<off_t>(binary_geometry_size(p.layout) + binary_data_size(p.layout))) == 0;
  ROR_TRY(write_planned(out, p));
  out.flush();
  if (out.failure) return std::move(*out.failure);
  if (reserved && ::ftruncate(file.fd(), static_cast<off_t>(out.written)) != 0) return file.error(errno);
  // Released before the last poll (in commit): nothing long runs between
  // it and the return.
  p.layout = Layout{};
  Bytes().swap(out.buf);
  return file.commit();
}

}  // namespace ror::ops::vtk
