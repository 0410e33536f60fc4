#include "mesher/grid/lines.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace ror::mesher::grid {

namespace {

constexpr double kQuarter = std::numbers::pi / 2;
// Half-width of the window around a direction, in radians, and its mirror
// below a quarter turn.
constexpr double kWindow = 0.017;
constexpr double kWindowHigh = 1.5537963267948967;

enum class EdgeClass { Horizontal, Vertical, Oblique };

// An edge within arctan(1/4) (about 14°) of an axis counts as axis-aligned;
// zero-length edges are oblique.
EdgeClass class_of(const P2& a, const P2& b) {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  if (dx != 0 && std::fabs(dy) <= 0.25 * std::fabs(dx)) return EdgeClass::Horizontal;
  if (dy != 0 && std::fabs(dx) <= 0.25 * std::fabs(dy)) return EdgeClass::Vertical;
  return EdgeClass::Oblique;
}

double quarter_mod(double a) {
  double r = std::fmod(a, kQuarter);
  if (r < 0) r += kQuarter;
  return r;
}

struct Entry {
  double angle, length;
};

// The length of the entries (sorted by angle in [0, kQuarter)) whose angle
// lies within kWindow of phi modulo a quarter turn, summed in the entries'
// order. Only the entries of a slightly wider window are tested: the same
// sum in the same order as a pass over every entry, without such a pass
// for every candidate.
double weight(const std::vector<Entry>& entries, double phi) {
  constexpr double kMargin = kWindow + 0.003;
  auto index_of = [&](double a) {
    return static_cast<std::size_t>(
        std::lower_bound(entries.begin(), entries.end(), a, [](const Entry& e, double v) { return e.angle < v; }) -
        entries.begin());
  };
  double w = 0;
  auto add = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      const double r = quarter_mod(entries[k].angle - phi);
      if (r <= kWindow || r >= kWindowHigh) w += entries[k].length;
    }
  };
  double lo = phi - kMargin, hi = phi + kMargin;
  if (lo < 0) lo += kQuarter;
  if (hi >= kQuarter) hi -= kQuarter;
  const std::size_t a = index_of(lo), b = index_of(hi);
  if (lo <= hi) {
    add(a, b);
  } else {  // the window wraps round: [0, hi) then [lo, end)
    add(0, b);
    add(std::max(a, b), entries.size());
  }
  return w;
}

}  // namespace

Rotation Rotation::of(double theta) {
  if (theta == 0) return {};
  return {std::cos(theta), std::sin(theta)};
}

P2 Rotation::to_grid(const P2& p) const {
  if (identity()) return p;
  return {c * p[0] + s * p[1], c * p[1] - s * p[0]};
}

P2 Rotation::to_plane(const P2& p) const {
  if (identity()) return p;
  return {c * p[0] - s * p[1], s * p[0] + c * p[1]};
}

double preferred_angle(const ops::mesh::Domain& domain) {
  std::vector<Entry> entries;
  double total = 0;
  auto gather = [&](const ops::mesh::Loop2D& l) {
    const std::size_t n = l.points.size();
    for (std::size_t k = 0; k < n; ++k) {
      const double dx = l.points[(k + 1) % n][0] - l.points[k][0];
      const double dy = l.points[(k + 1) % n][1] - l.points[k][1];
      if (dx * dx + dy * dy == 0) continue;
      const double len = std::sqrt(dx * dx + dy * dy);
      entries.push_back({quarter_mod(std::atan2(dy, dx)), len});
      total += len;
    }
  };
  gather(domain.outer);
  for (const auto& h : domain.holes) gather(h);
  if (entries.empty()) return 0;
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.angle < b.angle; });
  // Every edge direction is a candidate, weighed against all edges; the
  // axes (angle 0) win every tie.
  const double w0 = weight(entries, 0);
  double best_w = w0, best_a = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    // Equal angles weigh the same: only the first can win.
    if (k > 0 && entries[k].angle == entries[k - 1].angle) continue;
    const double w = weight(entries, entries[k].angle);
    if (w > best_w) {
      best_w = w;
      best_a = entries[k].angle;
    }
  }
  if (best_w < 0.2 * total || best_w <= w0 + 0.02 * total) return 0;
  return best_a;
}

ops::mesh::Loop2D turn(const ops::mesh::Loop2D& loop, const Rotation& r) {
  ops::mesh::Loop2D out;
  out.nodes = loop.nodes;
  out.points.reserve(loop.points.size());
  for (const auto& p : loop.points) out.points.push_back(r.to_grid(p));
  return out;
}

