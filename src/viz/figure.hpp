// Figure files: the choice of format from the save path, the compaction
// of SVG text, and the writing of an 800 × 600 figure (white background,
// an optional 40-pixel title strip at the bottom, the object above it).
//
// A file is written only when the whole figure succeeded, through a
// temporary file beside the target that is renamed over it: a failure
// never leaves a partial file nor destroys an existing one. (A hard link
// to the old file keeps the old contents.)
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "viz/drawable.hpp"

namespace ror::viz {

inline constexpr int kFigureWidth = 800;
inline constexpr int kFigureHeight = 600;

enum class SaveFormat : std::uint8_t { Png, Svg, Svgz };

// From the extension of the path's last component (ASCII case ignored):
// "viz output path has no extension (expected .png, .svg or .svgz)" or
// "unsupported viz extension: \"{}\" (expected .png, .svg or .svgz)".
Result<SaveFormat> save_format_from_path(std::string_view path);

// Drops full opacity and the fill of polylines, and hoists the most
// frequent of the stroke widths 0, 1, 2 to the root element. `cancel`,
// when given, is polled between pieces of the text.
Result<std::string> shrink_svg(std::string_view svg, const Cancel* cancel = nullptr);
// The same over the text given in pieces that each end with a line (what
// the SVG canvas hands over).
Result<std::string> shrink_svg(std::span<const std::string> pieces, const Cancel* cancel = nullptr);

// The gzip stream (level 6, no name, modification time 0) of `data`.
// `cancel`, when given, is polled between pieces of the input.
Result<std::string> gzip(std::string_view data, const Cancel* cancel = nullptr);

// Draws `object` with draw_object's rule (the plotting prefix on message
// errors, then the axis triad when asked for) under an optional title
// (counted only when it holds a non-blank character) and writes the file.
Status write_figure(const Drawable& object, const PlotOptions& options, const std::string& path, SaveFormat format,
                    const std::optional<std::string>& title);

// The curve variant: the chart on the whole figure, no title strip and no
// triad.
Status write_chart(const Drawable& chart, const PlotOptions& options, const std::string& path, SaveFormat format);

// draw_object: the drawable, then the triad when show_axes is set.
Status draw_object(const Area& area, const Drawable& object, const PlotOptions& options);

}  // namespace ror::viz
