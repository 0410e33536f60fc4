// SuiteSparse's memory functions, routed through the module's allocator
// (spill.hpp), so that large factors spill like every other large block.
#pragma once

namespace ror {

// Points SuiteSparse's malloc/calloc/realloc/free at the allocator's C
// functions. Runs once, from a static initialiser of its source file,
// before any SuiteSparse call the module can make; calling it again does
// nothing new. SuiteSparse_start() would put the C library's functions
// back; nothing in the module calls it (CHOLMOD and UMFPACK do not either).
void install_suitesparse_hooks() noexcept;

}  // namespace ror
