// Row and value kernels of field zones. Each kernel works on one range of
// rows (or values) and the drivers of parallel.hpp only split the range, so
// a small zone runs the same code as one piece.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include <sys/mman.h>

#include <cstdint>

#include "containers/field.hpp"
#include "parallel.hpp"

namespace ror {

void advise_huge_pages(void* p, std::size_t bytes) noexcept {
  // The transparent huge page size of x86-64; advice on a range that is not
  // aligned to it is ignored, so the range is shrunk to whole pages.
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

FieldValues zero_values(std::size_t n) {
  FieldValues out(n);
  // A fill is bound by memory and page faults, not arithmetic: pieces of
  // 4096 values (8 pages of 4 KiB) keep each task's cost well above its
  // scheduling cost while a zone of 10^5 values still spreads over the pool.
  par::for_each_piece(n, 16 * par::kMinItems, [&](std::size_t b, std::size_t e) {
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(b), out.begin() + static_cast<std::ptrdiff_t>(e), 0.0);
  });
  return out;
}

}  // namespace ror

namespace ror::field_kernels {

namespace {

// Fixed chunk of a deterministic reduction, in values: large enough that a
// chunk amortises its task (16 minimum pieces), small enough that a zone of
// a few hundred thousand values still spreads over the pool. Chunks never
// depend on the thread count, and their partial results are combined in
// chunk order, so a sum has the same bits on 1 or 64 threads.
constexpr std::size_t kChunkValues = 16 * par::kMinItems;

std::size_t chunk_rows(std::size_t nc) {
  return std::max(par::row_grain(nc), kChunkValues / std::max<std::size_t>(nc, 1));
}

std::size_t row_count(std::span<const double> values, std::size_t nc) { return nc == 0 ? 0 : values.size() / nc; }

// Calls body(op) with a callable that the compiler can inline for the named
// operations; a custom function goes through its pointer.
template <class Body>
void with_binary(Binary f, Body&& body) {
  switch (f.op) {
    case Binary::Op::Add: return body([](double a, double b) { return a + b; });
    case Binary::Op::Sub: return body([](double a, double b) { return a - b; });
    case Binary::Op::Mul: return body([](double a, double b) { return a * b; });
    case Binary::Op::Div: return body([](double a, double b) { return a / b; });
    case Binary::Op::Pow: return body([](double a, double b) { return std::pow(a, b); });
    case Binary::Op::Custom: return body(f.fn);
  }
}

template <class Body>
void with_scalar(ScalarOp op, Body&& body) {
  switch (op) {
    case ScalarOp::Add: return body([](double x, double v) { return x + v; });
    case ScalarOp::Sub: return body([](double x, double v) { return x - v; });
    case ScalarOp::Mul: return body([](double x, double v) { return x * v; });
    case ScalarOp::Div: return body([](double x, double v) { return x / v; });
    case ScalarOp::Set: return body([](double, double v) { return v; });
  }
}

// Deterministic sum of term(i) over rows [0, rows): fixed chunks summed in
// ascending order from -0.0, partials added in chunk order from -0.0.
template <class Term>
double sum_rows(std::size_t rows, std::size_t chunk, Term term) {
  return par::reduce(
      rows, chunk, -0.0,
      [&](std::size_t b, std::size_t e) {
        double s = -0.0;
        for (std::size_t i = b; i < e; ++i) s += term(i);
        return s;
      },
      [](double a, double b) { return a + b; });
}

// Deterministic fold of item(i) over [0, n) with f, starting from the first
// item; nullopt when n == 0.
template <class Item>
std::optional<double> fold_items(std::size_t n, std::size_t chunk, FoldFn f, Item item) {
  if (n == 0) return std::nullopt;
  return par::reduce(
      n, chunk, std::optional<double>(),
      [&](std::size_t b, std::size_t e) {
        double acc = item(b);
        for (std::size_t i = b + 1; i < e; ++i) acc = f(acc, item(i));
        return std::optional<double>(acc);
      },
      [&](std::optional<double> a, std::optional<double> b) -> std::optional<double> {
        if (!a) return b;
        if (!b) return a;
        return f(*a, *b);
      });
}

}  // namespace

void apply_scalar(std::span<double> values, std::size_t nc, std::size_t k, ScalarOp op, double v) {
  const std::size_t rows = values.size() / nc;
  double* data = values.data();
  with_scalar(op, [&](auto g) {
    par::for_each_piece(rows, par::row_grain(nc), [&](std::size_t b, std::size_t e) {
      for (std::size_t r = b; r < e; ++r) data[r * nc + k] = g(data[r * nc + k], v);
    });
  });
}

void fill_rows(std::span<double> values, std::span<const double> row) {
  const std::size_t nc = row.size();
  if (nc == 0) return;
  const std::size_t rows = values.size() / nc;
  par::for_each_piece(rows, par::row_grain(nc), [&](std::size_t b, std::size_t e) {
    for (std::size_t r = b; r < e; ++r) std::copy(row.begin(), row.end(), values.begin() + static_cast<std::ptrdiff_t>(r * nc));
  });
}

FieldValues copy_values(std::span<const double> in) {
  FieldValues out(in.size());
  par::for_each_piece(in.size(), kChunkValues, [&](std::size_t b, std::size_t e) {
    std::copy(in.begin() + static_cast<std::ptrdiff_t>(b), in.begin() + static_cast<std::ptrdiff_t>(e),
              out.begin() + static_cast<std::ptrdiff_t>(b));
  });
  return out;
}

void map_values(std::span<const double> in, std::span<double> out, FunctionRef<double(double)> f) {
  par::for_each_piece(in.size(), par::kMinItems, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) out[i] = f(in[i]);
  });
}