std::vector<Run> runs_of(const std::vector<P2>& pts) {
  std::vector<Run> runs;
  const std::size_t n = pts.size();
  if (n < 2) return runs;
  std::vector<EdgeClass> cls(n);
  for (std::size_t k = 0; k < n; ++k) cls[k] = class_of(pts[k], pts[(k + 1) % n]);
  std::size_t start = 0;
  for (std::size_t k = 0; k < n; ++k)
    if (cls[k] != cls[(k + n - 1) % n]) {
      start = k;
      break;
    }
  std::size_t t = 0;
  while (t < n) {
    const std::size_t e = (start + t) % n;
    if (cls[e] == EdgeClass::Oblique) {
      ++t;
      continue;
    }
    const EdgeClass c = cls[e];
    std::size_t len = 0;
    while (t + len < n && cls[(start + t + len) % n] == c) ++len;
    Run run;
    run.horizontal = c == EdgeClass::Horizontal;
    const int along = run.horizontal ? 0 : 1;
    double sum = 0;
    for (std::size_t m = 0; m <= len; ++m) {
      const P2& p = pts[(e + m) % n];
      run.values.push_back(p[along]);
      sum += p[1 - along];
    }
    run.across = sum / static_cast<double>(len + 1);
    if (run.values.front() > run.values.back()) std::reverse(run.values.begin(), run.values.end());
    runs.push_back(std::move(run));
    t += len;
  }
  return runs;
}

std::size_t round_count(double x) {
  const double r = std::round(x);
  if (!(r > 0)) return 0;
  if (r >= static_cast<double>(std::numeric_limits<std::size_t>::max())) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(r);
}

std::vector<double> cluster(std::vector<double> values, double tol) {
  std::sort(values.begin(), values.end());
  std::vector<double> out;
  double sum = 0;
  std::size_t count = 0;
  for (double v : values) {
    if (count > 0 && v - sum / static_cast<double>(count) > tol) {
      out.push_back(sum / static_cast<double>(count));
      sum = 0;
      count = 0;
    }
    sum += v;
    ++count;
  }
  if (count > 0) out.push_back(sum / static_cast<double>(count));
  return out;
}

namespace {

// Above this many lines the pinned interior lines are given up for a
// uniform grid between the outermost two.
constexpr std::size_t kMaxLines = 4096;

bool fits(const Run& r, double f, double g, double h) {
  if (!(std::fabs(r.values.front() - f) <= h / 4) || !(std::fabs(r.values.back() - g) <= h / 4)) return false;
  for (std::size_t k = 1; k < r.values.size(); ++k) {
    const double d = r.values[k] - r.values[k - 1];
    if (!(d >= h / 2 && d <= 2 * h)) return false;
  }
  return true;
}

}  // namespace

std::vector<double> weave(const std::vector<double>& lines, const std::vector<const Run*>& patterns, double h) {
  const std::size_t n = lines.size();
  if (n <= 1) return lines;
  std::vector<double> out;
  if (n > kMaxLines) {
    const double f = lines.front(), l = lines.back();
    const std::size_t m = std::max<std::size_t>(round_count((l - f) / h), 1);
    for (std::size_t k = 0; k <= m; ++k) out.push_back(static_cast<double>(k) * (l - f) / static_cast<double>(m) + f);
    return out;
  }
  out.push_back(lines.front());
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const double f = lines[k], g = lines[k + 1], L = g - f;
    const Run* best = nullptr;
    double best_score = 0;
    for (const Run* r : patterns) {
      if (!fits(*r, f, g, h)) continue;
      const double score = std::fabs(std::log(L / (static_cast<double>(r->values.size() - 1) * h)));
      if (!best || score < best_score) {
        best = r;
        best_score = score;
      }
    }
    if (best) {
      const auto& v = best->values;
      const double scale = L / (v.back() - v.front());
      for (std::size_t m = 1; m + 1 < v.size(); ++m) out.push_back((v[m] - v.front()) * scale + f);
    } else {
      const std::size_t m = round_count(L / h);
      for (std::size_t i = 1; m >= 2 && i < m; ++i)
        out.push_back(static_cast<double>(i) * L / static_cast<double>(m) + f);
    }
    out.push_back(g);
  }
  return out;
}

