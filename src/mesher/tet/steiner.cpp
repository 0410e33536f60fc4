#include "mesher/tet/steiner.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "atoms/predicates.hpp"
#include "core/union_find.hpp"
#include "mesher/tet/keys.hpp"
#include "mesher/tet/recovery_kernels.hpp"
#include "mesher/tet/region.hpp"

namespace ror::mesher::tet {

namespace steiner_impl {

using predicates::orient2d;
using predicates::orient3d;
using predicates::Point2;

constexpr int kEdgePairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

// The two coordinate axes kept when the plane is projected: the axis of
// the normal's largest component is dropped.
std::array<int, 2> kept_axes(const Point& p, const Point& q, const Point& r) {
  const double ux = q[0] - p[0], uy = q[1] - p[1], uz = q[2] - p[2];
  const double vx = r[0] - p[0], vy = r[1] - p[1], vz = r[2] - p[2];
  const double nx = std::fabs(uy * vz - uz * vy), ny = std::fabs(uz * vx - ux * vz), nz = std::fabs(ux * vy - uy * vx);
  if (nz >= nx && nz >= ny) return {0, 1};
  if (ny >= nx) return {2, 0};
  return {1, 2};
}

// The largest piece (facets) and hole (cells) recovered at once, and the
// pivots the kernel search may take.
constexpr std::size_t kMaxPiece = 24;
constexpr std::size_t kMaxHole = 480;
constexpr std::size_t kMaxPivots = 4000;
// Times a hole whose chamber has no apex grows by its neighbours.
constexpr int kGrowRounds = 2;

int sign_of(double x) { return x > 0 ? 1 : (x < 0 ? -1 : 0); }

// The piece of envelope to recover: its facets (envelope orientation), the
// edges on its rim (in one of its facets) and their vertices.
struct Piece {
  std::vector<Tri> facets;
  std::vector<std::array<int, 2>> axes;  // per facet: the projection kept
  FlatSet<Edge> rim;
  FlatSet<std::uint32_t> rim_vertices;
  std::vector<std::uint32_t> vertices;  // ascending
  std::vector<Edge> missing;            // inner edges that are not mesh edges
};

std::optional<Piece> grow_piece(TetMesh& mesh, std::span<const Tri> seed, const Protected& prot) {
  Piece pc;
  FlatSet<Tri> in;
  for (const Tri& f : seed)
    if (in.insert(sorted(f)).second) pc.facets.push_back(f);
  FlatMap<Edge, int> uses;
  for (;;) {
    uses.clear();
    for (const Tri& f : pc.facets)
      for (int i = 0; i < 3; ++i) ++uses[edge_key(f[i], f[(i + 1) % 3])];
    std::vector<Tri> add;
    for (const Tri& f : pc.facets)
      for (int i = 0; i < 3; ++i) {
        const std::uint32_t u = f[i], w = f[(i + 1) % 3];
        if (uses[edge_key(u, w)] != 1 || mesh.has_edge(u, w)) continue;
        for (const Tri& g : prot.by_edge(u, w))
          if (in.insert(sorted(g)).second) add.push_back(g);
      }
    if (add.empty()) break;
    pc.facets.insert(pc.facets.end(), add.begin(), add.end());
    if (pc.facets.size() > kMaxPiece) return std::nullopt;
  }
  const std::vector<Point>& pts = mesh.points;
  for (const Tri& f : pc.facets) {
    pc.axes.push_back(kept_axes(pts[f[0]], pts[f[1]], pts[f[2]]));
    for (int i = 0; i < 3; ++i) {
      const Edge e = edge_key(f[i], f[(i + 1) % 3]);
      const int n = uses[e];
      if (n > 2) return std::nullopt;
      if (n == 1) {
        pc.rim.insert(e);
        pc.rim_vertices.insert(e[0]);
        pc.rim_vertices.insert(e[1]);
      } else if (f[i] < f[(i + 1) % 3] && !mesh.has_edge(e[0], e[1])) {
        pc.missing.push_back(e);
      }
      pc.vertices.push_back(f[i]);
    }
  }
  std::sort(pc.vertices.begin(), pc.vertices.end());
  pc.vertices.erase(std::unique(pc.vertices.begin(), pc.vertices.end()), pc.vertices.end());
  return pc;
}

// Whether a mesh edge meets the piece off its rim. A mesh edge meets a rim
// edge (itself a mesh edge) only at a shared vertex, and an envelope
// vertex lies in no facet it is not a corner of, so an intersection with a
// closed facet is off the rim unless it is a rim vertex at an end of the
// edge.
struct PieceTest {
  const std::vector<Point>& pts;
  const Piece& pc;

