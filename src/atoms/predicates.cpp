// Error-free transformations, expansion arithmetic and the four predicates.
// The formulas are evaluated exactly in the order written: the error-free
// transformations depend on it.
#include "atoms/predicates.hpp"

#include <cmath>
#include <cstddef>
#include <vector>

namespace ror::predicates {

namespace {

// Rounding a double result moves it by at most this fraction of its size, about 1.11e-16. The two
// bounds below are built from it.
constexpr double kEpsilon = 0x1p-53;  // half a unit in the last place of 1.0
constexpr double kSplitter = 134217729.0;  // 2^27 + 1
// Factor that turns orient3d's permanent into its error bound, about 7.8e-16. Any change to the
// order or number of operations in the plain determinant invalidates it.
constexpr double kO3dBound = (7.0 + 56.0 * kEpsilon) * kEpsilon;
// The same for insphere, about 1.8e-15: larger because its determinant goes through more rounded
// steps.
constexpr double kIspBound = (16.0 + 224.0 * kEpsilon) * kEpsilon;

// Requires |a| ≥ |b|.
inline Pair fast_two_sum(double a, double b) {
  const double x = a + b;
  // bvirt is the part of b that reached x. With |a| ≥ |b| this subtraction is exact, so b − bvirt
  // is exactly what rounding lost. For a = 2^53 and b = 1, x stays 2^53, bvirt is 0 and the error
  // is 1.
  const double bvirt = x - a;
  return {x, b - bvirt};
}

// Works for operands in either order of magnitude, unlike fast_two_sum, because it recovers the
// lost part of a and of b separately. For a = 1 and b = 2^-60, x is 1, bvirt is 0, and the error
// comes out as −2^-60.
inline Pair two_diff_pair(double a, double b) {
  const double x = a - b;
  const double bvirt = a - x;
  const double avirt = x + bvirt;
  const double bround = bvirt - b;
  const double around = a - avirt;
  return {x, around + bround};
}

// Cuts a into two halves short enough that the product of any two halves fits a double exactly; hi
// + lo equals a. For a = 1 + 2^-30, c rounds to 2^27 + 1.125 and abig to 2^27 + 0.125, leaving hi
// = 1 and lo = 2^-30. The product with kSplitter must not overflow, so |a| has to stay below about
// 2^996.
inline void split(double a, double& hi, double& lo) {
  const double c = kSplitter * a;
  const double abig = c - a;
  hi = c - abig;
  lo = a - hi;
}

// Rebuilds the rounding error of x by taking the four half products away from it, largest first.
// In that order each subtraction is exact; err3 is then x minus the first three products, and alo
// · blo − err3 is a·b − x. This holds as long as nothing overflows or underflows.
inline Pair two_product(double a, double b) {
  const double x = a * b;
  double ahi, alo, bhi, blo;
  split(a, ahi, alo);
  split(b, bhi, blo);
  const double err1 = x - ahi * bhi;
  const double err2 = err1 - alo * bhi;
  const double err3 = err2 - ahi * blo;
  return {x, alo * blo - err3};
}

// e scaled by the single float b, with zero elimination.
Expansion scale(const Expansion& e, double b) {
  Expansion h;
  // The first component gives at most one output, each later one two, and the final q one more: 1
  // + 2(n − 1) + 1 = 2n.
  h.reserve(2 * e.size());
  // Reads e[0] unconditionally, so e must not be empty; expansion_mul puts in a 0.0 partial for
  // that case.
  Pair p = two_product(e[0], b);
  double q = p.x;
  if (p.y != 0.0) h.push_back(p.y);
  for (std::size_t i = 1; i < e.size(); ++i) {
    const Pair prod = two_product(e[i], b);
    // q carries the rounded total of the products so far. Its size relative to prod.y is unknown,
    // hence two_sum.
    const Pair s = two_sum(q, prod.y);
    if (s.y != 0.0) h.push_back(s.y);
    // The components of e grow in magnitude, so prod.x is not smaller than the carried sum and the
    // cheaper fast_two_sum is exact. Swapping the arguments would break that.
    const Pair f = fast_two_sum(prod.x, s.x);
    q = f.x;
    if (f.y != 0.0) h.push_back(f.y);
  }
  // The largest component goes last. A product that cancels to nothing still yields one 0.0, so
  // the result is never empty.
  if (q != 0.0 || h.empty()) h.push_back(q);
  return h;
}

// The same arithmetic as scale, expansion_sum and expansion_mul below, on
// expansions held in caller-provided arrays (lengths bounded by the
// determinant's shape): the exact stage of orient3d runs by the million on
// flat point sets (the caps and sides of a faceted cylinder, points added
// on facets), where heap vectors cost more than the sums. Components and
// their order are those of the vector forms, so the values are the same to
// the bit. Each returns the length written to h (h distinct from e, f).

// h = e · b; h holds 2 en components.
std::size_t scale_into(const double* e, std::size_t en, double b, double* h) {
  std::size_t hn = 0;
  // en must be at least 1, as in scale; mul_any checks this before calling.
  Pair p = two_product(e[0], b);
  double q = p.x;
  if (p.y != 0.0) h[hn++] = p.y;
  for (std::size_t i = 1; i < en; ++i) {
    const Pair prod = two_product(e[i], b);
    const Pair s = two_sum(q, prod.y);
    if (s.y != 0.0) h[hn++] = s.y;
    const Pair f = fast_two_sum(prod.x, s.x);
    q = f.x;
    if (f.y != 0.0) h[hn++] = f.y;
  }
  if (q != 0.0 || hn == 0) h[hn++] = q;
  return hn;
}

// h = e + sf·f with sf = ±1; h holds en + fn components.
std::size_t sum_into(const double* e, std::size_t en, const double* f, std::size_t fn, double sf, double* h) {
  std::size_t hn = 0;
  if (en == 0) {
    // The sign is applied while copying, so nothing minus f gives −f. Two empty inputs give length
    // 0, the one case in which no component is written.
    for (std::size_t i = 0; i < fn; ++i) h[hn++] = sf * f[i];
    return hn;
  }
  if (fn == 0) {
    for (std::size_t i = 0; i < en; ++i) h[hn++] = e[i];
    return hn;
  }
  std::size_t ei = 0, fi = 0;
  // Compares magnitudes without calling fabs. For enow = 2 and fnow = −3 both comparisons are
  // false, so they agree and e is taken; for enow = 3 and fnow = 2 they differ and f is taken.
  // Needs both indices in range, which is why the loops below test them first.
  auto take_e = [&] {
    const double enow = e[ei], fnow = sf * f[fi];
    return (fnow > enow) == (fnow > -enow);
  };
  // q is the running total. Each step emits the rounding error as a finished component and carries
  // the rounded sum on, so h comes out smallest first without a sort.
  double q;
  if (take_e()) q = e[ei++];
  else q = sf * f[fi++];
  if (ei < en && fi < fn) {
    Pair s;
    // The second pick is at least as large as the first, since the merge runs in increasing
    // magnitude, so it may lead in fast_two_sum. From the third pick on, q can outgrow the next
    // component and two_sum is needed.
    if (take_e()) s = fast_two_sum(e[ei++], q);
    else s = fast_two_sum(sf * f[fi++], q);
    q = s.x;
    if (s.y != 0.0) h[hn++] = s.y;
    while (ei < en && fi < fn) {
      if (take_e()) s = two_sum(q, e[ei++]);
      else s = two_sum(q, sf * f[fi++]);
      q = s.x;
      if (s.y != 0.0) h[hn++] = s.y;
    }
  }
  // One input is used up by now, so at most one of the two loops that follow does any work.
  while (ei < en) {
    const Pair s = two_sum(q, e[ei++]);
    q = s.x;
    if (s.y != 0.0) h[hn++] = s.y;
  }
  while (fi < fn) {
    const Pair s = two_sum(q, sf * f[fi++]);
    q = s.x;
    if (s.y != 0.0) h[hn++] = s.y;
  }
  // Keeps a full cancellation as the single component 0.0, which later calls rely on when they
  // read the first component.
  if (q != 0.0 || hn == 0) h[hn++] = q;
  return hn;
}

// h = e · f for any lengths, with the running sums in `work` (2 · 2 en fn
// + 2 en components); h holds 2 en fn.
std::size_t mul_any(const double* e, std::size_t en, const double* f, std::size_t fn, double* h, double* work) {
  if (fn == 0) {
    h[0] = 0.0;
    return 1;
  }
  const std::size_t cap = 2 * en * fn;
  // Layout of work: the partial product in the first 2 en slots, then two buffers of cap slots
  // each. For en = 2 and fn = 16 that is 4 + 64 + 64 = 132 doubles, just what mul_into reserves.
  double* const partial = work;
  double* buf[2] = {work + 2 * en, work + 2 * en + cap};
  std::size_t cur = 0, hn = 0;
  for (std::size_t i = 0; i < fn; ++i) {
    std::size_t pn;
    if (en != 0 && f[i] != 0.0) pn = scale_into(e, en, f[i], partial);
    else {
      // A zero factor becomes a one-component zero, which the merge absorbs without lengthening
      // the sum.
      partial[0] = 0.0;
      pn = 1;
    }
    if (i == 0) {
      // The first partial becomes the running sum directly, so there is no zero to merge it with.
      for (std::size_t k = 0; k < pn; ++k) buf[cur][k] = partial[k];
      hn = pn;
      continue;
    }
    // sum_into must not write over its inputs, so the running sum moves between the two buffers,
    // and cur names the one that holds the latest.
    hn = sum_into(buf[cur], hn, partial, pn, 1.0, buf[1 - cur]);
    cur = 1 - cur;
  }
  for (std::size_t k = 0; k < hn; ++k) h[k] = buf[cur][k];
  return hn;
}

// h = e · f for en ≤ 2 and fn ≤ kMulF (the products of orient3d's exact
// stage); h holds 2 en fn components.
constexpr std::size_t kMulF = 16;
// The stack array is sized for the stated limits and nothing checks the lengths here, so each
// caller has to keep to en ≤ 2 and fn ≤ kMulF. Besides the z products, the minors and the lifts
// also go through it.
std::size_t mul_into(const double* e, std::size_t en, const double* f, std::size_t fn, double* h) {
  // mul_any's partial (2 en) and its two running sums (2 en fn each), on the stack.
  double work[2 * 2 + 2 * (2 * 2 * kMulF)];
  return mul_any(e, en, f, fn, h, work);
}

// a·b − c·d for expansions of at most two components each (≤ 16 out).
std::size_t minor2_into(const double* a, std::size_t an, const double* b, std::size_t bn, const double* c,
                        std::size_t cn, const double* d, std::size_t dn, double* h) {
  // Two components times two give at most 2 · 2 · 2 = 8, and the difference of two such products
  // at most 16.
  double ab[8], cd[8];
  const std::size_t abn = mul_into(a, an, b, bn, ab);
  const std::size_t cdn = mul_into(c, cn, d, dn, cd);
  return sum_into(ab, abn, cd, cdn, -1.0, h);
}

// The exact a − b as one or two components in place.
struct Diff {
  // Smaller component first, as in any expansion; only the first n entries count.
  double c[2];
  std::size_t n;
};
Diff diff_of(double a, double b) {
  const Pair p = two_diff_pair(a, b);
  // The rounding error goes before the rounded difference to keep increasing magnitude. When the
  // subtraction is exact, the second slot is only filler.
  if (p.y != 0.0) return {{p.y, p.x}, 2};
  return {{p.x, 0.0}, 1};
}

}  // namespace

// Equal inputs give the single component 0.0, so the result is never empty and can be passed
// straight to scale.
Expansion two_diff(double a, double b) {
  const Pair p = two_diff_pair(a, b);
  if (p.y != 0.0) return {p.y, p.x};
  return {p.x};
}

// Vector twin of sum_into with sf = 1. The two must pick components in the same order and use the
// same sums, so a change in one belongs in the other too.
Expansion expansion_sum(const Expansion& e, const Expansion& f) {
  if (e.empty()) return f;
  if (f.empty()) return e;
  Expansion h;
  h.reserve(e.size() + f.size());
  std::size_t ei = 0, fi = 0;
  // Of the next components not yet taken, the smaller in magnitude first
  // (enow when (fnow > enow) == (fnow > −enow)).
  auto take_e = [&] {
    const double enow = e[ei], fnow = f[fi];
    return (fnow > enow) == (fnow > -enow);
  };
  double q;
  if (take_e()) q = e[ei++];
  else q = f[fi++];
  if (ei < e.size() && fi < f.size()) {
    Pair s;
    // The larger of the first two picks leads, as fast_two_sum requires; after that the order
    // against q is no longer known.
    if (take_e()) s = fast_two_sum(e[ei++], q);
    else s = fast_two_sum(f[fi++], q);
    q = s.x;
    if (s.y != 0.0) h.push_back(s.y);
    while (ei < e.size() && fi < f.size()) {
      if (take_e()) s = two_sum(q, e[ei++]);
      else s = two_sum(q, f[fi++]);
      q = s.x;
      if (s.y != 0.0) h.push_back(s.y);
    }
  }
  while (ei < e.size()) {
    const Pair s = two_sum(q, e[ei++]);
    q = s.x;
    if (s.y != 0.0) h.push_back(s.y);
  }
  while (fi < f.size()) {
    const Pair s = two_sum(q, f[fi++]);
    q = s.x;
    if (s.y != 0.0) h.push_back(s.y);
  }
  if (q != 0.0 || h.empty()) h.push_back(q);
  return h;
}

// Negation is exact and leaves the magnitudes alone, so the result is still ordered and
// expansion_diff can hand it to the merge.
Expansion expansion_neg(const Expansion& e) {
  Expansion h(e);
  for (double& c : h) c = -c;
  return h;
}

Expansion expansion_diff(const Expansion& e, const Expansion& f) { return expansion_sum(e, expansion_neg(f)); }

Expansion expansion_mul(const Expansion& e, const Expansion& f) {
  if (f.empty()) return {0.0};
  Expansion acc;
  for (double b : f) {
    // Guards the e[0] read in scale, and skips the work for a zero factor.
    Expansion partial = (!e.empty() && b != 0.0) ? scale(e, b) : Expansion{0.0};
    // Each partial has at least one component, so acc is empty only on the first turn.
    if (acc.empty()) acc = std::move(partial);
    else acc = expansion_sum(acc, partial);
  }
  return acc;
}

Expansion minor2(const Expansion& a, const Expansion& b, const Expansion& c, const Expansion& d) {
  return expansion_diff(expansion_mul(a, b), expansion_mul(c, d));
}

double collapse(const Expansion& e) {
  // −0.0 is the neutral start: −0.0 + x gives x even for x = −0.0, where 0.0 would turn it into
  // +0.0. The largest component is added last and outweighs the sum of the others, so it decides
  // the sign.
  double s = -0.0;
  for (double c : e) s += c;
  return s;
}

double orient2d(const Point2& a, const Point2& b, const Point2& c) {
  const double det = orient2d_filter(a, b, c);
  // NaN is the filter's signal for undecided; any other value, zero included, is final.
  if (!std::isnan(det)) return det;

  // The coordinate differences themselves may round, so the exact stage starts again from the
  // points and does not reuse the filter's differences.
  const Expansion acx = two_diff(a[0], c[0]), acy = two_diff(a[1], c[1]);
  const Expansion bcx = two_diff(b[0], c[0]), bcy = two_diff(b[1], c[1]);
  return collapse(minor2(acx, bcy, acy, bcx));
}

// Expands the determinant of the rows a − d, b − d, c − d, whose sign is opposite to the
// documented one, so both exits negate it. For a at the origin, b, c and d at unit distance on x,
// y and z, det is −1 and the result 1.
double orient3d(const Point3& a, const Point3& b, const Point3& c, const Point3& d) {
  const double adx = a[0] - d[0], ady = a[1] - d[1], adz = a[2] - d[2];
  const double bdx = b[0] - d[0], bdy = b[1] - d[1], bdz = b[2] - d[2];
  const double cdx = c[0] - d[0], cdy = c[1] - d[1], cdz = c[2] - d[2];

  const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
  const double cdxady = cdx * ady, adxcdy = adx * cdy;
  const double adxbdy = adx * bdy, bdxady = bdx * ady;
  const double det = adz * (bdxcdy - cdxbdy) + bdz * (cdxady - adxcdy) + cdz * (adxbdy - bdxady);
  // The terms of det with absolute values. It measures the size of what was rounded, which stays
  // large when det itself nearly cancels.
  const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * std::fabs(adz) +
                           (std::fabs(cdxady) + std::fabs(adxcdy)) * std::fabs(bdz) +
                           (std::fabs(adxbdy) + std::fabs(bdxady)) * std::fabs(cdz);
  const double bound = kO3dBound * permanent;
  // Strict comparisons: when det and bound are both zero, neither holds and the exact stage
  // decides.
  if (det > bound || -det > bound) return -det;

  const Diff eadx = diff_of(a[0], d[0]), eady = diff_of(a[1], d[1]), eadz = diff_of(a[2], d[2]);
  const Diff ebdx = diff_of(b[0], d[0]), ebdy = diff_of(b[1], d[1]), ebdz = diff_of(b[2], d[2]);
  const Diff ecdx = diff_of(c[0], d[0]), ecdy = diff_of(c[1], d[1]), ecdz = diff_of(c[2], d[2]);
  // m_k = (z difference) · (2 × 2 minor): at most 2 · 2 · 16 components.
  double minor[16], m1[64], m2[64], m3[64], m12[128], all[192];
  // One minor buffer serves all three terms, since mul_into has written its product before the
  // next minor overwrites it. The pairs bc, ca, ab go with the z differences of a, b, c, as in the
  // plain determinant.
  std::size_t mn = minor2_into(ebdx.c, ebdx.n, ecdy.c, ecdy.n, ecdx.c, ecdx.n, ebdy.c, ebdy.n, minor);
  const std::size_t m1n = mul_into(eadz.c, eadz.n, minor, mn, m1);
  mn = minor2_into(ecdx.c, ecdx.n, eady.c, eady.n, eadx.c, eadx.n, ecdy.c, ecdy.n, minor);
  const std::size_t m2n = mul_into(ebdz.c, ebdz.n, minor, mn, m2);
  mn = minor2_into(eadx.c, eadx.n, ebdy.c, ebdy.n, ebdx.c, ebdx.n, eady.c, eady.n, minor);
  const std::size_t m3n = mul_into(ecdz.c, ecdz.n, minor, mn, m3);
  // Sizes add up: 64 + 64 = 128 components here, and 128 + 64 = 192 in the last sum.
  const std::size_t m12n = sum_into(m1, m1n, m2, m2n, 1.0, m12);
  const std::size_t alln = sum_into(m12, m12n, m3, m3n, 1.0, all);
  double s = -0.0;
  for (std::size_t i = 0; i < alln; ++i) s += all[i];
  // Coplanar points can give −0.0 here, which still compares equal to zero.
  return -s;
}

// Builds the determinant from the bottom up: exact differences, six 2 × 2 minors that each serve
// two 3 × 3 minors, then four products of a lift with a 3 × 3 minor. The formulas and signs are
// those of the plain stage in insphere.
double insphere_exact(const Point3& a, const Point3& b, const Point3& c, const Point3& d, const Point3& e) {
  const Diff aex = diff_of(a[0], e[0]), aey = diff_of(a[1], e[1]), aez = diff_of(a[2], e[2]);
  const Diff bex = diff_of(b[0], e[0]), bey = diff_of(b[1], e[1]), bez = diff_of(b[2], e[2]);
  const Diff cex = diff_of(c[0], e[0]), cey = diff_of(c[1], e[1]), cez = diff_of(c[2], e[2]);
  const Diff dex = diff_of(d[0], e[0]), dey = diff_of(d[1], e[1]), dez = diff_of(d[2], e[2]);

  // The 2 × 2 minors (≤ 16 components each).
  double ab[16], bc[16], cd[16], da[16], ac[16], bd[16];
  const std::size_t abn = minor2_into(aex.c, aex.n, bey.c, bey.n, bex.c, bex.n, aey.c, aey.n, ab);
  const std::size_t bcn = minor2_into(bex.c, bex.n, cey.c, cey.n, cex.c, cex.n, bey.c, bey.n, bc);
  const std::size_t cdn = minor2_into(cex.c, cex.n, dey.c, dey.n, dex.c, dex.n, cey.c, cey.n, cd);
  const std::size_t dan = minor2_into(dex.c, dex.n, aey.c, aey.n, aex.c, aex.n, dey.c, dey.n, da);
  const std::size_t acn = minor2_into(aex.c, aex.n, cey.c, cey.n, cex.c, cex.n, aey.c, aey.n, ac);
  const std::size_t bdn = minor2_into(bex.c, bex.n, dey.c, dey.n, dex.c, dex.n, bey.c, bey.n, bd);

  // The 3 × 3 minors: z · minor ± z · minor ± z · minor (≤ 192 components).
  const auto minor3 = [](const Diff& z0, const double* m0, std::size_t m0n, double s1, const Diff& z1,
                         const double* m1, std::size_t m1n, const Diff& z2, const double* m2, std::size_t m2n,
                         double* h) {
    double p0[64], p1[64], p2[64], p01[128];
    const std::size_t p0n = mul_into(z0.c, z0.n, m0, m0n, p0);
    const std::size_t p1n = mul_into(z1.c, z1.n, m1, m1n, p1);
    const std::size_t p2n = mul_into(z2.c, z2.n, m2, m2n, p2);
    const std::size_t p01n = sum_into(p0, p0n, p1, p1n, s1, p01);
    return sum_into(p01, p01n, p2, p2n, 1.0, h);
  };
  double abc[192], bcd[192], cda[192], dab[192];
  // The signs follow from storing ac and bd instead of ca and db. abc needs ca and bcd needs db,
  // so their middle term is subtracted; cda and dab use ac and bd as they are.
  const std::size_t abcn = minor3(aez, bc, bcn, -1.0, bez, ac, acn, cez, ab, abn, abc);
  const std::size_t bcdn = minor3(bez, cd, cdn, -1.0, cez, bd, bdn, dez, bc, bcn, bcd);
  const std::size_t cdan = minor3(cez, da, dan, 1.0, dez, ac, acn, aez, cd, cdn, cda);
  const std::size_t dabn = minor3(dez, ab, abn, 1.0, aez, bd, bdn, bez, da, dan, dab);

  // The lifts x² + y² + z² (≤ 24 components).
  const auto lift = [](const Diff& x, const Diff& y, const Diff& z, double* h) {
    // Each square has at most 8 components, so 8 + 8 = 16 and 16 + 8 = 24.
    double xx[8], yy[8], zz[8], xy[16];
    const std::size_t xxn = mul_into(x.c, x.n, x.c, x.n, xx);
    const std::size_t yyn = mul_into(y.c, y.n, y.c, y.n, yy);
    const std::size_t zzn = mul_into(z.c, z.n, z.c, z.n, zz);
    const std::size_t xyn = sum_into(xx, xxn, yy, yyn, 1.0, xy);
    return sum_into(xy, xyn, zz, zzn, 1.0, h);
  };
  double alift[24], blift[24], clift[24], dlift[24];
  const std::size_t aln = lift(aex, aey, aez, alift), bln = lift(bex, bey, bez, blift);
  const std::size_t cln = lift(cex, cey, cez, clift), dln = lift(dex, dey, dez, dlift);

  // lift · minor products of up to 2 · 24 · 192 components: one scratch
  // block per thread, grown once, instead of a heap vector per operation
  // (this stage runs by the million where the points are cospherical, as
  // on the rims of a faceted cylinder).
  constexpr std::size_t kProduct = 2 * 24 * 192;
  thread_local std::vector<double> scratch;
  // kProduct is 9216, so the block is 12 · 9216 + 48 = 110640 doubles. The last 2 · 9216 + 48 are
  // mul_any's work area for en = 24 and fn = 192. The size never changes afterwards, so the
  // pointers below stay valid.
  if (scratch.empty()) scratch.resize(2 * kProduct + 2 * (2 * kProduct) + 4 * kProduct + 2 * kProduct + 48);
  double* const p1 = scratch.data();
  double* const p2 = p1 + kProduct;
  double* const left = p2 + kProduct;
  double* const right = left + 2 * kProduct;
  double* const all = right + 2 * kProduct;
  double* const work = all + 4 * kProduct;  // mul_any's two running sums and its partial
  std::size_t n1 = mul_any(dlift, dln, abc, abcn, p1, work);
  std::size_t n2 = mul_any(clift, cln, dab, dabn, p2, work);
  const std::size_t leftn = sum_into(p1, n1, p2, n2, -1.0, left);
  // p1 and p2 can be reused because their difference is already in left.
  n1 = mul_any(blift, bln, cda, cdan, p1, work);
  n2 = mul_any(alift, aln, bcd, bcdn, p2, work);
  const std::size_t rightn = sum_into(p1, n1, p2, n2, -1.0, right);
  const std::size_t alln = sum_into(left, leftn, right, rightn, 1.0, all);
  double s = -0.0;
  for (std::size_t i = 0; i < alln; ++i) s += all[i];
  return s;
}

// For a at the origin, b, c, d at unit distance on x, y, z and e = (0.25, 0.25, 0.25), det is
// −0.5625, so the result is 0.5625: e is inside. Both exits negate, to agree with orient3d's
// orientation.
double insphere(const Point3& a, const Point3& b, const Point3& c, const Point3& d, const Point3& e) {
  const double aex = a[0] - e[0], aey = a[1] - e[1], aez = a[2] - e[2];
  const double bex = b[0] - e[0], bey = b[1] - e[1], bez = b[2] - e[2];
  const double cex = c[0] - e[0], cey = c[1] - e[1], cez = c[2] - e[2];
  const double dex = d[0] - e[0], dey = d[1] - e[1], dez = d[2] - e[2];

  const double aexbey = aex * bey, bexaey = bex * aey;
  const double bexcey = bex * cey, cexbey = cex * bey;
  const double cexdey = cex * dey, dexcey = dex * cey;
  const double dexaey = dex * aey, aexdey = aex * dey;
  const double aexcey = aex * cey, cexaey = cex * aey;
  const double bexdey = bex * dey, dexbey = dex * bey;
  const double ab = aexbey - bexaey, bc = bexcey - cexbey, cd = cexdey - dexcey;
  const double da = dexaey - aexdey, ac = aexcey - cexaey, bd = bexdey - dexbey;

  const double abc = aez * bc - bez * ac + cez * ab;
  const double bcd = bez * cd - cez * bd + dez * bc;
  const double cda = cez * da + dez * ac + aez * cd;
  const double dab = dez * ab + aez * bd + bez * da;

  const double alift = aex * aex + aey * aey + aez * aez;
  const double blift = bex * bex + bey * bey + bez * bez;
  const double clift = cex * cex + cey * cey + cez * cez;
  const double dlift = dex * dex + dey * dey + dez * dez;

  const double det = (dlift * abc - clift * dab) + (blift * cda - alift * bcd);

  using std::fabs;
  const double az = fabs(aez), bz = fabs(bez), cz = fabs(cez), dz = fabs(dez);
  // Each lift is weighted with the absolute terms of the 3 × 3 minor it multiplies in det.
  const double permanent =
      ((fabs(cexdey) + fabs(dexcey)) * bz + (fabs(dexbey) + fabs(bexdey)) * cz + (fabs(bexcey) + fabs(cexbey)) * dz) *
          alift +
      ((fabs(dexaey) + fabs(aexdey)) * cz + (fabs(aexcey) + fabs(cexaey)) * dz + (fabs(cexdey) + fabs(dexcey)) * az) *
          blift +
      ((fabs(aexbey) + fabs(bexaey)) * dz + (fabs(bexdey) + fabs(dexbey)) * az + (fabs(dexaey) + fabs(aexdey)) * bz) *
          clift +
      ((fabs(bexcey) + fabs(cexbey)) * az + (fabs(cexaey) + fabs(aexcey)) * bz + (fabs(aexbey) + fabs(bexaey)) * cz) *
          dlift;
  const double bound = kIspBound * permanent;
  // Cospherical points leave det within the bound and fall through to the exact stage.
  if (det > bound || -det > bound) return -det;
  return -insphere_exact(a, b, c, d, e);
}

double incircle(const Point2& a, const Point2& b, const Point2& c, const Point2& d) {
  const double det = incircle_filter(a, b, c, d);
  if (!std::isnan(det)) return det;

  // Unlike orient3d and insphere, neither stage negates: the determinant already has the
  // documented sign. With a = (1, 0), b = (0, 1), c = (−1, 0) and d at the origin it is 2.
  const Expansion eadx = two_diff(a[0], d[0]), eady = two_diff(a[1], d[1]);
  const Expansion ebdx = two_diff(b[0], d[0]), ebdy = two_diff(b[1], d[1]);
  const Expansion ecdx = two_diff(c[0], d[0]), ecdy = two_diff(c[1], d[1]);
  auto lift = [](const Expansion& x, const Expansion& y) {
    return expansion_sum(expansion_mul(x, x), expansion_mul(y, y));
  };
  const Expansion m1 = expansion_mul(lift(eadx, eady), minor2(ebdx, ecdy, ecdx, ebdy));
  const Expansion m2 = expansion_mul(lift(ebdx, ebdy), minor2(ecdx, eady, eadx, ecdy));
  const Expansion m3 = expansion_mul(lift(ecdx, ecdy), minor2(eadx, ebdy, ebdx, eady));
  return collapse(expansion_sum(expansion_sum(m1, m2), m3));
}

// Tests the projections on the yz, zx and xy planes, which give the three components of the cross
// product. All three are needed: (0,0,0), (1,0,0), (0,1,0) look collinear in the first two and not
// in the third. The comparison with zero needs no tolerance because orient2d's sign is exact.
bool collinear3d(const Point3& a, const Point3& b, const Point3& c) {
  if (orient2d({a[1], a[2]}, {b[1], b[2]}, {c[1], c[2]}) != 0.0) return false;
  if (orient2d({a[2], a[0]}, {b[2], b[0]}, {c[2], c[0]}) != 0.0) return false;
  return orient2d({a[0], a[1]}, {b[0], b[1]}, {c[0], c[1]}) == 0.0;
}

}  // namespace ror::predicates
