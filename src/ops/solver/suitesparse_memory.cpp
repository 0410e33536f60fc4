#include "ops/solver/suitesparse_memory.hpp"

#include <SuiteSparse_config.h>

#include "core/spill.hpp"

namespace ror {

void install_suitesparse_hooks() noexcept {
  SuiteSparse_config.malloc_func = spill::c_malloc;
  SuiteSparse_config.calloc_func = spill::c_calloc;
  SuiteSparse_config.realloc_func = spill::c_realloc;
  SuiteSparse_config.free_func = spill::c_free;
}

namespace {

// Installed while the module is loaded: SuiteSparse never sees another
// allocator, so no block is released by one that did not make it.
[[maybe_unused]] const bool g_hooked = [] {
  install_suitesparse_hooks();
  return true;
}();

}  // namespace

}  // namespace ror
