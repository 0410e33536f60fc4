#include "viz/figure.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/cancel.hpp"
#include "core/file_io.hpp"
#include "viz/canvas/raster.hpp"
#include "viz/canvas/svg.hpp"
#include "viz/gizmo.hpp"
#include "viz/overlay.hpp"

namespace ror::viz {
namespace {

constexpr const char* kExpected = "(expected .png, .svg or .svgz)";

std::size_t count_of(std::string_view s, std::string_view pat) {
  std::size_t n = 0;
  for (std::size_t at = s.find(pat); at != std::string_view::npos; at = s.find(pat, at + pat.size())) ++n;
  return n;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (std::size_t at = s.find(from); at != std::string_view::npos; at = s.find(from, pos)) {
    out.append(s.substr(pos, at - pos));
    out.append(to);
    pos = at + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

bool has_visible_char(const std::string& s) {
  for (unsigned char c : s)
    if (!std::isspace(c)) return true;
  return false;
}

// Text and files are handled in pieces of this many bytes with a poll
// between them: the SVG of millions of cells is hundreds of megabytes,
// and a pass over it or its writing is seconds.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// The pieces of an SVG text of about kPiece bytes, each ending just after
// a line break (or at the end): every pattern the compaction looks for
// lies within one element, and elements are one per line.
std::vector<std::string_view> line_pieces(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t end = pos + kPiece >= s.size() ? std::string_view::npos : s.find('\n', pos + kPiece);
    end = end == std::string_view::npos ? s.size() : end + 1;
    out.push_back(s.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// Writes the pieces one after another into a temporary beside the path,
// polling between them (pieces above kPiece bytes are cut) and once more
// before the rename over the path: an interruption leaves the path
// untouched and removes the temporary. Each piece is released once
// written, so that what is left to release after an interruption, and
// between the last poll and the return, is small (the unmapping of a text
// of a gigabyte takes tenths of a second). The writer sends what lies far
// behind on to the disk as it goes.
Status write_polled(const std::string& path, std::vector<std::string> pieces, const Cancel* cancel) {
  Poller poll(cancel);
  fileio::ReplacingFile file =
      ROR_TRY(fileio::ReplacingFile::open(path, cancel ? *cancel : static_cast<const Cancel&>(kNoCancel)));
  for (std::string& bytes : pieces) {
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
      ROR_TRY(poll.now());
      ROR_TRY(file.write(std::string_view(bytes).substr(at, kPiece)));
    }
    std::string().swap(bytes);
  }
  ROR_TRY(file.close());
  ROR_TRY(poll.now());
  return file.commit();
}

Status write_polled(const std::string& path, std::string bytes, const Cancel* cancel) {
  std::vector<std::string> one;
  one.push_back(std::move(bytes));
  return write_polled(path, std::move(one), cancel);
}

Result<std::vector<std::string>> shrink_blocks(std::vector<std::string> blocks, const Cancel* cancel);
Result<std::string> gzip_pieces(std::span<const std::string_view> pieces, const Cancel* cancel);

// Draws and writes; an interruption (polled between the steps, and by the
// drawing, the compaction, the compression and the writing themselves)
// leaves the path untouched.
template <class DrawFn>
Status render_to_file(const std::string& path, SaveFormat format, const Cancel* cancel, DrawFn&& draw) {
  Poller poll(cancel);
  if (format == SaveFormat::Png) {
    auto canvas = RasterCanvas::create(kFigureWidth, kFigureHeight);
    if (!canvas.ok()) return canvas.error();
    RasterCanvas& cv = **canvas;
    ROR_TRY(cv.fill_rect(0, 0, kFigureWidth - 1, kFigureHeight - 1, RgbColor{255, 255, 255}));
    ROR_TRY(draw(Area::whole(cv)));
    ROR_TRY(poll.now());
    // 800 × 600 pixels: a few milliseconds to encode.
    auto png = cv.png();
    if (!png.ok()) return png.error();
    return write_polled(path, std::move(*png), cancel);
  }
  SvgCanvas cv(kFigureWidth, kFigureHeight);
  ROR_TRY(cv.fill_rect(0, 0, kFigureWidth - 1, kFigureHeight - 1, RgbColor{255, 255, 255}));
  ROR_TRY(draw(Area::whole(cv)));
  ROR_TRY(poll.now());
  // The text stays in pieces of about kPiece bytes, each released as soon
  // as the next step has used it: one copy of a text of hundreds of
  // megabytes lives at a time.
  auto svg = shrink_blocks(cv.finish(), cancel);
  if (!svg.ok()) return svg.error();
  if (format == SaveFormat::Svg) return write_polled(path, std::move(*svg), cancel);
  const std::vector<std::string_view> views(svg->begin(), svg->end());
  auto z = gzip_pieces(views, cancel);
  if (!z.ok()) return z.error();
  std::vector<std::string>().swap(*svg);
  return write_polled(path, std::move(*z), cancel);
}

}  // namespace

Result<SaveFormat> save_format_from_path(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return Error::message(fmt::format("viz output path has no extension {}", kExpected));
  std::string ext(last.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "png") return SaveFormat::Png;
  if (ext == "svg") return SaveFormat::Svg;
  if (ext == "svgz") return SaveFormat::Svgz;
  return Error::message(fmt::format("unsupported viz extension: \"{}\" {}", ext, kExpected));
}

namespace {

// The first steps of the compaction on one line piece, appended to `t`.
void shrink_piece(std::string_view piece_of_lines, std::string& t) {
  std::string s = replace_all(piece_of_lines, " opacity=\"1\"", "");
  s = replace_all(s, "<polyline fill=\"none\" ", "<polyline ");
  // Implicit stroke widths made explicit, piece by piece (a piece ends
  // just after a '>').
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t end = s.find('>', pos);
    const bool closed = end != std::string::npos;
    end = closed ? end + 1 : s.size();
    const std::string_view piece(s.data() + pos, end - pos);
    if (closed && piece.find("stroke=\"#") != std::string_view::npos &&
        piece.find("stroke-width=") == std::string_view::npos) {
      const std::size_t cut = piece.ends_with("/>") ? piece.size() - 2 : piece.size() - 1;
      t.append(piece.substr(0, cut));
      t.append(" stroke-width=\"1\"");
      t.append(piece.substr(cut));
    } else {
      t.append(piece);
    }
    pos = end;
  }
}

// Done on pieces that each end with a line (the same text as on the
// whole), with a poll before each; each piece is released once its
// successor is made.
Result<std::vector<std::string>> shrink_blocks(std::vector<std::string> blocks, const Cancel* cancel) {
  Poller poll(cancel);
  std::vector<std::string> t;
  t.reserve(blocks.size());
  for (std::string& block : blocks) {
    ROR_TRY(poll.now());
    std::string piece;
    piece.reserve(block.size() + block.size() / 16);
    shrink_piece(block, piece);
    std::string().swap(block);
    t.push_back(std::move(piece));
  }
  std::vector<std::string>().swap(blocks);
  const char* widths[] = {"0", "1", "2"};
  std::size_t counts[3] = {0, 0, 0};
  for (const std::string& piece : t) {
    ROR_TRY(poll.now());
    for (int i = 0; i < 3; ++i) counts[i] += count_of(piece, fmt::format(" stroke-width=\"{}\"", widths[i]));
  }
  const char* chosen = "2";
  std::size_t best = 0;
  for (int i = 0; i < 3; ++i) {
    if (counts[i] >= best) {
      best = counts[i];
      chosen = widths[i];
    }
  }
  const std::string hoisted = fmt::format(" stroke-width=\"{}\"", chosen);
  std::vector<std::string> u;
  u.reserve(t.size());
  bool rooted = false;
  for (std::string& piece : t) {
    ROR_TRY(poll.now());
    std::string v = replace_all(piece, hoisted, "");
    std::string().swap(piece);
    // The root (the first "<svg ") takes the hoisted width, in its piece
    // (an insertion at the head of the whole text would move all of it).
    if (!rooted) {
      const std::size_t root = v.find("<svg ");
      if (root != std::string::npos) {
        v.replace(root, 5, fmt::format("<svg fill=\"none\" stroke-width=\"{}\" ", chosen));
        rooted = true;
      }
    }
    u.push_back(std::move(v));
  }
  return u;
}

Result<std::string> joined(Result<std::vector<std::string>> pieces) {
  if (!pieces.ok()) return pieces.error();
  std::size_t size = 0;
  for (const std::string& p : *pieces) size += p.size();
  std::string out;
  out.reserve(size);
  for (const std::string& p : *pieces) out += p;
  return out;
}

}  // namespace

Result<std::string> shrink_svg(std::string_view svg, const Cancel* cancel) {
  const std::vector<std::string_view> pieces = line_pieces(svg);
  return joined(shrink_blocks(std::vector<std::string>(pieces.begin(), pieces.end()), cancel));
}

Result<std::string> shrink_svg(std::span<const std::string> pieces, const Cancel* cancel) {
  return joined(shrink_blocks(std::vector<std::string>(pieces.begin(), pieces.end()), cancel));
}

namespace {

Result<std::string> gzip_pieces(std::span<const std::string_view> pieces, const Cancel* cancel) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return Error::io("gzip: the compressor could not start");
  std::size_t total = 0;
  for (std::string_view p : pieces) total += p.size();
  std::string out;
  out.resize(deflateBound(&zs, total) + 32);
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // Fed in pieces of at most kPiece bytes (the same stream as one call
  // makes), with an interruption poll between them.
  std::size_t fed = 0;
  int rc = Z_OK;
  for (std::size_t i = 0; i < pieces.size() || fed == 0; ++i) {
    const std::string_view data = i < pieces.size() ? pieces[i] : std::string_view();
    if (data.empty() && total != 0) continue;  // deflate refuses a call with nothing to do
    std::size_t at = 0;
    do {
      if (cancel) {
        if (Status st = cancel->check(); !st.ok()) {
          deflateEnd(&zs);
          return std::move(st).error();
        }
      }
      const std::size_t n = std::min(kPiece, data.size() - at);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
      zs.avail_in = static_cast<uInt>(n);
      at += n;
      fed += n;
      rc = deflate(&zs, fed == total ? Z_FINISH : Z_NO_FLUSH);
    } while (at < data.size() && rc == Z_OK);
    if (rc != Z_OK || fed == total) break;
  }
  const std::size_t produced = out.size() - zs.avail_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return Error::io("gzip: the stream could not be finished");
  out.resize(produced);
  return out;
}

}  // namespace

Result<std::string> gzip(std::string_view data, const Cancel* cancel) {
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < data.size(); at += kPiece) pieces.push_back(data.substr(at, kPiece));
  return gzip_pieces(pieces, cancel);
}

Status draw_object(const Area& area, const Drawable& object, const PlotOptions& options) {
  Status st = object.draw_on(area, options);
  if (!st.ok()) return with_plot_prefix(std::move(st).error());
  if (options.show_axes) return draw_gizmo(area, options);
  return {};
}

Status write_figure(const Drawable& object, const PlotOptions& options, const std::string& path, SaveFormat format,
                    const std::optional<std::string>& title) {
  return render_to_file(path, format, options.cancel, [&](const Area& whole) -> Status {
    if (title && has_visible_char(*title)) {
      const int top = std::max(whole.h - 40, 0);
      ROR_TRY(draw_object(whole.top(top), object, options));
      return draw_figure_title(whole.below(top), *title);
    }
    return draw_object(whole, object, options);
  });
}

Status write_chart(const Drawable& chart, const PlotOptions& options, const std::string& path, SaveFormat format) {
  return render_to_file(path, format, options.cancel, [&](const Area& whole) -> Status {
    Status st = chart.draw_on(whole, options);
    if (!st.ok()) return with_plot_prefix(std::move(st).error());
    return {};
  });
}

}  // namespace ror::viz
