// Colour scales: a value and a range to an RGB colour. Every plot that
// shows values (faces, points, the colour bar) goes through `colormap`, so
// one value has one colour everywhere.
//
// Normalisation: t = (v − vmin)/(vmax − vmin) clamped to [0, 1] when
// vmax > vmin, otherwise 0.5 for every value (a constant field or a
// pinned range with vmin ≥ vmax shows the middle colour). A NaN t gives
// the last stop's colour on the tabulated scales and black on jet and gray.
#pragma once

#include <span>
#include <vector>

#include "core/options.hpp"
#include "viz/types.hpp"

namespace ror::viz {

// "colormap": viridis|jet|coolwarm|hot|gray and their aliases.
extern const OptionTable kColormapOption;

RgbColor colormap(Colormap cmap, double value, double vmin, double vmax);
// One colour per value; polls `cancel`, when given, every kPollCells values.
Result<std::vector<RgbColor>> colors_from_values(std::span<const double> values, Colormap cmap, double vmin,
                                                 double vmax, const Cancel* cancel = nullptr);

// The data range of values: (0, 1) for none; otherwise the first value
// and then only smaller / larger numbers replace the bounds. A NaN never
// becomes a bound (so [NaN, 1, 2] gives (1, 2), and all-NaN gives (0, 1)),
// nor does an infinite value (a colour bar over an infinite range shows
// nothing useful and its ticks could not be laid out).
std::pair<double, double> data_range(std::span<const double> values);
// The same, folded over several lists.
struct RangeAcc {
  bool any = false;
  double lo = 0.0, hi = 1.0;
  void add(double v);
  std::pair<double, double> get() const { return any ? std::make_pair(lo, hi) : std::make_pair(0.0, 1.0); }
};
// The range used: the user's bounds where given, the data's otherwise.
std::pair<double, double> used_range(const ColorScale& s, std::pair<double, double> data);
// The same, refused where a pinned bound leaves the range running down or
// empty over a field that varies (every value would take one colour):
// "vmin = {} is above vmax = {} …", or for one bound given, the field's
// own other end named. `any`: the data hold a finite value.
Result<std::pair<double, double>> checked_range(const ColorScale& s, std::pair<double, double> data, bool any);

}  // namespace ror::viz
