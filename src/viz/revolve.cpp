#include "viz/revolve.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace ror::viz {
namespace {

using Key3 = std::array<std::int64_t, 3>;
using Key6 = std::array<std::int64_t, 6>;

template <std::size_t N>
struct ArrHash {
  std::size_t operator()(const std::array<std::int64_t, N>& a) const {
    std::uint64_t h = 1469598103934665603ull;
    for (std::int64_t v : a) h = (h ^ static_cast<std::uint64_t>(v)) * 1099511628211ull;
    return static_cast<std::size_t>(h);
  }
};

// Rounded to the matching step, half away from zero, saturated to the
// 64-bit range; NaN becomes 0.
std::int64_t snap(double v, double q) {
  const double r = std::round(v / q);
  if (std::isnan(r)) return 0;
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

Key3 key3(const Vec3& p, double q) { return {snap(p[0], q), snap(p[1], q), snap(p[2], q)}; }

Key6 edge_key(const Vec3& a, const Vec3& b, double q) {
  Key3 ka = key3(a, q), kb = key3(b, q);
  if (kb < ka) std::swap(ka, kb);
  return {ka[0], ka[1], ka[2], kb[0], kb[1], kb[2]};
}

Vec3 place(const Vec3& p, std::pair<double, double> st) { return {p[0] * st.first, p[0] * st.second, p[1]}; }

struct Band {
  Vec3 a, b;
  RgbColor color;
  bool outlined;
  std::uint32_t count;
};

// The piece of a band between stations k and k + 1 (a triangle where one
// end lies on the axis), or nothing when both ends do.
bool band_piece(const Band& band, const std::vector<std::pair<double, double>>& st, std::size_t k, double t,
                std::vector<Vec3>& out) {
  const bool a_axis = std::fabs(band.a[0]) <= t, b_axis = std::fabs(band.b[0]) <= t;
  out.clear();
  if (a_axis && b_axis) return false;
  const Vec3 A0 = place(band.a, st[k]), B0 = place(band.b, st[k]);
  const Vec3 A1 = place(band.a, st[k + 1]), B1 = place(band.b, st[k + 1]);
  if (a_axis) out = {A0, B0, B1};
  else if (b_axis) out = {A0, B0, A1};
  else out = {A0, B0, B1, A1};
  return true;
}

void sweep_band(PrimList& out, const Band& band, const std::vector<std::pair<double, double>>& st, bool as_outline,
                double t) {
  if (st.size() < 2) return;
  const PrimKind kind = as_outline ? PrimKind::Outline : PrimKind::Polygon;
  std::vector<Vec3> piece;
  for (std::size_t k = 0; k + 1 < st.size(); ++k)
    if (band_piece(band, st, k, t, piece)) out.add(kind, band.color, band.outlined, piece);
}

// Edges of the loops of one kind that occur exactly once, in order of
// first appearance.
Result<std::vector<Band>> boundary_bands(const PrimList& in, PrimKind kind, double q, Poller& poll) {
  std::vector<Band> bands;
  std::unordered_map<Key6, std::size_t, ArrHash<6>> index;
  for (const Prim& p : in.prims) {
    ROR_TRY(poll.tick());
    if (p.kind != kind || p.count < 2) continue;
    const auto pts = in.points(p);
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const Vec3& a = pts[i];
      const Vec3& b = pts[(i + 1) % pts.size()];
      auto [it, fresh] = index.try_emplace(edge_key(a, b, q), bands.size());
      if (fresh) {
        const bool outline = kind == PrimKind::Outline;
        bands.push_back(Band{a, b, outline ? RgbColor{0, 0, 0} : p.color, outline ? false : p.outlined, 1});
      } else {
        ++bands[it->second].count;
      }
    }
  }
  std::erase_if(bands, [](const Band& b) { return b.count != 1; });
  return bands;
}

}  // namespace

