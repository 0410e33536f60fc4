#include "ops/solver/blas_kernels.hpp"

#include <dlfcn.h>
#include <strings.h>

#include <cstdlib>

namespace ror {

namespace {

// How many vector extensions a kernel family of OpenBLAS uses: 3 AVX-512,
// 2 AVX2 with FMA, 1 AVX, 0 SSE only (the generic and the older families).
int vector_level(const std::string& core) {
  static constexpr const char* kAvx512[] = {"SkylakeX", "Cooperlake", "SapphireRapids"};
  static constexpr const char* kAvx2[] = {"Haswell", "Zen", "Excavator"};
  static constexpr const char* kAvx[] = {"Sandybridge", "Bulldozer", "Piledriver", "Steamroller"};
  auto in = [&](const auto& names) {
    for (const char* n : names) {
      if (strcasecmp(core.c_str(), n) == 0) return true;
    }
    return false;
  };
  if (in(kAvx512)) return 3;
  if (in(kAvx2)) return 2;
  if (in(kAvx)) return 1;
  return 0;
}

// The BLAS the solver libraries were linked with, as already loaded (a
// handle's symbol look-up also searches the libraries it depends on, so
// Debian's libblas.so.3 wrapper finds libopenblas.so.0's functions), or
// OpenBLAS itself where the libraries link it by its own name.
void* loaded_blas() {
  if (void* blas = dlopen("libblas.so.3", RTLD_LAZY | RTLD_NOLOAD)) return blas;
  return dlopen("libopenblas.so.0", RTLD_LAZY | RTLD_NOLOAD);
}

template <class F>
F blas_symbol(void* lib, const char* name) {
  return reinterpret_cast<F>(dlsym(lib, name));
}

std::string corename(void* blas) {
  auto get = blas_symbol<const char* (*)()>(blas, "openblas_get_corename");
  const char* name = get ? get() : nullptr;
  return name ? std::string(name) : std::string();
}

// Selects the processor's kernels where OpenBLAS fell back to weaker ones.
void select_blas_kernels() {
  if (std::getenv("OPENBLAS_CORETYPE")) return;  // the user's choice stands
  void* blas = loaded_blas();
  if (!blas) return;
  const std::string target = processor_blas_core();
  const std::string current = corename(blas);
  auto quit = blas_symbol<void (*)()>(blas, "gotoblas_dynamic_quit");
  auto init = blas_symbol<void (*)()>(blas, "gotoblas_dynamic_init");
  if (!target.empty() && !current.empty() && quit && init && vector_level(current) < vector_level(target)) {
    // The dynamic initialisation reads OPENBLAS_CORETYPE each time it
    // runs; quitting first clears the kernels chosen at load. Every
    // family's parameters (block sizes) are set by its own initialiser,
    // as when the variable is set before the library loads.
    setenv("OPENBLAS_CORETYPE", target.c_str(), 1);
    quit();
    init();
    unsetenv("OPENBLAS_CORETYPE");
  }
  dlclose(blas);  // still loaded: the solver libraries depend on it
}

// Runs while the module loads, before any solver call it can make.
[[maybe_unused]] const bool g_selected = [] {
  select_blas_kernels();
  return true;
}();

}  // namespace

std::string processor_blas_core() {
#if defined(__x86_64__) && defined(__GNUC__)
  // GCC's processor tests check the operating system's register saving
  // (XGETBV) too: an extension the system does not save reads as absent.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512cd") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512vl")) {
    return "SkylakeX";
  }
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    return __builtin_cpu_is("amd") ? "Zen" : "Haswell";
  }
  if (__builtin_cpu_supports("avx")) return "Sandybridge";
#endif
  return "";
}

}  // namespace ror