void combine_scalar(std::span<const double> in, std::span<double> out, Binary op, double s) {
  const double* src = in.data();
  double* dst = out.data();
  with_binary(op, [&](auto g) {
    par::for_each_piece(in.size(), par::kMinItems, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) dst[i] = g(src[i], s);
    });
  });
}

void select_columns(std::span<const double> in, std::size_t nc_in, std::span<double> out,
                    std::span<const std::uint32_t> kept) {
  const std::size_t rows = row_count(in, nc_in);
  const std::size_t nk = kept.size();
  par::for_each_piece(rows, par::row_grain(nk), [&](std::size_t b, std::size_t e) {
    for (std::size_t r = b; r < e; ++r)
      for (std::size_t j = 0; j < nk; ++j) out[r * nk + j] = in[r * nc_in + kept[j]];
  });
}

void merge_rows(std::span<const double> a, std::size_t na, std::span<const double> b, std::size_t nb,
                std::span<double> out, std::size_t nc_out, std::span<const MergeEntry> plan, Binary f) {
  const std::size_t rows = nc_out == 0 ? 0 : out.size() / nc_out;
  const double* pa = a.data();
  const double* pb = b.data();
  double* po = out.data();
  const bool negate_right = f.op == Binary::Op::Sub;
  with_binary(f, [&](auto g) {
    par::for_each_piece(rows, par::row_grain(nc_out), [&](std::size_t rb, std::size_t re) {
      for (std::size_t r = rb; r < re; ++r) {
        const double* ra = pa + r * na;
        const double* rbv = pb + r * nb;
        double* ro = po + r * nc_out;
        for (const MergeEntry& m : plan) {
          if (m.left != kMissingComponent && m.right != kMissingComponent)
            ro[m.out] = g(ra[m.left], rbv[m.right]);
          else if (m.left != kMissingComponent)
            ro[m.out] = ra[m.left];
          else
            ro[m.out] = negate_right ? -rbv[m.right] : rbv[m.right];
        }
      }
    });
  });
}

namespace {

double row_product(const double* ra, const double* rb, std::span<const ComponentPair> pairs) {
  double s = 0.0;
  for (const ComponentPair& p : pairs) s += ra[p.left] * rb[p.right];
  return s;
}

}  // namespace

double dot_rows(std::span<const double> a, std::size_t na, std::span<const double> b, std::size_t nb,
                std::span<const ComponentPair> pairs) {
  if (pairs.empty()) return 0.0;
  const std::size_t rows = row_count(a, na);
  return sum_rows(rows, chunk_rows(na), [&](std::size_t r) { return row_product(a.data() + r * na, b.data() + r * nb, pairs); });
}

