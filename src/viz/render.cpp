#include "viz/render.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "atoms/predicates.hpp"
#include "viz/colormap.hpp"
#include "viz/labels.hpp"
#include "viz/revolve.hpp"

namespace ror::viz {
namespace {

// A face whose area on screen is below this many pixels squared keeps
// only its boundary and feature edges: the outlines of smaller cells
// would cover more of the picture than the colours do.
constexpr double kOutlineMinPixels = 6.0;
// A smooth face is cut into pieces of about this many pixels (at most the
// list's level per edge): finer pieces would not change a pixel.
constexpr double kPiecePixels = 3.0;
// The sub-vertices of a face cut at level n, as weights of its corners,
// and the pieces over them: a triangle (3 corners) in rows, a
// quadrilateral (corners at reference (−1,−1), (−1,1), (1,1), (1,−1)) as a
// grid of two triangles per square.
struct FaceGrid {
  std::vector<std::array<double, 4>> w;
  std::vector<std::array<std::uint32_t, 3>> tris;
};

FaceGrid make_grid(std::size_t corners, std::uint32_t n) {
  FaceGrid g;
  const double dn = n;
  if (corners == 3) {
    for (std::uint32_t R = 0; R <= n; ++R)
      for (std::uint32_t i = 0; i + R <= n; ++i) g.w.push_back({1.0 - R / dn - i / dn, R / dn, i / dn, 0.0});
    auto v = [&](std::uint32_t R, std::uint32_t i) { return R * (n + 1) - R * (R - 1) / 2 + i; };
    for (std::uint32_t R = 0; R < n; ++R)
      for (std::uint32_t d = 0; d + R < n; ++d) {
        g.tris.push_back({v(R, d), v(R + 1, d), v(R, d + 1)});
        if (d + R + 1 < n) g.tris.push_back({v(R + 1, d), v(R + 1, d + 1), v(R, d + 1)});
      }
  } else {
    for (std::uint32_t i = 0; i <= n; ++i)
      for (std::uint32_t j = 0; j <= n; ++j) {
        const double s = 2.0 * i / dn - 1.0, t = 2.0 * j / dn - 1.0;
        g.w.push_back({(1 - s) * (1 - t) / 4, (1 - s) * (1 + t) / 4, (1 + s) * (1 + t) / 4, (1 + s) * (1 - t) / 4});
      }
    for (std::uint32_t r = 0; r < n; ++r)
      for (std::uint32_t c = 0; c < n; ++c) {
        const std::uint32_t a = r * (n + 1) + c, b = (r + 1) * (n + 1) + c;
        g.tris.push_back({a, a + 1, b + 1});
        g.tris.push_back({a, b + 1, b});
      }
  }
  return g;
}

// Grids built on first use, per corner count and level.
class GridCache {
 public:
  const FaceGrid& get(std::size_t corners, std::uint32_t n) {
    auto& slot = grids_[corners == 3 ? 0 : 1];
    if (slot.size() <= n) slot.resize(n + 1);
    if (slot[n].w.empty()) slot[n] = make_grid(corners, n);
    return slot[n];
  }

