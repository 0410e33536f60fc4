#include "viz/types.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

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

namespace {

// The entries of a polled copy between two polls.
constexpr std::size_t kCopyPiece = std::size_t{1} << 14;

// Makes room in `v` for `extra` more entries, moving what it holds to a new
// buffer in pieces between polls when it has too little.
template <class T>
Status reserve_polled(std::vector<T>& v, std::size_t extra, Poller& poll) {
  if (v.capacity() - v.size() >= extra) return {};
  std::vector<T> bigger;
  bigger.reserve(v.size() + extra);
  for (std::size_t i = 0; i < v.size(); i += kCopyPiece) {
    ROR_TRY(poll.tick(kCopyPiece));
    bigger.insert(bigger.end(), v.begin() + static_cast<std::ptrdiff_t>(i),
                  v.begin() + static_cast<std::ptrdiff_t>(std::min(i + kCopyPiece, v.size())));
  }
  v.swap(bigger);
  return {};
}

// Appends `from` to `to` in pieces between polls (`to` has the room).
template <class T, class F>
Status append_polled(std::vector<T>& to, const std::vector<T>& from, Poller& poll, const F& adjust) {
  for (std::size_t i = 0; i < from.size(); i += kCopyPiece) {
    ROR_TRY(poll.tick(kCopyPiece));
    const std::size_t end = std::min(i + kCopyPiece, from.size());
    for (std::size_t k = i; k < end; ++k) to.push_back(adjust(from[k]));
  }
  return {};
}

}  // namespace

Status PrimList::append(PrimList&& o, Poller& poll) {
  if (prims.empty()) {
    if (!o.vals.empty() || vals.empty()) smooth = o.smooth;
    prims = std::move(o.prims);
    pts = std::move(o.pts);
    vals = std::move(o.vals);
    extra_pts = std::move(o.extra_pts);
    return {};
  }
  const std::size_t base = pts.size();
  const bool with_vals = !o.vals.empty() || !vals.empty();
  ROR_TRY(reserve_polled(prims, o.prims.size(), poll));
  ROR_TRY(reserve_polled(pts, o.pts.size(), poll));
  ROR_TRY(reserve_polled(extra_pts, o.extra_pts.size(), poll));
  if (with_vals) {
    // Points of either list without values take NaN.
    ROR_TRY(reserve_polled(vals, base + o.pts.size() - vals.size(), poll));
    vals.resize(base, std::numeric_limits<double>::quiet_NaN());
  }
  if (!o.vals.empty()) smooth = o.smooth;
  const auto same = [](const auto& x) { return x; };
  ROR_TRY(append_polled(pts, o.pts, poll, same));
  ROR_TRY(append_polled(extra_pts, o.extra_pts, poll, same));
  if (!o.vals.empty()) ROR_TRY(append_polled(vals, o.vals, poll, same));
  else if (with_vals) vals.resize(pts.size(), std::numeric_limits<double>::quiet_NaN());
  ROR_TRY(append_polled(prims, o.prims, poll, [&](Prim p) {
    p.first += base;
    return p;
  }));
  o = PrimList{};
  return {};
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