  Point2 p2(std::size_t i, std::uint32_t x) const {
    return Point2{pts[x][pc.axes[i][0]], pts[x][pc.axes[i][1]]};
  }
  // x (in the facet's plane) lies in the closed facet.
  bool in_closed(std::size_t i, std::uint32_t x) const {
    const Tri& f = pc.facets[i];
    const Point2 P = p2(i, x), A = p2(i, f[0]), B = p2(i, f[1]), C = p2(i, f[2]);
    const int s0 = sign_of(orient2d(A, B, P)), s1 = sign_of(orient2d(B, C, P)), s2 = sign_of(orient2d(C, A, P));
    return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
  }
  bool in_open(std::size_t i, std::uint32_t x) const { return in_closed(i, x) && !pc.rim_vertices.contains(x); }

  bool meets_facet(std::uint32_t x, std::uint32_t y, std::size_t i) const {
    const Tri& f = pc.facets[i];
    const Point &A = pts[f[0]], &B = pts[f[1]], &C = pts[f[2]];
    const int ox = sign_of(orient3d(A, B, C, pts[x])), oy = sign_of(orient3d(A, B, C, pts[y]));
    if (ox * oy > 0) return false;
    if (ox != 0 && oy != 0) {
      const int s0 = sign_of(orient3d(pts[x], pts[y], A, B)), s1 = sign_of(orient3d(pts[x], pts[y], B, C)),
                s2 = sign_of(orient3d(pts[x], pts[y], C, A));
      return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
    }
    if (ox == 0 && oy != 0) return in_open(i, x);
    if (oy == 0 && ox != 0) return in_open(i, y);
    const bool xin = in_closed(i, x), yin = in_closed(i, y);
    if ((xin && !pc.rim_vertices.contains(x)) || (yin && !pc.rim_vertices.contains(y))) return true;
    // Both ends corners of the facet: one of its edges, not on the rim.
    if (xin && yin) return true;
    const Point2 X = p2(i, x), Y = p2(i, y);
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t p = f[k], q = f[(k + 1) % 3];
      if (p == x || p == y || q == x || q == y) continue;
      const Point2 P = p2(i, p), Q = p2(i, q);
      if (sign_of(orient2d(P, Q, X)) * sign_of(orient2d(P, Q, Y)) < 0 &&
          sign_of(orient2d(X, Y, P)) * sign_of(orient2d(X, Y, Q)) < 0)
        return true;
    }
    return false;
  }

  bool meets(std::uint32_t x, std::uint32_t y) const {
    if (pc.rim.contains(edge_key(x, y))) return false;
    for (std::size_t i = 0; i < pc.facets.size(); ++i)
      if (meets_facet(x, y, i)) return true;
    return false;
  }