void tidy(Mask& mask, std::size_t C, std::size_t R) {
  auto at = [&](std::size_t c, std::size_t r) -> std::uint8_t& { return mask[r * C + c]; };
  for (bool changed = true; changed;) {
    changed = false;
    if (C >= 1 && R >= 1)
      for (std::size_t r = 0; r < R; ++r)
        for (std::size_t c = 0; c < C; ++c) {
          if (!at(c, r)) continue;
          const int sides = (c + 1 < C && at(c + 1, r)) + (c > 0 && at(c - 1, r)) + (r + 1 < R && at(c, r + 1)) +
                            (r > 0 && at(c, r - 1));
          if (sides <= 1) {
            at(c, r) = 0;
            changed = true;
          }
        }
    if (C >= 2 && R >= 2)
      for (std::size_t r = 0; r + 1 < R; ++r)
        for (std::size_t c = 0; c + 1 < C; ++c) {
          const bool a = at(c, r), b = at(c + 1, r), d = at(c, r + 1), e = at(c + 1, r + 1);
          if (a && e && !b && !d) {
            at(c, r) = 0;
            changed = true;
          } else if (b && d && !a && !e) {
            at(c + 1, r) = 0;
            changed = true;
          }
        }
  }
}

namespace {

// Where the edge from p to q meets the line y = py. Every inside test of
// this file uses this one expression, so that the point-by-point tests and
// the row sweep agree bit for bit.
double crossing_x(const P2& q, const P2& p, double py) {
  return q[0] + (py - q[1]) * (p[0] - q[0]) / (p[1] - q[1]);
}

// Whether the edge from p to q crosses the line y = py strictly right of px
// (the even-odd rule's count).
bool crosses_right_of(const P2& q, const P2& p, double px, double py) {
  return (q[1] > py) != (p[1] > py) && crossing_x(q, p, py) > px;
}

}  // namespace

bool inside_loop(const std::vector<P2>& loop, double px, double py) {
  bool in = false;
  const std::size_t n = loop.size();
  for (std::size_t k = 0; k < n; ++k) {
    const P2& q = loop[k];
    const P2& p = loop[k == 0 ? n - 1 : k - 1];
    if (crosses_right_of(q, p, px, py)) in = !in;
  }
  return in;
}

Result<std::vector<std::uint8_t>> inside_loop_rows(const std::vector<P2>& loop, const std::vector<double>& xs,
                                                   const std::vector<double>& ys, const Cancel& cancel) {
  const std::size_t C = xs.size(), R = ys.size(), n = loop.size();
  std::vector<std::uint8_t> out(C * R, 0);
  if (n == 0 || C == 0 || R == 0) return out;
  // The rows an edge crosses are those with lo <= y < hi (inside_loop's
  // test (q.y > y) != (p.y > y)): a contiguous run of the sorted rows.
  std::vector<std::size_t> at(R + 1, 0);
  auto rows_of = [&](const P2& p, const P2& q) {
    const double lo = std::fmin(p[1], q[1]), hi = std::fmax(p[1], q[1]);
    const auto first = static_cast<std::size_t>(std::lower_bound(ys.begin(), ys.end(), lo) - ys.begin());
    const auto last = static_cast<std::size_t>(std::lower_bound(ys.begin(), ys.end(), hi) - ys.begin());
    return std::pair{first, last};
  };
  for (std::size_t k = 0; k < n; ++k) {
    const P2& q = loop[k];
    const P2& p = loop[k == 0 ? n - 1 : k - 1];
    const auto [r0, r1] = rows_of(p, q);
    for (std::size_t r = r0; r < r1; ++r) ++at[r + 1];
  }
  for (std::size_t r = 0; r < R; ++r) at[r + 1] += at[r];
  std::vector<double> cross(at[R]);
  std::vector<std::size_t> fill(at.begin(), at.end() - 1);
  for (std::size_t k = 0; k < n; ++k) {
    const P2& q = loop[k];
    const P2& p = loop[k == 0 ? n - 1 : k - 1];
    const auto [r0, r1] = rows_of(p, q);
    for (std::size_t r = r0; r < r1; ++r) {
      const double py = ys[r];
      cross[fill[r]++] = crossing_x(q, p, py);
    }
  }
  for (std::size_t r = 0; r < R; ++r) {
    ROR_TRY(cancel.check());
    const auto b = cross.begin() + static_cast<std::ptrdiff_t>(at[r]);
    const auto e = cross.begin() + static_cast<std::ptrdiff_t>(fill[r]);
    // A crossing that is not a number is never "> px" and never counts.
    const auto end = std::remove_if(b, e, [](double x) { return std::isnan(x); });
    std::sort(b, end);
    // Points left of or on a crossing see it; the parity of the crossings
    // strictly right of each point decides.
    auto it = b;
    for (std::size_t i = 0; i < C; ++i) {
      while (it != end && !(*it > xs[i])) ++it;
      out[r * C + i] = static_cast<std::uint8_t>((end - it) & 1);
    }
  }
  return out;
}

