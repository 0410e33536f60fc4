// Matrix blocks and block matrices.
#pragma once

#include "containers/matrix/matrix.hpp"      // IWYU pragma: export
#include "containers/matrix/sub_matrix.hpp"  // IWYU pragma: export
