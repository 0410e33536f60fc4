// A run of consecutive Gauss points of the zones a behaviour reads and
// writes: rows first .. first + count, row = cell · n_gauss + Gauss point.
// Each zone is its whole value array (row r at values + r · components);
// `previous` is null for the rest state.
#pragma once

#include <cstddef>

namespace ror {

struct PointRows {
  std::size_t first = 0;
  std::size_t count = 0;
  std::size_t n_gauss = 1;
  const double* deformation = nullptr;
  std::size_t nd = 0;
  const double* previous = nullptr;
  std::size_t np = 0;
  const double* material = nullptr;
  std::size_t nm = 0;
  double* out = nullptr;
  std::size_t n_out = 0;
};

}  // namespace ror
