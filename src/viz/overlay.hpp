// Flat decorations drawn over a plot: the colour bar and the component box
// of field plots and the title caption of saved figures. Coordinates are
// pixels relative to the top-left corner of the area they get (w × h).
// The view readout, the revolve button and the frame slider exist in the
// viewer window only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viz/canvas/canvas.hpp"
#include "viz/types.hpp"

namespace ror::viz {

inline constexpr RgbColor kTextColor{20, 20, 20};
inline constexpr RgbColor kBoxFill{245, 245, 245};
inline constexpr RgbColor kBoxLine{110, 110, 110};
inline constexpr RgbColor kSliderTrack{210, 210, 210};
inline constexpr RgbColor kSliderBlue{70, 130, 200};
inline constexpr RgbColor kRevolvedFill{198, 224, 250};

// Rows the colour bar moves down to make room for its labels' common
// offset ("+300") above the top label, when the labels need one.
inline constexpr int kOffsetRows = 16;

// A rectangle of pixels, both corners included.
struct Rect {
  int x0, y0, x1, y1;
  bool overlaps(const Rect& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
};

// What a picture shows besides its scene.
struct OverlayNeeds {
  ViewerChrome chrome;
  bool triad = false;
  int component_width = 0;  // the component box's width, 0: no box
  bool colorbar = false;
  int colorbar_label_width = 0;
  bool colorbar_offset = false;  // the labels' common offset stands above the bar
  int slider_label_width = 0;
};

// Where each overlay goes in a w × h area, so that none covers another
// from 400 × 300 up (each rectangle holds everything its overlay paints,
// labels included): the revolve button top left, the view readout top
// right, the component box centred between them (or in a second row below
// them when it does not fit), the colour bar on the right below the top
// row(s) and above the slider's label, the triad bottom left above the
// slider's label, the slider along the bottom.
struct OverlayLayout {
  std::optional<Rect> revolve, readout, component, colorbar, triad, slider, slider_label;
  int colorbar_top = 48, colorbar_bottom = 0;  // the bar's own rows
  int triad_bottom = 0;                          // the bottom of the area the triad is drawn in
};
OverlayLayout layout_overlays(int w, int h, const OverlayNeeds& needs);

// The component box's width for a component: room for its name and two
// numbers of the longest short form (9 characters), so that it does not
// move as values change, or for `text` when that is longer.
int component_box_width(std::string_view component, std::string_view text = {});
// The widest of the colour bar's labels (and of their offset) for a range.
Result<int> colorbar_label_width(double vmin, double vmax);
// Whether the colour bar's labels for a range read as an offset plus
// differences.
bool colorbar_has_offset(double vmin, double vmax);

// The component box and the colour bar where a layout puts them: the bar
// labelled over the colour range `range`, the box naming the field's own
// range `data` (they differ where vmin or vmax pin the colours).
Status draw_field_overlays(const Area& a, const OverlayLayout& layout, Colormap cmap, std::string_view component,
                           const ColorRange& range, const ColorRange& data);
// The layout of a field scene's overlays on an area under the options'
// viewer chrome.
Result<OverlayLayout> field_layout(const Area& a, const PlotOptions& options, std::string_view component,
                                   const ColorRange& range, const ColorRange& data);

// The bar is 16 pixels wide over rows 48 … h−36 with at most 64 bands,
// vmax at the top; five ticks labelled by `tick_row` (labels.hpp), their
// common offset, when they need one, above the top label. It
// stands at x w−74 … w−59, or further left when a label needs more than
// the 44 pixels beside it. Nothing on an area with w ≤ 74 or h < 86.
Status draw_colorbar(const Area& a, Colormap cmap, double vmin, double vmax);
// "[{component}]  min={}  max={}" (the bounds labelled as a row of two
// ticks by `tick_row`, so different bounds never print alike) in a box of
// 260 pixels, or wider for a longer text, centred at the top (never closer
// than 10 pixels to the left edge).
Status draw_field_overlay(const Area& a, std::string_view component, double vmin, double vmax);
// The title centred in the area, 18 pixels; a title of several lines
// (split at line feeds) shares the area, each line centred.
Status draw_figure_title(const Area& a, std::string_view title);
// The lines of a text (split at "\n", carriage returns dropped).
std::vector<std::string> text_lines(std::string_view s);

// "view=({yaw:.1}, {pitch:.1}, {scale:.2})" in a 210-pixel box 10 pixels
// from the right edge (never closer than 10 pixels to the left edge).
Status draw_view_readout(const Area& a, const PlotOptions& view);
// The box (10, 10)–(159, 35): "3D {angle:.0}deg  [R]" on light blue when
// the revolved body is shown, "2D section  [R]" on grey otherwise.
Status draw_revolve_button(const Area& a, bool revolving, double angle);
// The frame slider along the bottom edge (track x 60 … w−60, rows h−28 …
// h−20), its knob at frame `current` of `count`, and the label "frame
// {current+1}/{count}   {name}={value:.4}" above it. Nothing without frames
// or on an area narrower than 148 pixels.
Status draw_slider(const Area& a, std::size_t current, std::size_t count, std::string_view name, double value);
// The frame under (x, y), or nothing outside the slider's hit zone: the
// track widened by the knob radius at both ends, rows h−40 … h−8.
std::optional<std::size_t> slider_frame_at(std::uint32_t width, std::int32_t height, std::size_t count, double x,
                                           double y);

// A number with `decimals` fixed decimals; NaN and infinities spelled
// "NaN", "inf" and "-inf".
std::string fixed(double v, int decimals);

}  // namespace ror::viz