  // A missing inner edge (p, q) of the piece meets the closed face
  // (x, y, z) of a cell elsewhere than at a rim vertex. A cell the piece
  // passes through between corners on its rim has no edge that meets the
  // piece, but such an edge crosses one of its faces.
  bool edge_meets_face(const Edge& e, const Tri& t) const {
    const std::uint32_t p = e[0], q = e[1];
    const Point &X = pts[t[0]], &Y = pts[t[1]], &Z = pts[t[2]];
    const int op = sign_of(orient3d(X, Y, Z, pts[p])), oq = sign_of(orient3d(X, Y, Z, pts[q]));
    if (op * oq > 0) return false;
    const auto at_corner = [&](std::uint32_t v) {
      return (v == t[0] || v == t[1] || v == t[2]) && pc.rim_vertices.contains(v);
    };
    if (op != 0 && oq != 0) {
      const int s0 = sign_of(orient3d(pts[p], pts[q], X, Y)), s1 = sign_of(orient3d(pts[p], pts[q], Y, Z)),
                s2 = sign_of(orient3d(pts[p], pts[q], Z, X));
      return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
    }
    const std::array<int, 2> ax = kept_axes(X, Y, Z);
    const auto p2 = [&](std::uint32_t v) { return Point2{pts[v][ax[0]], pts[v][ax[1]]}; };
    const Point2 A = p2(t[0]), B = p2(t[1]), C = p2(t[2]);
    const auto in_closed = [&](std::uint32_t v) {
      const Point2 P = p2(v);
      const int s0 = sign_of(orient2d(A, B, P)), s1 = sign_of(orient2d(B, C, P)), s2 = sign_of(orient2d(C, A, P));
      return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
    };
    if (op == 0 && oq != 0) return in_closed(p) && !at_corner(p);
    if (oq == 0 && op != 0) return in_closed(q) && !at_corner(q);
    if ((in_closed(p) && !at_corner(p)) || (in_closed(q) && !at_corner(q))) return true;
    const Point2 P = p2(p), Q = p2(q);
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t u = t[k], w = t[(k + 1) % 3];
      if (u == p || u == q || w == p || w == q) continue;
      const Point2 U = p2(u), W = p2(w);
      if (sign_of(orient2d(U, W, P)) * sign_of(orient2d(U, W, Q)) <= 0 &&
          sign_of(orient2d(P, Q, U)) * sign_of(orient2d(P, Q, W)) <= 0)
        return true;
    }
    return false;
  }

  bool meets_cell(const TetMesh& mesh, std::uint32_t t) const {
    const Quad& v = mesh.tets[t].verts;
    for (const auto& pr : kEdgePairs)
      if (meets(v[pr[0]], v[pr[1]])) return true;
    for (const Edge& e : pc.missing)
      for (unsigned k = 0; k < 4; ++k)
        if (edge_meets_face(e, mesh.face(t, k))) return true;
    return false;
  }
};

