// GoogleTest printers: show the atoms' enumerations by name in failure
// messages and parameter lists.
#pragma once

#include <ostream>

#include "atoms/element_type.hpp"
#include "atoms/interpolation.hpp"
#include "atoms/quadrature.hpp"

namespace ror {

inline void PrintTo(ElementType t, std::ostream* os) { *os << name(t); }
inline void PrintTo(Interpolation i, std::ostream* os) { *os << name(i); }
inline void PrintTo(QuadratureRule r, std::ostream* os) { *os << name(r); }

}  // namespace ror
