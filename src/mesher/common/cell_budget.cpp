#include "mesher/common/cell_budget.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/format.hpp"
#include "core/num.hpp"

namespace ror::mesher {

namespace {

// Bytes a surface mesher holds per finished cell at its peak: the cell's
// corners and their positions in the working fabric, the front or the
// triangulation's links, the result's connectivity and the nodes appended
// to the Coords (measured at about 300 on paved and triangulated meshes
// of 10^6 cells; the bound leaves room for the peaks of the clean-up).
constexpr double kBytesPerCell = 512;

// Node ids are 32-bit: a mesh of more nodes cannot be numbered.
constexpr double kMaxCells = 2e9;

double loop_area(const ops::mesh::Loop2D& l) {
  double s = 0;
  const std::size_t n = l.points.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& p = l.points[i];
    const auto& q = l.points[(i + 1) % n];
    s += p[0] * q[1] - q[0] * p[1];
  }
  return 0.5 * s;
}

double physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return 16e9;
  return static_cast<double>(pages) * static_cast<double>(page);
}

}  // namespace

double enclosed_area(const ops::mesh::Domain& d) {
  double a = std::fabs(loop_area(d.outer));
  for (const auto& h : d.holes) a -= std::fabs(loop_area(h));
  return std::max(a, 0.0);
}

double box_diagonal_squared(const ops::mesh::Domain& d) {
  if (d.outer.points.empty()) return 0;
  auto lo = d.outer.points[0], hi = lo;
  for (const auto& p : d.outer.points) {
    lo = {std::min(lo[0], p[0]), std::min(lo[1], p[1])};
    hi = {std::max(hi[0], p[0]), std::max(hi[1], p[1])};
  }
  const double dx = hi[0] - lo[0], dy = hi[1] - lo[1];
  return dx * dx + dy * dy;
}

double bytes_per_cell() { return kBytesPerCell; }

Status check_cell_budget(std::string_view name, double size, double cells) {
  return check_cell_budget(name, size, cells, kBytesPerCell);
}

Status check_cell_budget(std::string_view name, double size, double cells, double bytes, std::string_view extent_of) {
  const double memory = physical_memory();
  const double limit = std::min(kMaxCells, memory / bytes);
  if (cells <= limit) return {};
  if (!std::isfinite(cells))
    return fail("{}: size {} is too small for the {}'s extent: the number of cells it asks for overflows; "
                "choose a larger size",
                name, Num{size}, extent_of);
  return fail("{}: size {} would need about {:.3g} cells, more than this machine can hold (at most about {:.3g} "
              "with {:.0f} GB of memory); choose a larger size",
              name, Num{size}, cells, limit, memory / 1e9);
}

}  // namespace ror::mesher
