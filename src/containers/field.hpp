// What node fields and element fields share: component names and their
// lookups, value bands, the combination and fold functions, and the
// kernels that every zone operation runs over its flat value array.
//
// A zone stores whole rows of `nc` (component count) 64-bit values: the
// value of component c in row r is at r * nc + c. A row is one node of a
// node-field zone, or one (cell, Gauss point) pair of an element-field
// zone, cell-major. The kernels below see only that flat array and nc, so
// both zone kinds run the same code.
//
// Parallel loops (all on the global pool, see parallel.hpp):
//   - row loops cut the rows into pieces of at least par::row_grain(nc)
//     rows, value loops into pieces of at least par::kMinItems values;
//     loops that stream whole arrays (arithmetic, masks, copies, folds)
//     take pieces of at least 32 Ki values and run on the calling thread
//     below that (kernels.cpp gives the reason);
//   - sums and folds reduce fixed chunks and combine the partial results in
//     chunk order, so their bits do not depend on the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/function_ref.hpp"

namespace ror {

// Stands, in lists of component positions, for a name a zone does not carry.
inline constexpr std::uint32_t kMissingComponent = 0xFFFFFFFFu;

// Asks the kernel to back the whole 2 MiB pages inside [p, p + bytes) with
// huge pages: a fresh value array of tens of megabytes otherwise costs one
// page fault per 4 KiB on its first write, which dominates a pass over it.
// Advice only; nothing happens where the system does not offer it.
void advise_huge_pages(void* p, std::size_t bytes) noexcept;
// Blocks from 4 MiB on are advised: only such a block surely contains a
// whole aligned 2 MiB page, whatever its start; smaller ones would pay the
// system call for nothing or for one page.
inline constexpr std::size_t kHugePageAdviceBytes = std::size_t{4} << 20;

namespace value_blocks {

// Some large released value arrays are kept for the next array of the
// same byte size (kernels.cpp gives which, and the limits): a kept
// block's pages are already mapped, so the next result does not pay one
// page fault, and the kernel's clearing of the page, per page it writes.
// `take` returns such a block or null; `keep` returns false when the block
// is not kept, and the caller releases it.
void* take(std::size_t bytes) noexcept;
bool keep(void* p, std::size_t bytes) noexcept;

}  // namespace value_blocks

// An allocator whose value-less construction leaves the element
// uninitialised, so an array that a kernel overwrites entirely is not
// zero-filled first. Arrays that must start at 0 say so explicitly.
// Large arrays are advised as huge pages. With `Recycled`, large released
// arrays are also kept for the next array of their size (value_blocks):
// only field value arrays do that, since a kept block is memory the
// process holds after its owner is gone (scratch arrays, whose next use
// is rare, release theirs).
template <class T, bool Recycled = false>
struct NoInitAllocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = NoInitAllocator<U, Recycled>;
  };
  NoInitAllocator() = default;
  template <class U>
  NoInitAllocator(const NoInitAllocator<U, Recycled>&) noexcept {}
  // Kept blocks are plain allocations of default alignment.
  static constexpr bool kRecycled = Recycled && alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__;

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePageAdviceBytes) return std::allocator<T>::allocate(n);
    if constexpr (kRecycled)
      if (void* kept = value_blocks::take(bytes)) return static_cast<T*>(kept);
    T* p = std::allocator<T>::allocate(n);
    advise_huge_pages(p, bytes);
    return p;
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if constexpr (kRecycled)
      if (bytes >= kHugePageAdviceBytes && value_blocks::keep(p, bytes)) return;
    std::allocator<T>::deallocate(p, n);
  }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// The value array of a zone.
using FieldValues = std::vector<double, NoInitAllocator<double, true>>;

// A value array of n entries, all 0.0 (filled in parallel pieces).
FieldValues zero_values(std::size_t n);

// ---------------------------------------------------------------------------
// Component names. Names compare exactly, byte for byte; a lookup takes the
// first equal name in the zone's order.

using ComponentNames = std::vector<std::string>;

std::optional<std::size_t> find_component(std::span<const std::string> names, std::string_view name);
bool has_component(std::span<const std::string> names, std::string_view name);

// The constructor checks of every zone: "{} requires at least one
// component" (with `type_name`), then "duplicate component name: {}" for the
// first name that has a later equal name.
Status check_component_names(std::string_view type_name, std::span<const std::string> names);

