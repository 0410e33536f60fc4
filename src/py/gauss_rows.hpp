// The Gauss-point rows of a sub-space's tables, as Python lists: shared by
// the SubFiniteElementSpace methods and the Element methods that read the
// same rows through the element's sub-space.
#pragma once

#include <cstddef>
#include <vector>

#include "containers/finite_element_space.hpp"
#include "py/convert.hpp"

namespace ror::py {

enum class GaussRow { Xi, N, DN };

// Row g of one table, copied out under the sub-space's shared lock.
inline PyResult<std::vector<double>> gauss_row(const SubFiniteElementSpaceHandle& h, GaussRow which, std::size_t g) {
  return with_read(h, [&](const SubFiniteElementSpace& s) -> Result<std::vector<double>> {
    auto row = ROR_TRY(which == GaussRow::Xi ? s.gauss_xi(g) : which == GaussRow::N ? s.n_at_g(g) : s.dn_at_g(g));
    return std::vector<double>(row.begin(), row.end());
  });
}

}  // namespace ror::py