 private:
  std::vector<FaceGrid> grids_[2];
};

// The SmoothFaces of a list as their pieces and outlines (one group per
// face), at the list's level: what a swept body is made of.
Result<PrimList> expand_smooth(const PrimList& in, const Cancel* cancel) {
  PrimList out;
  GridCache grids;
  std::vector<Vec3> pos;
  std::vector<double> val;
  Poller poll(cancel);
  for (const Prim& p : in.prims) {
    ROR_TRY(poll.tick(in.smooth.level * in.smooth.level));
    const auto pts = in.points(p);
    if (p.kind != PrimKind::SmoothFace) {
      out.add(p.kind, p.color, p.outlined, pts, p.joined, p.keep_edges);
      continue;
    }
    const FaceGrid& g = grids.get(p.count, in.smooth.level);
    pos.assign(g.w.size(), Vec3{0.0, 0.0, 0.0});
    val.assign(g.w.size(), 0.0);
    for (std::size_t u = 0; u < g.w.size(); ++u)
      for (std::uint32_t k = 0; k < p.count; ++k) {
        for (int a = 0; a < 3; ++a) pos[u][a] += g.w[u][k] * pts[k][a];
        val[u] += g.w[u][k] * in.vals[p.first + k];
      }
    bool first = true;
    for (const auto& t : g.tris) {
      const Vec3 tri[3] = {pos[t[0]], pos[t[1]], pos[t[2]]};
      const double v = mean3(val[t[0]], val[t[1]], val[t[2]]);
      out.add(PrimKind::Polygon, colormap(in.smooth.cmap, v, in.smooth.vmin, in.smooth.vmax), false, tri, !first);
      first = false;
    }
    if (p.outlined) out.add(PrimKind::Outline, kBlack, false, pts, true, p.keep_edges);
  }
  return out;
}

double shoelace(std::span<const Pt> q) {
  double a = 0.0;
  for (std::size_t i = 0; i < q.size(); ++i) {
    const Pt& u = q[i];
    const Pt& v = q[(i + 1) % q.size()];
    a += u.x * v.y - v.x * u.y;
  }
  return std::fabs(a) / 2.0;
}

// A depth held as an unevaluated sum hi + lo, hi the rounded value and lo
// what rounding left out.
struct Depth {
  double hi = 0.0, lo = 0.0;
};
Depth two_sum(double a, double b) {
  const predicates::Pair p = predicates::two_sum(a, b);
  return {p.x, p.y};
}
Depth plus(Depth x, Depth y) {
  const Depth s = two_sum(x.hi, y.hi);
  return two_sum(s.hi, s.lo + (x.lo + y.lo));
}
Depth plus(Depth x, double y) { return plus(x, Depth{y, 0.0}); }
bool nearer(Depth a, Depth b) { return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo); }
Depth min(Depth a, Depth b) { return nearer(b, a) ? b : a; }

// Reorders `order` by `depth`, farthest (largest) first, equal depths in
// their present order: a stable radix sort of the depths' bit patterns,
// 16 bits a pass from the lowest, passes whose digit is the same for every
// entry skipped. Linear in the count (a comparison sort of 10^7 entries
// took over a second), and polled for interruption every kPollCells
// entries.
Status sort_farthest_first(std::vector<std::uint32_t>& order, const std::vector<double>& depth, const Cancel* cancel) {
  const std::size_t n = order.size();
  if (n < 2) return {};
  Poller poll(cancel);
  // Descending depth is ascending in this key: the order-preserving
  // unsigned image of the double, complemented. +0.0 stands for −0.0 (the
  // two compare equal).
  std::vector<std::uint64_t> key(n), key_tmp(n);
  std::vector<std::uint32_t> tmp(n);
  for (std::size_t i = 0; i < n; ++i) {
    ROR_TRY(poll.tick());
    const double d = depth[i] + 0.0;
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    b = (b >> 63) ? ~b : (b | (std::uint64_t{1} << 63));
    key[i] = ~b;
  }
  constexpr int kDigitBits = 16;
  constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
  std::vector<std::size_t> count(kBuckets);
  for (int shift = 0; shift < 64; shift += kDigitBits) {
    std::fill(count.begin(), count.end(), 0);
    for (std::size_t i = 0; i < n; ++i) {
      ROR_TRY(poll.tick());
      ++count[(key[i] >> shift) & (kBuckets - 1)];
    }
    if (count[(key[0] >> shift) & (kBuckets - 1)] == n) continue;  // one digit for all: nothing moves
    std::size_t sum = 0;
    for (std::size_t& c : count) {
      const std::size_t k = c;
      c = sum;
      sum += k;
    }
    for (std::size_t i = 0; i < n; ++i) {
      ROR_TRY(poll.tick());
      const std::size_t at = count[(key[i] >> shift) & (kBuckets - 1)]++;
      key_tmp[at] = key[i];
      tmp[at] = order[i];
    }
    key.swap(key_tmp);
    order.swap(tmp);
  }
  return {};
}

// x rounded to the nearest multiple of `grid` (a power of two).
double snap_to_grid(double x, double grid) { return grid * std::nearbyint(x / grid); }
// The power of two 2^-36 of `extent`, or 0 for no extent.
double depth_grid(double extent) {
  return std::isfinite(extent) && extent > 0.0 ? std::ldexp(1.0, std::ilogb(extent) - 36) : 0.0;
}

// Painter's order by depth, decided the same way at every size of the
// body. Faces of one plane seen square on lie at one depth but for the
// slight tilt of the view, which orders them across the plane. Rounded to
// one double, that tilt is kept or lost depending on the last bits of the
// plane's own depth, which change with the body's size: faces were then
// painted in another order at another size (which face's fill covers a
// shared outline, hundreds of pixels). So the exact depths (hi + lo) are
// compared in two parts, each snapped to 2^-36 of its own range: the
// depth across the scene's extent first, then what is left of it, across
// the range of those remainders. Depths equal but for rounding compare
// equal and keep the primitives' order; a face of a flat mesh keeps the
// order its tilt gives it.
Status sort_farthest_first(std::vector<std::uint32_t>& order, std::vector<Depth>& depth, double extent,
                           const Cancel* cancel) {
  const std::size_t n = order.size();
  // Snapped in place: hi the coarse part, lo the fine one.
  const double g1 = depth_grid(extent);
  double range = 0.0;
  for (Depth& d : depth) {
    const double coarse = g1 > 0.0 && std::isfinite(d.hi) ? snap_to_grid(d.hi, g1) : d.hi;
    d.lo = std::isfinite(d.hi) ? (d.hi - coarse) + d.lo : 0.0;
    d.hi = coarse;
    range = std::max(range, std::fabs(d.lo));
  }
  const double g2 = depth_grid(range);
  std::vector<double> key(n);
  bool one_coarse = true;  // a flat scene seen square on: the fine pass alone orders it
  for (std::size_t i = 0; i < n; ++i) {
    key[i] = g2 > 0.0 ? snap_to_grid(depth[i].lo, g2) : depth[i].lo;
    one_coarse = one_coarse && !(depth[i].hi != depth[0].hi);
  }
  std::vector<std::uint32_t> perm(n);
  std::iota(perm.begin(), perm.end(), std::uint32_t{0});
  if (range > 0.0) ROR_TRY(sort_farthest_first(perm, key, cancel));
  if (!one_coarse) {
    for (std::size_t i = 0; i < n; ++i) key[i] = depth[perm[i]].hi;
    ROR_TRY(sort_farthest_first(perm, key, cancel));
  }
  std::vector<double>().swap(key);
  for (std::uint32_t& i : perm) i = order[i];
  order.swap(perm);
  return {};
}

// Line and point cells that lie on faces (a segment along an edge of a
// face, a point at a corner of one) are painted after those faces and
// their outlines: each takes the depth of the nearest such face, less
// twice the outline's margin (an outline is painted at its face's depth
// less the margin). Without this a line along interior edges sorts among
// the faces around it, and the faces and outlines painted after it cover
// it in part. A line or point on no face keeps its own depth.
//
// A line cell drawn in pieces (the two halves of a quadratic line) lies on
// a face when the whole cell runs along one of its edges (end to end) or
// any piece does; a quadratic face's edge is also its two halves through
// the mid-edge node, and its mid-edge and centre nodes are on it too.
struct PosKey {
  std::array<std::uint64_t, 3> b;
  bool operator==(const PosKey&) const = default;
};
PosKey pos_key(const Vec3& p) {
  PosKey k;
  for (int a = 0; a < 3; ++a) {
    const double v = p[a] + 0.0;  // −0.0 as +0.0
    std::memcpy(&k.b[a], &v, sizeof v);
  }
  return k;
}
struct PosKeyHash {
  std::size_t operator()(const PosKey& k) const {
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    for (std::uint64_t x : k.b) {
      h ^= x + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
      h *= 0xff51afd7ed558ccdull;
    }
    return static_cast<std::size_t>(h ^ (h >> 33));
  }
};
struct EdgeKey {
  PosKey a, b;  // a before b in byte order
  bool operator==(const EdgeKey&) const = default;
};
EdgeKey edge_key(const Vec3& u, const Vec3& v) {
  PosKey a = pos_key(u), b = pos_key(v);
  if (b.b < a.b) std::swap(a, b);
  return EdgeKey{a, b};
}
struct EdgeKeyHash {
  std::size_t operator()(const EdgeKey& k) const { return PosKeyHash{}(k.a) * 31 + PosKeyHash{}(k.b); }
};

Status lift_lines_over_faces(const PrimList& L, const std::vector<std::uint32_t>& order, std::vector<Depth>& depth,
                             double eps, const Cancel* cancel) {
  auto is_face = [](PrimKind k) {
    return k == PrimKind::Polygon || k == PrimKind::SmoothFace || k == PrimKind::Outline;
  };
  Poller poll(cancel);
  // Nothing to do unless there are both faces and lines or points (a
  // wireframe has no faces): found before any table is built, since
  // tables of every segment of a wireframe of millions of cells took tens
  // of seconds to fill and tenths to release.
  bool any_face = false, any_line = false;
  for (const Prim& p : L.prims) {
    ROR_TRY(poll.tick());
    any_face = any_face || is_face(p.kind);
    any_line = any_line || p.kind == PrimKind::Segment || p.kind == PrimKind::Point;
    if (any_face && any_line) break;
  }
  if (!any_face || !any_line) return {};
  // The groups of segments and points, keyed by their positions: a key
  // holds its last group, chained to the others through `links`. Flat
  // tables: those of a million line cells are released in a few frees, so
  // that a Ctrl-C taken inside this pass reaches the caller at once (node
  // tables took a second to release).
  struct Link {
    std::uint32_t group, next;
  };
  constexpr std::uint32_t kNoLink = ~std::uint32_t{0};
  std::vector<Link> links;
  boost::unordered_flat_map<EdgeKey, std::uint32_t, EdgeKeyHash> segments;
  boost::unordered_flat_map<PosKey, std::uint32_t, PosKeyHash> points;
  boost::unordered_flat_set<PosKey, PosKeyHash> ends;  // every position of either
  auto chain = [&](std::uint32_t& head, std::uint32_t g) {
    if (head != kNoLink && links[head].group == g) return;  // a group once per key
    links.push_back({g, head});
    head = static_cast<std::uint32_t>(links.size() - 1);
  };
  auto add_segment = [&](const Vec3& a, const Vec3& b, std::uint32_t g) {
    chain(segments.try_emplace(edge_key(a, b), kNoLink).first->second, g);
    ends.insert(pos_key(a));
    ends.insert(pos_key(b));
  };
  for (std::uint32_t g = 0; g < order.size(); ++g) {
    ROR_TRY(poll.tick());
    const Prim& p = L.prims[order[g]];
    const auto pts = L.points(p);
    if (p.kind == PrimKind::Segment) {
      std::size_t last = order[g];
      while (last + 1 < L.size() && L.prims[last + 1].joined) ++last;
      for (std::size_t i = order[g]; i <= last; ++i) {
        const auto piece = L.points(L.prims[i]);
        if (L.prims[i].kind == PrimKind::Segment) add_segment(piece[0], piece[1], g);
      }
      if (last > order[g]) add_segment(pts[0], L.points(L.prims[last]).back(), g);
    } else if (p.kind == PrimKind::Point) {
      chain(points.try_emplace(pos_key(pts[0]), kNoLink).first->second, g);
      ends.insert(pos_key(pts[0]));
    }
  }
  boost::unordered_flat_map<std::uint32_t, Depth> nearest;  // group → nearest face depth
  auto note = [&](std::uint32_t head, Depth d) {
    for (std::uint32_t l = head; l != kNoLink; l = links[l].next) {
      auto [it, fresh] = nearest.try_emplace(links[l].group, d);
      if (!fresh) it->second = min(it->second, d);
    }
  };
  auto note_point = [&](const Vec3& a, Depth d) {
    if (auto it = points.find(pos_key(a)); it != points.end()) note(it->second, d);
  };
  auto note_segment = [&](const Vec3& a, const Vec3& b, Depth d) {
    if (!ends.contains(pos_key(a)) || !ends.contains(pos_key(b))) return;
    if (auto it = segments.find(edge_key(a, b)); it != segments.end()) note(it->second, d);
  };
  // The other nodes of quadratic faces, met in list order.
  std::size_t extra_at = 0;
  for (std::uint32_t g = 0; g < order.size(); ++g) {
    for (std::size_t i = order[g]; i < L.size(); ++i) {
      const Prim& p = L.prims[i];
      if (i != order[g] && !p.joined) break;
      ROR_TRY(poll.tick());
      const Vec3* extra = p.extra && extra_at < L.extra_pts.size() ? L.extra_pts.data() + extra_at : nullptr;
      if (p.extra) extra_at += p.count + (p.extra == 2);
      if (!is_face(p.kind)) continue;
      const auto pts = L.points(p);
      const std::size_t n = pts.size();
      for (std::size_t k = 0; k < n; ++k) {
        note_point(pts[k], depth[g]);
        if (n < 2) continue;
        const Vec3& b = pts[(k + 1) % n];
        note_segment(pts[k], b, depth[g]);
        if (!extra) continue;
        note_point(extra[k], depth[g]);
        note_segment(pts[k], extra[k], depth[g]);
        note_segment(extra[k], b, depth[g]);
      }
      if (extra && p.extra == 2) note_point(extra[n], depth[g]);
    }
  }
  for (const auto& [g, d] : nearest) depth[g] = plus(min(depth[g], d), -2 * eps);
  return {};
}

}  // namespace