LoopTester::LoopTester(const std::vector<P2>& loop) : loop_(&loop) {
  const std::size_t n = loop.size();
  at_.assign(2, 0);
  if (n == 0) return;
  double lo = loop[0][1], hi = lo;
  for (const P2& p : loop) {
    lo = std::fmin(lo, p[1]);
    hi = std::fmax(hi, p[1]);
  }
  y0_ = lo;
  // About one slab per edge, fewer when long edges would fill too many
  // (the buckets hold at most 16 entries per edge).
  auto entries = [&](std::size_t s, double scale) {
    std::size_t total = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const P2& q = loop[k];
      const P2& p = loop[k == 0 ? n - 1 : k - 1];
      const auto a = static_cast<std::size_t>(std::clamp((std::fmin(p[1], q[1]) - lo) * scale, 0.0, double(s - 1)));
      const auto b = static_cast<std::size_t>(std::clamp((std::fmax(p[1], q[1]) - lo) * scale, 0.0, double(s - 1)));
      total += b - a + 1;
    }
    return total;
  };
  std::size_t s = std::max<std::size_t>(n, 1);
  double scale = hi > lo ? static_cast<double>(s) / (hi - lo) : 0;
  while (s > 1 && entries(s, scale) > 16 * n) {
    s /= 2;
    scale = hi > lo ? static_cast<double>(s) / (hi - lo) : 0;
  }
  if (!(std::isfinite(scale))) {
    s = 1;
    scale = 0;
  }
  slabs_ = s;
  scale_ = scale;
  at_.assign(s + 1, 0);
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::uint32_t> fill(at_.begin(), at_.end() - 1);
    for (std::size_t k = 0; k < n; ++k) {
      const P2& q = loop[k];
      const P2& p = loop[k == 0 ? n - 1 : k - 1];
      const std::size_t a = slab(std::fmin(p[1], q[1])), b = slab(std::fmax(p[1], q[1]));
      for (std::size_t t = a; t <= b; ++t) {
        if (pass == 0)
          ++at_[t + 1];
        else
          edges_[fill[t]++] = static_cast<std::uint32_t>(k);
      }
    }
    if (pass == 0) {
      for (std::size_t t = 0; t < s; ++t) at_[t + 1] += at_[t];
      edges_.resize(at_[s]);
    }
  }
}

std::size_t LoopTester::slab(double y) const {
  // Clamped onto the slabs; NaN goes to slab 0 (no edge passes its test).
  return static_cast<std::size_t>(std::clamp((y - y0_) * scale_, 0.0, static_cast<double>(slabs_ - 1)));
}

bool LoopTester::inside(double px, double py) const {
  const std::vector<P2>& loop = *loop_;
  const std::size_t n = loop.size();
  if (n == 0) return false;
  const std::size_t s = slab(py);
  bool in = false;
  for (std::uint32_t i = at_[s]; i < at_[s + 1]; ++i) {
    const std::size_t k = edges_[i];
    const P2& q = loop[k];
    const P2& p = loop[k == 0 ? n - 1 : k - 1];
    if (crosses_right_of(q, p, px, py)) in = !in;
  }
  return in;
}

std::size_t cell_index(double v, const std::vector<double>& lines) {
  const std::size_t last = lines.size() >= 2 ? lines.size() - 2 : 0;
  const auto it = std::upper_bound(lines.begin(), lines.end(), v);
  if (it == lines.begin()) return 0;
  return std::min<std::size_t>(static_cast<std::size_t>(it - lines.begin()) - 1, last);
}

Lines lines_of(const ops::mesh::Domain& domain, double h) {
  Lines out;
  out.rot = Rotation::of(preferred_angle(domain));
  out.outer = turn(domain.outer, out.rot);
  for (const auto& hole : domain.holes) out.holes.push_back(turn(hole, out.rot));
  const double inf = std::numeric_limits<double>::infinity();
  double x0 = inf, x1 = -inf, y0 = inf, y1 = -inf;
  for (const auto& p : out.outer.points) {
    x0 = std::fmin(x0, p[0]);
    x1 = std::fmax(x1, p[0]);
    y0 = std::fmin(y0, p[1]);
    y1 = std::fmax(y1, p[1]);
  }
  std::vector<double> xs{x0, x1}, ys{y0, y1};
  std::vector<Run> runs = runs_of(out.outer.points);
  for (const auto& hole : out.holes) {
    auto more = runs_of(hole.points);
    runs.insert(runs.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  std::vector<const Run*> xpat, ypat;
  for (const Run& r : runs) {
    if (r.values.back() - r.values.front() >= h) (r.horizontal ? ys : xs).push_back(r.across);
    (r.horizontal ? xpat : ypat).push_back(&r);
  }
  out.grid.xs = weave(cluster(std::move(xs), h / 2), xpat, h);
  out.grid.ys = weave(cluster(std::move(ys), h / 2), ypat, h);
  return out;
}

}  // namespace ror::mesher::grid