void pscal_rows(std::span<const double> a, std::size_t na, std::span<const double> b, std::size_t nb,
                std::span<const ComponentPair> pairs, std::span<double> out) {
  par::for_each_piece(out.size(), 1, [&](std::size_t rb, std::size_t re) {
    for (std::size_t r = rb; r < re; ++r) out[r] = row_product(a.data() + r * na, b.data() + r * nb, pairs);
  });
}

double sum_column(std::span<const double> values, std::size_t nc, std::size_t k) {
  const double* p = values.data();
  return sum_rows(row_count(values, nc), chunk_rows(nc), [&](std::size_t r) { return p[r * nc + k]; });
}

double sum_squares(std::span<const double> values) {
  const double* p = values.data();
  return sum_rows(values.size(), kChunkValues, [&](std::size_t i) { return p[i] * p[i]; });
}

double sum_squares_columns(std::span<const double> values, std::size_t nc, std::span<const std::uint32_t> columns) {
  const double* p = values.data();
  return sum_rows(row_count(values, nc), chunk_rows(nc), [&](std::size_t r) {
    double s = -0.0;
    for (std::uint32_t k : columns) s += p[r * nc + k] * p[r * nc + k];
    return s;
  });
}

std::optional<double> fold_column(std::span<const double> values, std::size_t nc, std::size_t k, FoldFn f) {
  const double* p = values.data();
  return fold_items(row_count(values, nc), chunk_rows(nc), f, [&](std::size_t r) { return p[r * nc + k]; });
}

std::optional<double> fold_values(std::span<const double> values, FoldFn f) {
  const double* p = values.data();
  return fold_items(values.size(), kChunkValues, f, [&](std::size_t i) { return p[i]; });
}

void mask_values(std::span<const double> in, std::size_t nc, std::span<const std::uint8_t> tested, const Band& band,
                 std::span<double> out) {
  const std::size_t rows = row_count(in, nc);
  par::for_each_piece(rows, par::row_grain(nc), [&](std::size_t b, std::size_t e) {
    for (std::size_t r = b; r < e; ++r)
      for (std::size_t c = 0; c < nc; ++c) {
        const std::size_t i = r * nc + c;
        out[i] = !tested[c] || band.passes(in[i]) ? 1.0 : 0.0;
      }
  });
}

void plan_fusion(std::span<const ComponentNames* const> zone_names, ComponentNames& union_names,
                 std::vector<std::vector<ColumnPlan>>& plans) {
  union_names.clear();
  for (const ComponentNames* names : zone_names) append_new_names(union_names, *names);
  std::vector<std::uint8_t> written(union_names.size(), 0);
  plans.assign(zone_names.size(), {});
  for (std::size_t z = 0; z < zone_names.size(); ++z) {
    const ComponentNames& names = *zone_names[z];
    for (std::size_t j = 0; j < names.size(); ++j) {
      const auto k = *find_component(union_names, names[j]);
      plans[z].push_back({static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(k), written[k] == 0});
      written[k] = 1;
    }
  }
}

std::optional<Disagreement> fuse_rows(std::span<const double> in, std::size_t nc_in, std::span<const ColumnPlan> plan,
                                      std::span<double> out, std::size_t nu) {
  const std::size_t rows = row_count(in, nc_in);
  std::atomic<bool> failed{false};
  std::mutex m;
  std::optional<Disagreement> first;
  par::for_each_piece(rows, par::row_grain(nu), [&](std::size_t b, std::size_t e) {
    for (std::size_t r = b; r < e; ++r) {
      if (failed.load(std::memory_order_relaxed)) return;
      for (const ColumnPlan& p : plan) {
        const double v = in[r * nc_in + p.zone_pos];
        double& w = out[r * nu + p.union_pos];
        if (p.first) {
          w = v;
        } else if (!(v == w)) {
          std::lock_guard<std::mutex> g(m);
          if (!first) first = Disagreement{r, p.union_pos, w, v};
          failed.store(true, std::memory_order_relaxed);
          return;
        }
      }
    }
  });
  return first;
}

}  // namespace ror::field_kernels