// "unknown component: {}"
Error unknown_component(std::string_view name);

// Names in list notation: ["a", "b"] (each name quoted with escapes).
std::string quoted_names(std::span<const std::string> names);

// Union of several name lists in order of first appearance.
void append_new_names(ComponentNames& into, std::span<const std::string> names);

// For each requested name, the position of the first equal component, or
// kMissingComponent.
std::vector<std::uint32_t> optional_component_indices(std::span<const std::string> names,
                                                      std::span<const std::string> requested);

// The positions of the requested names the zone carries, in request order,
// each position once (a name requested twice counts once).
std::vector<std::uint32_t> present_component_indices(std::span<const std::string> names,
                                                     std::span<const std::string> requested);

// Which components a value test applies to in one zone. No request: every
// position in order. A request: the position of each requested name, in
// request order (a repeated name gives its position again), or nullopt
// ("skip the zone") when the zone lacks any requested name or has no name
// at all while the request is not empty. An empty request gives an empty
// list. Never fails.
std::optional<std::vector<std::uint32_t>> components_to_test(std::span<const std::string> names,
                                                             const std::optional<ComponentNames>& requested);

// ---------------------------------------------------------------------------
// Value bands: an interval built from the bounds ge (>=), gt (>), le (<=),
// lt (<). Comparisons are ordinary floating-point ones, so NaN never passes
// a band with a bound.

struct Band {
  std::optional<double> lower;
  std::optional<double> upper;
  bool lower_strict = false;
  bool upper_strict = false;

  // At most one lower and one upper bound, at least one bound, and
  // lower <= upper when both are given (strictness plays no part, a NaN
  // bound is accepted).
  static Result<Band> create(std::optional<double> ge, std::optional<double> gt, std::optional<double> le,
                             std::optional<double> lt);

  bool passes(double x) const {
    if (lower && !(lower_strict ? x > *lower : x >= *lower)) return false;
    if (upper && !(upper_strict ? x < *upper : x <= *upper)) return false;
    return true;
  }
};

// ---------------------------------------------------------------------------
// Two-argument combination of a left and a right value. The arithmetic
// operators of the field classes use the named ones, whose kernels are
// inlined; `custom` takes any plain function.
//
// Where only the right operand carries a value (a component or a zone the
// left side lacks), the result is `right_only(b)`: b itself, except for
// subtraction, which gives -b, so that a - b means a + (-b) there too.
struct Binary {
  enum class Op : std::uint8_t { Add, Sub, Mul, Div, Pow, Custom };
  Op op = Op::Add;
  double (*fn)(double, double) = nullptr;  // Custom only

  static constexpr Binary add() { return {Op::Add, nullptr}; }
  static constexpr Binary sub() { return {Op::Sub, nullptr}; }
  static constexpr Binary mul() { return {Op::Mul, nullptr}; }
  static constexpr Binary div() { return {Op::Div, nullptr}; }
  static constexpr Binary pow() { return {Op::Pow, nullptr}; }
  static constexpr Binary custom(double (*f)(double, double)) { return {Op::Custom, f}; }

  double operator()(double a, double b) const;
  double right_only(double b) const { return op == Op::Sub ? -b : b; }
};

// Fold functions of min and max: the other operand when one is NaN.
using FoldFn = double (*)(double, double);
double fold_min(double a, double b);
double fold_max(double a, double b);

// In-place scalar operations on one component.
enum class ScalarOp : std::uint8_t { Add, Sub, Mul, Div, Set };

