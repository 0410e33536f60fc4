#include "viz/types.hpp"

#include <cmath>

namespace ror::viz {

std::vector<std::pair<double, double>> Revolve::stations() const {
  std::vector<std::pair<double, double>> out;
  const std::uint32_t n = segments == 0 ? 1 : segments;
  const double step = (angle * 0.017453292519943295) / n;
  out.reserve(n + 1);
  for (std::uint32_t k = 0; k <= n; ++k) {
    const double t = k * step;
    out.emplace_back(std::cos(t), std::sin(t));
  }
  return out;
}

std::uint32_t revolve_segments(double angle) {
  const double r = std::round(angle / 10.0);
  if (!(r >= 3.0)) return 3;
  if (r > 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

void BBox::merge(const BBox& b) {
  if (b.empty()) return;
  add(b.min);
  add(b.max);
}

double BBox::diagonal() const {
  if (empty()) return 0.0;
  // hypot scales: the plain sum of squares overflows past about 1e154.
  return std::hypot(max[0] - min[0], max[1] - min[1], max[2] - min[2]);
}

Error pl_err(std::string_view what) { return Error::message(std::string(kPlotPrefix) + std::string(what)); }

Error with_plot_prefix(Error e) {
  // A refused argument is the caller's, not the plotting library's.
  if (e.kind() != ErrorKind::Message || e.is_argument()) return e;
  if (std::string_view(e.payload()).starts_with(kPlotPrefix)) return e;
  return Error::message(std::string(kPlotPrefix) + e.payload());
}

}  // namespace ror::viz
