// Finite-element spaces: sub-spaces (one sealed sub-mesh with its
// interpolation, quadrature and tabulated Gauss data), spaces (ordered
// lists of sub-spaces), element views and the per-cell geometry at Gauss
// points.
#pragma once

#include "containers/finite_element_space/element.hpp"
#include "containers/finite_element_space/geometry.hpp"
#include "containers/finite_element_space/space.hpp"
#include "containers/finite_element_space/sub_space.hpp"
