// The dense kernels the direct solvers' BLAS runs on this processor.
//
// OpenBLAS built for several processors (Debian's "DYNAMIC_ARCH" build)
// picks its kernels by the processor's model number when it loads. A model
// newer than the library (Debian 12 ships 0.3.21) gets the generic SSE3
// kernels ("Prescott"), about three times slower in a supernodal Cholesky
// than the AVX-512 ones the processor can run. The module corrects that
// once, when it loads and before any BLAS call of its own: where the
// kernels OpenBLAS chose use fewer vector extensions than the processor
// and the operating system support, it selects the matching kernels
// through OpenBLAS's own core selection (the OPENBLAS_CORETYPE setting,
// read anew by its dynamic initialisation, then put back as it was).
// Nothing changes when OPENBLAS_CORETYPE was set by the user, when the
// BLAS is not OpenBLAS, or when it lacks the dynamic initialisation.
#pragma once

#include <string>

namespace ror {

// The kernel family this processor runs best among those OpenBLAS knows
// ("SkylakeX" with AVX-512 F/CD/BW/DQ/VL, "Haswell" or "Zen" with AVX2 and
// FMA, "Sandybridge" with AVX), or "" for none of them; each extension
// counts only when the operating system saves its registers.
std::string processor_blas_core();

}  // namespace ror