// ---------------------------------------------------------------------------
// Kernels over flat value arrays (rows of nc values).
namespace field_kernels {

// Rows of a merge: output position, then the left and right positions
// (kMissingComponent for a side that lacks the component).
struct MergeEntry {
  std::uint32_t out;
  std::uint32_t left;
  std::uint32_t right;
};

// A component both operands of a product carry: (left position, right position).
struct ComponentPair {
  std::uint32_t left;
  std::uint32_t right;
};

// values[r * nc + k] = op(values[r * nc + k], v) for every row, in parallel
// row pieces. Touches only column k; allocates nothing.
void apply_scalar(std::span<double> values, std::size_t nc, std::size_t k, ScalarOp op, double v);

// Every row of `values` becomes a copy of `row` (nc = row.size()).
void fill_rows(std::span<double> values, std::span<const double> row);

// A copy of the values, made in parallel pieces (a large zone's copy is
// bound by memory bandwidth and page faults, which one thread cannot hide).
FieldValues copy_values(std::span<const double> in);

// out[i] = f(in[i]), value pieces of at least 256.
void map_values(std::span<const double> in, std::span<double> out, FunctionRef<double(double)> f);

// out[i] = op(in[i], s): the zone value first, the scalar second.
void combine_scalar(std::span<const double> in, std::span<double> out, Binary op, double s);

// Copies the kept columns of every row, in the order of `kept`.
void select_columns(std::span<const double> in, std::size_t nc_in, std::span<double> out,
                    std::span<const std::uint32_t> kept);

// One column of an operand read row by row: the value of row r is
// values[r * stride + position]; `values` null where the operand has none.
struct ColumnSource {
  const double* values = nullptr;
  std::size_t stride = 0;
  std::size_t position = 0;
};

// Column k of every row of `out` (nc_out values per row, nc_out sources
// per side): f(a, b) where both sides have the column, a alone, or
// f.right_only(b); 0.0 where neither has it.
void merge_columns(std::span<const ColumnSource> left, std::span<const ColumnSource> right, std::span<double> out,
                   std::size_t nc_out, Binary f);

// Fills the rows of `out` (nc_out values each) from a and b by the merge
// plan: f(a, b) where both sides carry the component, a alone, or
// f.right_only(b).
void merge_rows(std::span<const double> a, std::size_t na, std::span<const double> b, std::size_t nb,
                std::span<double> out, std::size_t nc_out, std::span<const MergeEntry> plan, Binary f);

// Sum over rows of (0.0 + sum over pairs of a[i] * b[j]); rows of `a` (na)
// and `b` (nb) correspond one to one. -0.0 for no row; 0.0 at once for no
// pair.
double dot_rows(std::span<const double> a, std::size_t na, std::span<const double> b, std::size_t nb,
                std::span<const ComponentPair> pairs);

// out[r] = the row sum of dot_rows, one value per row.
void pscal_rows(std::span<const double> a, std::size_t na, std::span<const double> b, std::size_t nb,
                std::span<const ComponentPair> pairs, std::span<double> out);

// Sum of column k over all rows, from -0.0.
double sum_column(std::span<const double> values, std::size_t nc, std::size_t k);

// Sum of v * v over all values, from -0.0.
double sum_squares(std::span<const double> values);

// Sum over rows of the squares of the given columns (each counted as often
// as it is listed), from -0.0.
double sum_squares_columns(std::span<const double> values, std::size_t nc, std::span<const std::uint32_t> columns);

// Fold of column k with f, starting from the first row; nullopt without rows.
std::optional<double> fold_column(std::span<const double> values, std::size_t nc, std::size_t k, FoldFn f);

// Fold of every value with f, starting from the first; nullopt when empty.
std::optional<double> fold_values(std::span<const double> values, FoldFn f);

// out = mask of in: a value of a tested column becomes 1.0 when it passes
// the band and 0.0 otherwise; every other value becomes 1.0. `tested` has
// one flag per column.
void mask_values(std::span<const double> in, std::size_t nc, std::span<const std::uint8_t> tested, const Band& band,
                 std::span<double> out);

// Fusion of zones that share one support (consolidation). The union of a
// group's names takes each name at its first appearance, zone by zone; the
// plan of a zone maps each of its components to its union position, with
// `first` set for the earliest zone of the group carrying that name.
struct ColumnPlan {
  std::uint32_t zone_pos;
  std::uint32_t union_pos;
  bool first;
};

void plan_fusion(std::span<const ComponentNames* const> zone_names, ComponentNames& union_names,
                 std::vector<std::vector<ColumnPlan>>& plans);

// A later zone's value that differs from the one already stored (NaN
// differs from everything, itself included).
struct Disagreement {
  std::size_t row;
  std::uint32_t union_pos;
  double stored;
  double value;
};

// Writes (first writer) or compares (later zones) the zone's values into
// the fused rows, rows in parallel pieces of at least row_grain(nu). Stops
// at the first disagreement met (in time) and returns it.
std::optional<Disagreement> fuse_rows(std::span<const double> in, std::size_t nc_in, std::span<const ColumnPlan> plan,
                                      std::span<double> out, std::size_t nu);

}  // namespace field_kernels

}  // namespace ror