// The cells that meet the piece off its rim, ascending; nothing when they
// outgrow kMaxHole.
std::optional<std::vector<std::uint32_t>> hole_of(TetMesh& mesh, const PieceTest& test) {
  std::vector<std::uint32_t> stack, out;
  FlatSet<std::uint32_t> seen;
  for (std::uint32_t v : test.pc.vertices)
    for (std::uint32_t t : mesh.tets_around_vertex(v))
      if (seen.insert(t).second) stack.push_back(t);
  std::reverse(stack.begin(), stack.end());
  while (!stack.empty()) {
    const std::uint32_t t = stack.back();
    stack.pop_back();
    if (!mesh.live(t)) return std::nullopt;
    if (!test.meets_cell(mesh, t)) continue;
    out.push_back(t);
    if (out.size() > kMaxHole) return std::nullopt;
    for (std::uint32_t n : mesh.tets[t].nbrs)
      if (n != NO_TET && seen.insert(n).second) stack.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The faces around one edge (u, v) as sheets: the third vertex and the
// copy traversing u → v and the one traversing v → u (−1 when absent).
struct Sheet {
  std::uint32_t w;
  int fwd = -1, bwd = -1;
  int half = 0;
};

// Sorts the sheets by their angle around the axis u → v, so that each
// sheet follows the previous one positively (orient3d(u, v, w_i, w_i+1)
// > 0 for gaps below a half turn). False when two sheets are at the same
// angle.
bool sort_around(const std::vector<Point>& pts, std::uint32_t u, std::uint32_t v, std::vector<Sheet>& sheets) {
  if (sheets.size() < 3) return true;
  const Point &U = pts[u], &V = pts[v], &R = pts[sheets[0].w];
  const double ax = V[0] - U[0], ay = V[1] - U[1], az = V[2] - U[2];
  const double bx = R[0] - U[0], by = R[1] - U[1], bz = R[2] - U[2];
  const Point q{U[0] + (ay * bz - az * by), U[1] + (az * bx - ax * bz), U[2] + (ax * by - ay * bx)};
  const int sr = sign_of(orient3d(U, V, q, R));
  if (sr == 0) return false;
  sheets[0].half = 0;
  for (std::size_t i = 1; i < sheets.size(); ++i) {
    const Point& W = pts[sheets[i].w];
    const int o = sign_of(orient3d(U, V, R, W));
    if (o > 0) sheets[i].half = 1;
    else if (o < 0) sheets[i].half = 3;
    else {
      const int sw = sign_of(orient3d(U, V, q, W));
      if (sw == sr || sw == 0) return false;
      sheets[i].half = 2;
    }
  }
  std::sort(sheets.begin(), sheets.end(), [&](const Sheet& a, const Sheet& b) {
    if (a.half != b.half) return a.half < b.half;
    if (a.w == b.w) return false;
    return orient3d(U, V, pts[a.w], pts[b.w]) > 0;
  });
  for (std::size_t i = 0; i + 1 < sheets.size(); ++i) {
    if (sheets[i].half != sheets[i + 1].half) continue;
    if (sheets[i].half == 0 || sheets[i].half == 2) return false;
    if (!(orient3d(U, V, pts[sheets[i].w], pts[sheets[i + 1].w]) > 0)) return false;
  }
  return true;
}

}  // namespace steiner_impl
using namespace steiner_impl;

std::optional<Point> kernel_point(std::span<const Point> points, std::span<const Tri> faces) {
  // Maximise s subject to n_i · y + s ≤ r_i (unit outward normals, centred
  // and scaled coordinates), with y = y⁺ − y⁻ and s = z − M ≥ −M so that
  // the origin is feasible: a dense tableau and Bland's rule.
  const std::size_t m = faces.size();
  if (m < 4) return std::nullopt;
  Point x0{0, 0, 0};
  for (const Tri& f : faces)
    for (std::uint32_t v : f)
      for (int j = 0; j < 3; ++j) x0[j] += points[v][j];
  for (int j = 0; j < 3; ++j) x0[j] /= double(3 * m);
  double L = 0;
  for (const Tri& f : faces)
    for (std::uint32_t v : f) {
      const double dx = points[v][0] - x0[0], dy = points[v][1] - x0[1], dz = points[v][2] - x0[2];
      L = std::max(L, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
  if (!(L > 0) || !std::isfinite(L)) return std::nullopt;
  const auto scaled = [&](std::uint32_t v) {
    return Point{(points[v][0] - x0[0]) / L, (points[v][1] - x0[1]) / L, (points[v][2] - x0[2]) / L};
  };
  const std::size_t rows = m + 1, cols = 7 + rows + 1, rhs = cols - 1;
  std::vector<double> T(rows * cols, 0.0), obj(cols, 0.0);
  std::vector<std::array<double, 3>> normal(m);
  std::vector<double> r(m);
  double M = 0;
  for (std::size_t i = 0; i < m; ++i) {
    const Point a = scaled(faces[i][0]), b = scaled(faces[i][1]), c = scaled(faces[i][2]);
    const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
    const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (!(len > 0)) return std::nullopt;
    normal[i] = {nx / len, ny / len, nz / len};
    r[i] = normal[i][0] * a[0] + normal[i][1] * a[1] + normal[i][2] * a[2];
    M = std::max(M, -r[i]);
  }
  M += 1;
  for (std::size_t i = 0; i < m; ++i) {
    double* row = &T[i * cols];
    for (int j = 0; j < 3; ++j) {
      row[j] = normal[i][j];
      row[3 + j] = -normal[i][j];
    }
    row[6] = 1;
    row[7 + i] = 1;
    row[rhs] = r[i] + M;
  }
  {
    double* row = &T[m * cols];
    row[6] = 1;
    row[7 + m] = 1;
    row[rhs] = M + 2;
  }
  obj[6] = -1;
  std::vector<std::size_t> basis(rows);
  for (std::size_t i = 0; i < rows; ++i) basis[i] = 7 + i;
  constexpr double kEps = 1e-12;
  for (std::size_t pivots = 0;; ++pivots) {
    if (pivots > kMaxPivots) return std::nullopt;
    std::size_t enter = cols;
    for (std::size_t j = 0; j < rhs; ++j)
      if (obj[j] < -kEps) {
        enter = j;
        break;
      }
    if (enter == cols) break;
    std::size_t leave = rows;
    double best = 0;
    for (std::size_t i = 0; i < rows; ++i) {
      const double a = T[i * cols + enter];
      if (!(a > kEps)) continue;
      const double ratio = T[i * cols + rhs] / a;
      if (leave == rows || ratio < best || (ratio == best && basis[i] < basis[leave])) {
        leave = i;
        best = ratio;
      }
    }
    if (leave == rows) return std::nullopt;
    double* prow = &T[leave * cols];
    const double piv = prow[enter];
    for (std::size_t j = 0; j < cols; ++j) prow[j] /= piv;
    for (std::size_t i = 0; i < rows; ++i) {
      if (i == leave) continue;
      double* row = &T[i * cols];
      const double f = row[enter];
      if (f == 0) continue;
      for (std::size_t j = 0; j < cols; ++j) row[j] -= f * prow[j];
    }
    const double f = obj[enter];
    for (std::size_t j = 0; j < cols; ++j) obj[j] -= f * prow[j];
    basis[leave] = enter;
  }
  std::array<double, 7> x{};
  for (std::size_t i = 0; i < rows; ++i)
    if (basis[i] < 7) x[basis[i]] = T[i * cols + rhs];
  if (!(x[6] - M > 1e-9)) return std::nullopt;
  Point p;
  for (int j = 0; j < 3; ++j) p[j] = x0[j] + L * (x[j] - x[3 + j]);
  return p;
}

namespace steiner_impl {

// What a refill ended with: the hole replaced; a chamber without apex
// (the mesh unchanged, `reflex` set); refused for another reason.
enum class Refill { done, no_apex, refused };

// The edges at which the chamber's surface folds inwards (or is flat):
// where the faces on either side see each other's third corner from
// their inner side or in their plane.
std::vector<Edge> reflex_edges(const std::vector<Point>& pts, const std::vector<Tri>& faces) {
  FlatMap<Edge, std::uint32_t> third;  // directed edge → the third corner of its face
  for (const Tri& f : faces)
    for (int i = 0; i < 3; ++i) third[{f[i], f[(i + 1) % 3]}] = f[(i + 2) % 3];
  std::vector<Edge> out;
  for (const Tri& f : faces)
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t u = f[i], v = f[(i + 1) % 3];
      if (u > v) continue;
      const auto it = third.find(Edge{v, u});
      if (it == third.end()) continue;
      if (orient3d(pts[f[0]], pts[f[1]], pts[f[2]], pts[it->second]) >= 0) out.push_back({u, v});
    }
  std::sort(out.begin(), out.end());
  return out;
}

// Takes the hole out and fills it by cones, one per chamber (see the
// header). `covered` lists hull faces of the hole's cells that the piece
// replaces on the hull (the piece lies on them or outside them): those
// are dropped and each facet of the piece is then one face of a chamber,
// facing the cells under it, instead of a wall between two chambers.
Result<Refill> refill(TetMesh& mesh, std::span<const std::uint32_t> hole, std::span<const Tri> piece,
                      const Protected& prot, std::span<const FaceRef> covered, std::vector<Edge>& reflex) {
  const std::vector<Point>& pts = mesh.points;
  const FlatSet<std::uint32_t> in(hole.begin(), hole.end());
  FlatSet<Tri> dropped;
  for (const FaceRef& g : covered) dropped.insert(sorted(mesh.face(g.tet, g.k)));

  // The oriented faces of the chambers: the hole's boundary faces once
  // (the hole on their negative side), the piece's facets and the
  // envelope facets inside the hole twice, once each way.
  std::vector<Tri> copies;
  FlatSet<Tri> cuts;
  for (std::uint32_t t : hole)
    for (unsigned k = 0; k < 4; ++k) {
      const std::uint32_t n = mesh.tets[t].nbrs[k];
      const Tri f = mesh.face(t, k);
      if (n == NO_TET && dropped.contains(sorted(f))) continue;
      if (n == NO_TET || !in.contains(n)) copies.push_back(f);
      else if (t < n && prot.holds(f) && cuts.insert(sorted(f)).second) {
        copies.push_back(f);
        copies.push_back({f[0], f[2], f[1]});
      }
    }
  for (const Tri& f : piece) {
    if (!cuts.insert(sorted(f)).second) continue;
    if (covered.empty()) {
      copies.push_back(f);
      copies.push_back({f[0], f[2], f[1]});
      continue;
    }
    // Facing the cell under the dropped face that shares most corners.
    int best = -1;
    std::uint32_t under = 0;
    for (const FaceRef& g : covered) {
      const Tri h = mesh.face(g.tet, g.k);
      int shared = 0;
      for (std::uint32_t v : h) shared += (v == f[0] || v == f[1] || v == f[2]) ? 1 : 0;
      if (shared > best) {
        best = shared;
        under = mesh.tets[g.tet].verts[g.k];
      }
    }
    const int o = sign_of(orient3d(pts[f[0]], pts[f[1]], pts[f[2]], pts[under]));
    if (o == 0) return Refill::refused;
    copies.push_back(o < 0 ? f : Tri{f[0], f[2], f[1]});
  }
  // No vertex of the hole may vanish with it.
  {
    FlatSet<std::uint32_t> kept;
    for (const Tri& f : copies) kept.insert(f.begin(), f.end());
    for (std::uint32_t t : hole)
      for (std::uint32_t v : mesh.tets[t].verts)
        if (!kept.contains(v)) return Refill::refused;
  }

  // Around each edge, the chambers are the wedges between consecutive
  // sheets; a wedge inside the hole joins the copies facing it.
  FlatMap<Edge, std::vector<std::uint32_t>> at;
  for (std::uint32_t c = 0; c < copies.size(); ++c)
    for (int i = 0; i < 3; ++i) at[edge_key(copies[c][i], copies[c][(i + 1) % 3])].push_back(c);
  std::vector<Edge> edges;
  edges.reserve(at.size());
  for (const auto& [e, list] : at) edges.push_back(e);
  std::sort(edges.begin(), edges.end());
  UnionFind<std::uint32_t> groups(copies.size());
  std::vector<Sheet> sheets;
  for (const Edge& e : edges) {
    const std::uint32_t u = e[0], v = e[1];
    sheets.clear();
    for (std::uint32_t c : at[e]) {
      const Tri& f = copies[c];
      const int iu = f[0] == u ? 0 : (f[1] == u ? 1 : 2);
      const bool fwd = f[(iu + 1) % 3] == v;
      const std::uint32_t w = fwd ? f[(iu + 2) % 3] : f[(iu + 1) % 3];
      auto it = std::find_if(sheets.begin(), sheets.end(), [&](const Sheet& s) { return s.w == w; });
      if (it == sheets.end()) {
        sheets.push_back({w});
        it = sheets.end() - 1;
      }
      int& slot = fwd ? it->fwd : it->bwd;
      if (slot >= 0) return Refill::refused;
      slot = int(c);
    }
    if (!sort_around(pts, u, v, sheets)) return Refill::refused;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      const int left = sheets[i].bwd, right = sheets[(i + 1) % sheets.size()].fwd;
      if ((left < 0) != (right < 0)) return Refill::refused;
      if (left >= 0) groups.join(std::uint32_t(left), std::uint32_t(right));
    }
  }

  // One cone per chamber, in the order of their first copies.
  std::vector<std::vector<Tri>> chambers;
  {
    FlatMap<std::uint32_t, std::size_t> index;
    for (std::uint32_t c = 0; c < copies.size(); ++c) {
      const std::uint32_t g = groups.root(c);
      auto [it, fresh] = index.try_emplace(g, chambers.size());
      if (fresh) chambers.emplace_back();
      chambers[it->second].push_back(copies[c]);
    }
  }
  std::vector<Quad> cells;
  std::vector<Point> apexes;
  for (const auto& faces : chambers) {
    std::vector<std::uint32_t> verts;
    for (const Tri& f : faces) verts.insert(verts.end(), f.begin(), f.end());
    std::sort(verts.begin(), verts.end());
    verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
    if (faces.size() == 4 && verts.size() == 4) {
      const Tri& f = faces[0];
      const std::uint32_t d = verts[0] != f[0] && verts[0] != f[1] && verts[0] != f[2]   ? verts[0]
                              : verts[1] != f[0] && verts[1] != f[1] && verts[1] != f[2] ? verts[1]
                              : verts[2] != f[0] && verts[2] != f[1] && verts[2] != f[2] ? verts[2]
                                                                                         : verts[3];
      const Quad q{f[0], f[2], f[1], d};
      if (!(mesh.orientation(q) > 0)) return Refill::refused;
      cells.push_back(q);
      continue;
    }
    auto apex = kernel_point(pts, faces);
    for (std::size_t i = 0; apex && i < faces.size(); ++i)
      if (!(orient3d(pts[faces[i][0]], pts[faces[i][2]], pts[faces[i][1]], *apex) > 0)) apex.reset();
    if (!apex) {
      reflex = reflex_edges(pts, faces);
      return Refill::no_apex;
    }
    const std::uint32_t p = std::uint32_t(pts.size() + apexes.size());
    apexes.push_back(*apex);
    for (const Tri& f : faces) cells.push_back({f[0], f[2], f[1], p});
  }

  const std::size_t p0 = mesh.points.size();
  for (const Point& a : apexes) {
    mesh.points.push_back(a);
    mesh.vertex_tet.push_back(NO_TET);
  }
  auto made = replace_region_with(mesh, hole, cells, "a recovery with interior points", !covered.empty());
  if (!made.ok()) {
    mesh.points.resize(p0);
    mesh.vertex_tet.resize(p0);
    return Refill::refused;
  }
  return Refill::done;
}

// The hull faces of the cells around the piece's vertices whose three
// corners are vertices of the piece, sorted by (cell, face).
std::vector<FaceRef> hull_faces_under(TetMesh& mesh, const Piece& piece) {
  const auto corner = [&](std::uint32_t v) {
    return std::binary_search(piece.vertices.begin(), piece.vertices.end(), v);
  };
  std::vector<FaceRef> out;
  for (std::uint32_t t : cells_meeting(mesh, piece.vertices))
    for (unsigned k = 0; k < 4; ++k) {
      if (mesh.tets[t].nbrs[k] != NO_TET) continue;
      const Tri f = mesh.face(t, k);
      if (corner(f[0]) && corner(f[1]) && corner(f[2])) out.push_back({t, std::uint8_t(k)});
    }
  std::sort(out.begin(), out.end(), [](const FaceRef& x, const FaceRef& y) {
    return x.tet != y.tet ? x.tet < y.tet : x.k < y.k;
  });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Refills the hole, and while a chamber has no apex, takes in every cell
// around the edges where that chamber folds inwards and tries again (at
// most kGrowRounds times). `reflex` holds the folds of the last attempt.
Result<bool> refill_growing(TetMesh& mesh, std::vector<std::uint32_t>& hole, std::span<const Tri> piece,
                            const Protected& prot, std::span<const FaceRef> covered, std::vector<Edge>& reflex,
                            bool tried) {
  for (int round = 0;; ++round) {
    if (hole.size() > kMaxHole) return false;
    if (round > 0 || !tried) {
      reflex.clear();
      const Refill r = ROR_TRY(refill(mesh, hole, piece, prot, covered, reflex));
      if (r == Refill::done) return true;
      if (r == Refill::refused || round == kGrowRounds) return false;
    }
    if (reflex.empty()) return false;
    const std::size_t before = hole.size();
    for (const Edge& e : reflex)
      for (std::uint32_t t : mesh.tets_around_vertex(e[0]))
        if (position_of(mesh.tets[t].verts, e[1]) >= 0) hole.push_back(t);
    ROR_TRY(mesh.check_fault());
    std::sort(hole.begin(), hole.end());
    hole.erase(std::unique(hole.begin(), hole.end()), hole.end());
    if (hole.size() == before) return false;
  }
}

}  // namespace steiner_impl
using namespace steiner_impl;

Result<bool> recover_piece_with_interior_points(TetMesh& mesh, std::span<const Tri> seed, const Protected& prot) {
  const auto piece = grow_piece(mesh, seed, prot);
  if (!piece) return false;
  const PieceTest test{mesh.points, *piece};
  auto hole = hole_of(mesh, test);
  ROR_TRY(mesh.check_fault());
  if (!hole) return false;
  std::vector<Edge> reflex;
  std::vector<FaceRef> covered;
  if (!hole->empty()) {
    const Refill r = ROR_TRY(refill(mesh, *hole, piece->facets, prot, covered, reflex));
    if (r == Refill::done) return true;
    if (r == Refill::no_apex) {
      std::vector<std::uint32_t> grown = *hole;
      if (ROR_TRY(refill_growing(mesh, grown, piece->facets, prot, covered, reflex, true))) return true;
    }
  }
  // The piece on the hull (flat with it, or outside it by a rounding's
  // worth): the cells under the hull faces it replaces join the hole.
  covered = hull_faces_under(mesh, *piece);
  ROR_TRY(mesh.check_fault());
  if (covered.empty()) return false;
  for (const FaceRef& g : covered) hole->push_back(g.tet);
  std::sort(hole->begin(), hole->end());
  hole->erase(std::unique(hole->begin(), hole->end()), hole->end());
  return refill_growing(mesh, *hole, piece->facets, prot, covered, reflex, false);
}

Result<bool> break_flat_cell(TetMesh& mesh, const Quad& cell, const Protected& prot) {
  const Quad key = [&] {
    Quad q = cell;
    std::sort(q.begin(), q.end());
    return q;
  }();
  std::uint32_t found = NO_TET;
  for (std::uint32_t t : mesh.tets_around_vertex(cell[0])) {
    Quad q = mesh.tets[t].verts;
    std::sort(q.begin(), q.end());
    if (q == key) {
      found = t;
      break;
    }
  }
  ROR_TRY(mesh.check_fault());
  if (found == NO_TET) return false;
  std::vector<std::uint32_t> hole{found};
  for (unsigned k = 0; k < 4; ++k) {
    const std::uint32_t n = mesh.tets[found].nbrs[k];
    if (n != NO_TET && !prot.holds(mesh.face(found, k))) hole.push_back(n);
  }
  std::sort(hole.begin(), hole.end());
  std::vector<Edge> reflex;
  return refill_growing(mesh, hole, {}, prot, {}, reflex, false);
}

}  // namespace ror::mesher::tet
