// Flat decorations drawn over a plot: the colour bar and the component box
// of field plots and the title caption of saved figures. Coordinates are
// pixels relative to the top-left corner of the area they get (w × h).
#pragma once

#include <string>
#include <string_view>

#include "viz/canvas/canvas.hpp"
#include "viz/types.hpp"

namespace ror::viz {

inline constexpr RgbColor kTextColor{20, 20, 20};
inline constexpr RgbColor kBoxFill{245, 245, 245};
inline constexpr RgbColor kBoxLine{110, 110, 110};

// The bar spans x w−74 … w−59 and rows 48 … h−36 with at most 64 bands,
// vmax at the top; five ticks labelled with three decimals. Nothing on an
// area with w ≤ 74 or h < 86.
Status draw_colorbar(const Area& a, Colormap cmap, double vmin, double vmax);
// "[{component}]  min={:.3}  max={:.3}" in a 260-pixel box centred at the
// top (never closer than 10 pixels to the left edge).
Status draw_field_overlay(const Area& a, std::string_view component, double vmin, double vmax);
// The title centred in the area, 18 pixels.
Status draw_figure_title(const Area& a, std::string_view title);

// A number with `decimals` fixed decimals; NaN and infinities spelled
// "NaN", "inf" and "-inf".
std::string fixed(double v, int decimals);

}  // namespace ror::viz
