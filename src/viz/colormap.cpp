/*
 * Maps numbers to colours and settles the range they are read against. `RangeAcc` and `data_range`
 * find the finite extent of the data; `used_range` lays the user's bounds over it, and
 * `checked_range` also refuses ranges that would flatten a varying field. The resulting pair has
 * the form `colormap` takes as `vmin` and `vmax`, and `colors_from_values` applies that to a list.
 */
#include "viz/colormap.hpp"

#include <cmath>
#include <iterator>

#include "core/format.hpp"
#include "core/num.hpp"
#include "viz/labels.hpp"

namespace ror::viz {
namespace {

// One tabulated colour. Positions in a table must rise from 0 to 1, since `from_stops` takes the
// first segment that reaches t.
struct Stop {
  double pos;
  std::uint8_t r, g, b;
};

constexpr Stop kViridis[] = {{0.0, 68, 1, 84},     {0.1, 72, 35, 116},  {0.2, 64, 67, 135},  {0.3, 52, 94, 141},
                             {0.4, 41, 120, 142},  {0.5, 32, 144, 140}, {0.6, 34, 167, 132}, {0.7, 68, 190, 112},
                             {0.8, 121, 209, 81},  {0.9, 189, 222, 38}, {1.0, 253, 231, 37}};
constexpr Stop kCoolwarm[] = {{0.0, 59, 76, 192}, {0.5, 242, 242, 242}, {1.0, 180, 4, 38}};
constexpr Stop kHot[] = {{0.0, 0, 0, 0}, {0.365, 255, 0, 0}, {0.746, 255, 255, 0}, {1.0, 255, 255, 255}};

// Rounds and clamps before the cast, because converting an out-of-range double to an integer is
// undefined. 127.5 gives 128.
std::uint8_t channel(double v) {
  const double r = std::round(v);
  if (!(r >= 0.0)) return 0;  // NaN included
  if (r > 255.0) return 255;
  return static_cast<std::uint8_t>(r);
}

// Interpolates linearly between the two stops around t. On `kCoolwarm`, t = 0.25 is halfway along
// the first segment: red is 59 + 183 * 0.5 = 150.5, and the colour is (151, 159, 217).
RgbColor from_stops(std::span<const Stop> stops, double t) {
  for (std::size_t k = 0; k + 1 < stops.size(); ++k) {
    const Stop& a = stops[k];
    const Stop& b = stops[k + 1];
    // A NaN fails this test for every segment and so falls through to the last stop.
    if (t <= b.pos) {
      const double h = b.pos > a.pos ? (t - a.pos) / (b.pos - a.pos) : 0.0;
      return {channel(a.r + (b.r - a.r) * h), channel(a.g + (b.g - a.g) * h), channel(a.b + (b.b - a.b) * h)};
    }
  }
  const Stop& l = stops.back();
  return {l.r, l.g, l.b};
}

constexpr std::string_view kNames[] = {"viridis", "jet", "coolwarm", "hot", "gray"};
// The numbers are indices into `kNames` ("grey" is 4, "gray"), so reordering the names means
// renumbering these.
constexpr OptionAlias kAliases[] = {{"jet-lite", 1},  {"jetlite", 1},   {"cool-warm", 2}, {"cool_warm", 2},
                                    {"rdbu", 2},      {"grey", 4},      {"grayscale", 4}, {"greyscale", 4}};

}  // namespace

const OptionTable kColormapOption{"colormap", kNames, kAliases};

RgbColor colormap(Colormap cmap, double value, double vmin, double vmax) {
  double t;
  if (vmax > vmin) {
    t = unlerp(vmin, vmax, value);
    // Both comparisons are false for a NaN, so it passes the clamp and is dealt with per scale
    // below.
    if (t < 0.0) t = 0.0;
    if (t > 1.0) t = 1.0;
  } else {
    t = 0.5;
  }
  switch (cmap) {
    case Colormap::Viridis: return from_stops(kViridis, t);
    case Colormap::Coolwarm: return from_stops(kCoolwarm, t);
    case Colormap::Hot: return from_stops(kHot, t);
    case Colormap::Jet: {
      if (std::isnan(t)) return {0, 0, 0};
      const double u = 2.0 * t;
      // Blue fades into green, then green into red: t = 0.25 gives (0, 128, 128) and t = 0.75
      // gives (128, 128, 0). Both formulas give pure green at 0.5, so there is no jump.
      if (t < 0.5) return {0, channel(255.0 * u), channel(255.0 * (1.0 - u))};
      return {channel(255.0 * (u - 1.0)), channel(255.0 * (2.0 - u)), 0};
    }
    case Colormap::Gray: {
      if (std::isnan(t)) return {0, 0, 0};
      const std::uint8_t g = channel(255.0 * t);
      return {g, g, g};
    }
  }
  return {0, 0, 0};
}

Result<std::vector<RgbColor>> colors_from_values(std::span<const double> values, Colormap cmap, double vmin,
                                                 double vmax, const Cancel* cancel) {
  std::vector<RgbColor> out;
  out.reserve(values.size());
  Poller poll(cancel);
  for (double v : values) {
    // An error from the poll ends the call, and the colours gathered so far are dropped.
    ROR_TRY(poll.tick());
    out.push_back(colormap(cmap, v, vmin, vmax));
  }
  return out;
}

void RangeAcc::add(double v) {
  if (!std::isfinite(v)) return;
  // The first finite value replaces both default bounds; otherwise 5 and 7 would give (0, 7)
  // instead of (5, 7).
  if (!any) {
    any = true;
    lo = hi = v;
    return;
  }
  if (v < lo) lo = v;
  if (v > hi) hi = v;
}

std::pair<double, double> data_range(std::span<const double> values) {
  RangeAcc acc;
  for (double v : values) acc.add(v);
  return acc.get();
}

// Each bound is chosen on its own and the order is not checked: `vmin` = 9 over data (0, 5) gives
// (9, 5).
std::pair<double, double> used_range(const ColorScale& s, std::pair<double, double> data) {
  return {s.vmin ? *s.vmin : data.first, s.vmax ? *s.vmax : data.second};
}

Result<std::pair<double, double>> checked_range(const ColorScale& s, std::pair<double, double> data, bool any) {
  const auto used = used_range(s, data);
  // Negating the comparison also refuses equal and NaN bounds. This runs before `any` is looked
  // at, so a bad pair is refused even without data.
  if (s.vmin && s.vmax && !(*s.vmin < *s.vmax))
    return Error::argument(fmt::format("vmin = {} is not below vmax = {}: the colour range runs from vmin up to vmax",
                                       num(*s.vmin), num(*s.vmax)));
  // Without finite data the range passed in is no real extent, so a single bound is not judged
  // against it.
  if (!any || used.first < used.second) return used;
  // A constant field under its own value keeps its one colour.
  if (data.first == data.second && used.first == used.second) return used;
  // For data in ascending order exactly one bound is set here, as the other cases have returned.
  // That is what makes reading `*s.vmax` in the last return valid.
  if (s.vmin)
    return Error::argument(fmt::format(
        "vmin = {} is not below the field's largest value {}, the top of the colour range when vmax is not given: "
        "every value would take one colour — give vmax as well, or a smaller vmin",
        num(*s.vmin), num(data.second)));
  return Error::argument(fmt::format(
      "vmax = {} is not above the field's smallest value {}, the bottom of the colour range when vmin is not given: "
      "every value would take one colour — give vmin as well, or a larger vmax",
      num(*s.vmax), num(data.first)));
}

}  // namespace ror::viz