Pt Chart::to_px(P2 p) const {
  const double w = area.w - 2 * margin, h = area.h - 2 * margin;
  return {area.x + margin + (p.x - range.x_min) / (range.x_max - range.x_min) * w,
          area.y + margin + (range.y_max - p.y) / (range.y_max - range.y_min) * h};
}

namespace {

// The power of two that brings a box's largest half-extent into
// [2^-20, 2^20], or 0 where it is there already, or is 0, or not finite:
// ordinary bodies are drawn from their own points, bit for bit as before.
int unit_shift(const BBox& box) {
  if (box.empty()) return 0;
  double half = 0.0;
  for (int a = 0; a < 3; ++a) half = std::max(half, box.max[a] / 2.0 - box.min[a] / 2.0);
  if (!(std::isfinite(half) && half > 0.0) || (half >= 0x1p-20 && half <= 0x1p20)) return 0;
  return -std::ilogb(half);
}

}  // namespace

Status render_primitives(const Area& whole, const PlotOptions& options, const PrimList& input) {
  if (input.empty()) return {};
  // Under a frame slider the picture is fitted to the rows above its
  // band, as a saved figure's picture is fitted above its title strip.
  const Area area = options.chrome.slider ? whole.top(std::max(whole.h - kSliderBandRows, 0)) : whole;
  PrimList swept;
  const PrimList* list = &input;
  if (options.revolve) {
    Result<PrimList> swept_or = PrimList{};
    if (input.vals.empty()) {
      swept_or = revolve_primitives(input, *options.revolve, options.cancel);
    } else {
      auto pieces = expand_smooth(input, options.cancel);
      if (!pieces.ok()) return pieces.error();
      swept_or = revolve_primitives(*pieces, *options.revolve, options.cancel);
    }
    if (!swept_or.ok()) return swept_or.error();
    swept = std::move(*swept_or);
    list = &swept;
  }
  Poller poll(options.cancel);

  BBox box;
  for (const Vec3& p : list->pts) {
    ROR_TRY(poll.tick());
    box.add(p);
  }
  // A body far from unit size is drawn from its points scaled by a power
  // of two (exact), so that the framing, the painter's offsets and the
  // clipping all work at unit size: a side of 1e-300 or of 1e300 is framed
  // as a side of 1 is (the squared diagonal overflows past about 1e154,
  // and the framing's floors shrank a body below 1e-9 to a dot).
  const int shift = unit_shift(box);
  PrimList scaled;
  if (shift != 0) {
    if (list != &swept) scaled = *list;
    PrimList& own = list == &swept ? swept : scaled;
    for (Vec3& p : own.pts) {
      ROR_TRY(poll.tick());
      for (double& c : p) c = std::ldexp(c, shift);
    }
    for (Vec3& p : own.extra_pts)
      for (double& c : p) c = std::ldexp(c, shift);
    for (int a = 0; a < 3; ++a) {
      box.min[a] = std::ldexp(box.min[a], shift);
      box.max[a] = std::ldexp(box.max[a], shift);
    }
    list = &own;
  }
  const PrimList& L = *list;
  // The centre halves each bound first: their sum overflows for a body
  // that spans most of the doubles.
  Vec3 centre{0.0, 0.0, 0.0};
  if (!box.empty())
    for (int a = 0; a < 3; ++a) centre[a] = box.min[a] / 2.0 + box.max[a] / 2.0;
  Projector cam = Projector::make(options, centre);
  if (options.center)
    for (int a = 0; a < 3; ++a) cam.center[a] = std::ldexp((*options.center)[a], shift);
  const double diag = box.diagonal();
  const double eps = box.empty() ? 0.001 : 0.001 * std::max(diag, 1.0);

  // Painter's order runs over groups (a primitive and the joined ones
  // after it) at the depth of each group's last primitive, an outline
  // slightly nearer than its face. Points are projected when drawn (a
  // projected copy of all of them would be the largest buffer here).
  std::vector<std::uint32_t> order;
  std::vector<Depth> depth;
  order.reserve(L.size());
  depth.reserve(L.size());
  for (std::size_t i = 0; i < L.size(); ++i) {
    ROR_TRY(poll.tick());
    const Prim& p = L.prims[i];
    // The mean of the points' depths, summed with the parts that rounding
    // the sum leaves out kept apart (each term itself is rounded relative
    // to its own size, so a small term of a tilt is kept whole).
    double hi = 0.0, lo = 0.0;
    for (std::uint32_t k = 0; k < p.count; ++k) {
      const Vec3& q = L.pts[p.first + k];
      for (int a = 0; a < 3; ++a) {
        const Depth s = two_sum(hi, cam.view[a] * (q[a] - cam.center[a]));
        hi = s.hi;
        lo += s.lo;
      }
    }
    const double count = p.count == 0 ? 1.0 : static_cast<double>(p.count);
    Depth d = two_sum(hi / count, lo / count);
    if (p.kind == PrimKind::Outline) d = plus(d, -eps);
    // A NaN depth sorts as the farthest, so the order stays a strict weak
    // ordering and such a primitive is painted first; an infinite one has
    // no remainder.
    if (std::isnan(d.hi)) d.hi = std::numeric_limits<double>::infinity();
    if (!std::isfinite(d.hi) || std::isnan(d.lo)) d.lo = 0.0;
    if (p.joined && !order.empty()) {
      depth.back() = d;
    } else {
      order.push_back(static_cast<std::uint32_t>(i));
      depth.push_back(d);
    }
  }
  ROR_TRY(lift_lines_over_faces(L, order, depth, eps, options.cancel));
  ROR_TRY(sort_farthest_first(order, depth, diag, options.cancel));
  std::vector<Depth>().swap(depth);

  const double E = (std::isfinite(diag) && diag >= std::numeric_limits<double>::min()) ? diag : 2.0;
  const double s = std::max(E / std::max(options.scale, 1e-6), 1e-9);
  const double aspect = area.h == 0 ? 1.0 : static_cast<double>(area.w) / area.h;
  double span_x, span_y;
  if (aspect < 1.0) {
    span_x = s;
    span_y = s / aspect;
  } else {
    span_x = s * aspect;
    span_y = s;
  }
  span_x *= 1.1;
  span_y *= 1.1;
  const Chart chart{area, 5.0, Viewport{-span_x / 2, span_x / 2, -span_y / 2, span_y / 2}};
  const Viewport& vp = chart.range;
  // The same rectangle in pixels (y down), for pieces cut on screen.
  const Pt px_lo = chart.to_px(P2{vp.x_min, vp.y_max}), px_hi = chart.to_px(P2{vp.x_max, vp.y_min});
  const Viewport px_vp{px_lo.x, px_hi.x, px_lo.y, px_hi.y};
  Canvas& cv = *area.canvas;

  std::vector<Pt> px;
  auto stroke_chains = [&](std::span<const P2> loop) -> Status {
    for (const auto& chain : clip_loop_chains(loop, vp)) {
      px.clear();
      for (P2 q : chain) px.push_back(chart.to_px(q));
      ROR_TRY(cv.polyline(px, kBlack, 1));
    }
    return {};
  };
  // The whole outline of a face large enough on screen, else only its
  // kept (boundary and feature) edges.
  auto stroke_face = [&](const Prim& p, std::span<const P2> loop, double area_px) -> Status {
    if (std::sqrt(area_px) >= kOutlineMinPixels || p.keep_edges == 0xff || loop.size() > 8)
      return stroke_chains(loop);
    for (std::size_t e = 0; e < loop.size(); ++e) {
      if (!(p.keep_edges & (1u << e))) continue;
      if (auto seg = vp.clip_segment(loop[e], loop[(e + 1) % loop.size()])) {
        const Pt ab[2] = {chart.to_px(seg->first), chart.to_px(seg->second)};
        ROR_TRY(cv.polyline(ab, kBlack, 1));
      }
    }
    return {};
  };
  auto screen_area = [&](std::span<const P2> loop) {
    Pt q[8];
    const std::size_t n = std::min<std::size_t>(loop.size(), 8);
    for (std::size_t k = 0; k < n; ++k) q[k] = chart.to_px(loop[k]);
    return shoelace(std::span<const Pt>(q, n));
  };

  GridCache grids;
  std::vector<Pt> sub_px;
  std::vector<double> sub_val;
  std::vector<P2> cut_in, cut;
  auto draw_smooth = [&](const Prim& p, std::span<const P2> c) -> Status {
    const std::size_t n = p.count;
    if (n != 3 && n != 4) return {};
    Pt q[4];
    double longest = 0.0;
    bool inside = true;
    for (std::size_t k = 0; k < n; ++k) {
      q[k] = chart.to_px(c[k]);
      if (!finite(q[k])) return {};
      inside = inside && vp.contains(c[k]);
    }
    if (!inside) {
      // Wholly beside the visible rectangle: nothing of it shows.
      double x0 = q[0].x, x1 = q[0].x, y0 = q[0].y, y1 = q[0].y;
      for (std::size_t k = 1; k < n; ++k) {
        x0 = std::min(x0, q[k].x);
        x1 = std::max(x1, q[k].x);
        y0 = std::min(y0, q[k].y);
        y1 = std::max(y1, q[k].y);
      }
      if (x1 < px_vp.x_min || x0 > px_vp.x_max || y1 < px_vp.y_min || y0 > px_vp.y_max) return {};
    }
    for (std::size_t k = 0; k < n; ++k)
      longest = std::max(longest, std::sqrt((q[(k + 1) % n].x - q[k].x) * (q[(k + 1) % n].x - q[k].x) +
                                            (q[(k + 1) % n].y - q[k].y) * (q[(k + 1) % n].y - q[k].y)));
    const double* v = L.vals.data() + p.first;
    const SmoothStyle& st = L.smooth;
    const std::uint32_t level = static_cast<std::uint32_t>(
        std::clamp(std::ceil(longest / kPiecePixels), 1.0, static_cast<double>(std::max<std::uint32_t>(st.level, 1))));
    if (level == 1 && n == 3) {
      // One piece: the face itself in the colour of its mean value.
      const RgbColor col = colormap(st.cmap, mean3(v[0], v[1], v[2]), st.vmin, st.vmax);
      if (inside) {
        ROR_TRY(cv.fill_polygon(std::span<const Pt>(q, 3), col));
      } else {
        const std::vector<P2> clipped = vp.clip_polygon(c);
        if (clipped.size() >= 3) {
          px.clear();
          for (P2 r : clipped) px.push_back(chart.to_px(r));
          ROR_TRY(cv.fill_polygon(px, col));
        }
      }
    } else {
      const FaceGrid& g = grids.get(n, level);
      ROR_TRY(poll.tick(g.tris.size()));
      sub_px.resize(g.w.size());
      sub_val.resize(g.w.size());
      for (std::size_t u = 0; u < g.w.size(); ++u) {
        double x = 0.0, y = 0.0, val = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
          x += g.w[u][k] * q[k].x;
          y += g.w[u][k] * q[k].y;
          val += g.w[u][k] * v[k];
        }
        sub_px[u] = {x, y};
        sub_val[u] = val;
      }
      for (const auto& t : g.tris) {
        const RgbColor col = colormap(st.cmap, mean3(sub_val[t[0]], sub_val[t[1]], sub_val[t[2]]), st.vmin, st.vmax);
        const Pt tri[3] = {sub_px[t[0]], sub_px[t[1]], sub_px[t[2]]};
        if (inside) {
          ROR_TRY(cv.fill_polygon(tri, col));
          continue;
        }
        cut_in = {P2{tri[0].x, tri[0].y}, P2{tri[1].x, tri[1].y}, P2{tri[2].x, tri[2].y}};
        cut = px_vp.clip_polygon(cut_in);
        if (cut.size() < 3) continue;
        px.clear();
        for (P2 r : cut) px.push_back(Pt{r.x, r.y});
        ROR_TRY(cv.fill_polygon(px, col));
      }
    }
    if (p.outlined) ROR_TRY(stroke_face(p, c, shoelace(std::span<const Pt>(q, n))));
    return {};
  };

  std::vector<P2> proj;
  for (std::size_t gi = 0; gi < order.size(); ++gi) {
    // Depth order visits the lists out of memory order: fetch ahead, the
    // primitives 16 groups ahead and their points and values 8 ahead.
    if (gi + 16 < order.size()) __builtin_prefetch(&L.prims[order[gi + 16]]);
    if (gi + 8 < order.size()) {
      const Prim& ahead = L.prims[order[gi + 8]];
      __builtin_prefetch(L.pts.data() + ahead.first);
      __builtin_prefetch(reinterpret_cast<const char*>(L.pts.data() + ahead.first) + 64);
      if (!L.vals.empty()) __builtin_prefetch(L.vals.data() + ahead.first);
    }
    for (std::size_t i = order[gi]; i < L.size(); ++i) {
      const Prim& p = L.prims[i];
      if (i != order[gi] && !p.joined) break;
      ROR_TRY(poll.tick());
      proj.resize(p.count);
      for (std::uint32_t k = 0; k < p.count; ++k) proj[k] = cam.project(L.pts[p.first + k]);
      const std::span<const P2> pts(proj.data(), p.count);
      switch (p.kind) {
        case PrimKind::Point:
          // An outlined point is a value that is not a number: a ring.
          if (vp.contains(pts[0]))
            ROR_TRY(cv.circle(chart.to_px(pts[0]), 3.0, p.outlined ? kBlack : p.color, !p.outlined));
          break;
        case PrimKind::Segment:
          if (auto seg = vp.clip_segment(pts[0], pts[1])) {
            const Pt ab[2] = {chart.to_px(seg->first), chart.to_px(seg->second)};
            ROR_TRY(cv.polyline(ab, p.color, 2));
          }
          break;
        case PrimKind::Polygon: {
          const std::vector<P2> clipped = vp.clip_polygon(pts);
          if (clipped.size() < 3) break;
          // A NaN vertex (a node without a position) leaves cut points
          // without one: such a face cannot be filled.
          if (!std::all_of(clipped.begin(), clipped.end(), [](P2 q) { return std::isfinite(q.x + q.y); })) break;
          px.clear();
          for (P2 q : clipped) px.push_back(chart.to_px(q));
          ROR_TRY(cv.fill_polygon(px, p.color));
          if (p.outlined) ROR_TRY(stroke_face(p, pts, screen_area(pts)));
          break;
        }
        case PrimKind::Outline:
          ROR_TRY(stroke_face(p, pts, screen_area(pts)));
          break;
        case PrimKind::SmoothFace:
          ROR_TRY(draw_smooth(p, pts));
          break;
      }
    }
  }
  return {};
}

}  // namespace ror::viz