Result<PrimList> revolve_primitives(const PrimList& in, const Revolve& rev, const Cancel* cancel) {
  PrimList out;
  Poller poll(cancel);
  BBox box;
  for (const Vec3& p : in.pts) box.add(p);
  const double D = std::max(box.diagonal(), 2.2250738585072014e-308);
  const double q = 1e-7 * D, t = 1e-9 * D;
  // The power of two nearest below the section's size.
  const int unit = std::ilogb(D);
  const auto st = rev.stations();
  const bool full = rev.full_turn();
  const std::size_t distinct = full ? st.size() - 1 : st.size();

  // A section cut into pieces (smooth colouring) has outline loops over
  // the boundary edges of its pieces: each outline band is swept with the
  // piece bands lying along it, as one group per station (pieces, then
  // the outline), so the swept outline is never painted over by its own
  // face. Piece bands along no outline are swept alone.
  auto found_pieces = boundary_bands(in, PrimKind::Polygon, q, poll);
  if (!found_pieces.ok()) return found_pieces.error();
  auto found_outlines = boundary_bands(in, PrimKind::Outline, q, poll);
  if (!found_outlines.ok()) return found_outlines.error();
  std::vector<Band>& pieces = *found_pieces;
  const std::vector<Band>& outlines = *found_outlines;
  std::vector<bool> used(pieces.size(), false);
  std::unordered_multimap<Key3, std::size_t, ArrHash<3>> at_point;
  if (!outlines.empty())
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      at_point.emplace(key3(pieces[i].a, q), i);
      at_point.emplace(key3(pieces[i].b, q), i);
    }
  std::vector<Vec3> piece;
  std::vector<std::pair<std::size_t, bool>> chain;  // piece band, reversed
  for (const Band& o : outlines) {
    ROR_TRY(poll.tick(st.size()));
    // Walk from o.a to o.b through piece bands on the segment. The
    // squared lengths are taken in units of the section's size, a power of
    // two (exact for every normal coordinate): in its own units a square
    // overflows from about 1e154 and underflows from about 1e-162.
    chain.clear();
    const auto u = [&](double v) { return std::ldexp(v, -unit); };
    const Vec3 d{u(o.b[0]) - u(o.a[0]), u(o.b[1]) - u(o.a[1]), u(o.b[2]) - u(o.a[2])};
    const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double qu = u(q);
    const Key3 end = key3(o.b, q);
    Vec3 p = o.a;
    double tp = 0.0;
    while (len2 > 0.0 && key3(p, q) != end && chain.size() < pieces.size()) {
      bool found = false;
      auto range = at_point.equal_range(key3(p, q));
      for (auto it = range.first; it != range.second && !found; ++it) {
        const Band& b = pieces[it->second];
        if (used[it->second]) continue;
        const bool rev = key3(b.a, q) != key3(p, q);
        const Vec3& r = rev ? b.a : b.b;
        const Vec3 e{u(r[0]) - u(o.a[0]), u(r[1]) - u(o.a[1]), u(r[2]) - u(o.a[2])};
        const double tr = (e[0] * d[0] + e[1] * d[1] + e[2] * d[2]) / len2;
        const Vec3 off{e[0] - tr * d[0], e[1] - tr * d[1], e[2] - tr * d[2]};
        if (tr > tp && tr <= 1.0 + 1e-9 && off[0] * off[0] + off[1] * off[1] + off[2] * off[2] <= qu * qu * 4) {
          chain.emplace_back(it->second, rev);
          used[it->second] = true;
          p = r;
          tp = tr;
          found = true;
        }
      }
      if (!found) break;
    }
    if (st.size() < 2) continue;
    for (std::size_t k = 0; k + 1 < st.size(); ++k) {
      bool first = true;
      for (auto [i, rev] : chain) {
        if (!band_piece(pieces[i], st, k, t, piece)) continue;
        out.add(PrimKind::Polygon, pieces[i].color, pieces[i].outlined, piece, !first);
        first = false;
      }
      if (band_piece(o, st, k, t, piece)) out.add(PrimKind::Outline, o.color, false, piece, !first);
    }
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    ROR_TRY(poll.tick(st.size()));
    if (!used[i]) sweep_band(out, pieces[i], st, false, t);
  }

  std::vector<Vec3> placed;
  auto place_all = [&](const Prim& p, std::pair<double, double> s) {
    placed.clear();
    for (const Vec3& v : in.points(p)) placed.push_back(place(v, s));
    out.add(p.kind, p.color, p.outlined, placed, p.joined, p.keep_edges);
  };
  if (!full) {
    for (const auto& s : {st.front(), st.back()})
      for (const Prim& p : in.prims) {
        ROR_TRY(poll.tick());
        if (p.kind == PrimKind::Polygon || p.kind == PrimKind::Outline) place_all(p, s);
      }
  }
  for (std::size_t k = 0; k < distinct; ++k)
    for (const Prim& p : in.prims) {
      ROR_TRY(poll.tick());
      if (p.kind == PrimKind::Point || p.kind == PrimKind::Segment) place_all(p, st[k]);
    }

  std::unordered_set<Key3, ArrHash<3>> circled;
  for (const Prim& p : in.prims) {
    ROR_TRY(poll.tick());
    if (p.kind != PrimKind::Segment) continue;
    for (const Vec3& e : in.points(p)) {
      if (std::fabs(e[0]) <= t) continue;
      if (!circled.insert(key3(e, q)).second) continue;
      for (std::size_t k = 0; k + 1 < st.size(); ++k) out.segment(place(e, st[k]), place(e, st[k + 1]), p.color);
    }
  }
  return out;
}

}  // namespace ror::viz
