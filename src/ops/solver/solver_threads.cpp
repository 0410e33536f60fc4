#include "ops/solver/solver_threads.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>

#include "core/parallel.hpp"

namespace ror {

namespace {

// One thread per this many estimated operations, up to the pool size:
// about half a minute of one core's dense work with the generic BLAS
// kernels. A thread count that follows the machine's load would change
// the last bits of the factors from run to run, so the count is fixed by
// the work and the pool alone, and the work per thread must be large
// enough for a busy machine, where every join of the team waits for its
// slowest thread: the supernodal Cholesky of a 3-D body of 12,288
// unknowns (2e9 operations) took 0.2 s on one thread and 80 s on the
// eight-thread pool at a load average of 29, and its LU (7e9
// operations) 0.7 s against 184 s.
constexpr double kFlopsPerThread = 1e11;
// Below this many operations a factorisation stays on the calling thread
// whatever the pool.
constexpr double kThreadedFlops = 2 * kFlopsPerThread;
// Operations per stored entry of the factors below which the dense work
// is too thin to share: the supernodal Cholesky of a 2-D Laplacian of
// 10^6 unknowns (about 60 per entry) took 6-15 s with a threaded BLAS
// against 2 s on one thread, while a 3-D elasticity factor (over 2000 per
// entry) spends nearly all its time in large dense updates.
constexpr double kThreadedFlopsPerEntry = 500.0;

struct OmpApi {
  bool ok = false;
  int (*get_max_threads)() = nullptr;
  void (*set_num_threads)(int) = nullptr;
  int (*get_max_active_levels)() = nullptr;
  void (*set_max_active_levels)(int) = nullptr;
  int (*get_dynamic)() = nullptr;
  void (*set_dynamic)(int) = nullptr;
  int (*pause_resource_all)(int) = nullptr;  // null before OpenMP 5.0
};

template <class F>
F symbol(void* lib, const char* name) {
  return reinterpret_cast<F>(dlsym(lib, name));
}

const OmpApi& omp_api() {
  static const OmpApi api = [] {
    OmpApi a;
    if (void* omp = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD)) {
      a.get_max_threads = symbol<int (*)()>(omp, "omp_get_max_threads");
      a.set_num_threads = symbol<void (*)(int)>(omp, "omp_set_num_threads");
      a.get_max_active_levels = symbol<int (*)()>(omp, "omp_get_max_active_levels");
      a.set_max_active_levels = symbol<void (*)(int)>(omp, "omp_set_max_active_levels");
      a.get_dynamic = symbol<int (*)()>(omp, "omp_get_dynamic");
      a.set_dynamic = symbol<void (*)(int)>(omp, "omp_set_dynamic");
      a.pause_resource_all = symbol<int (*)(int)>(omp, "omp_pause_resource_all");
      a.ok = a.get_max_threads && a.set_num_threads && a.get_max_active_levels && a.set_max_active_levels &&
             a.get_dynamic && a.set_dynamic;
      dlclose(omp);  // still loaded: the solver libraries depend on it
    }
    if (void* blas = dlopen("libblas.so.3", RTLD_LAZY | RTLD_NOLOAD)) {
      // openblas_get_parallel: 0 sequential, 1 pthreads, 2 OpenMP.
      auto parallel = symbol<int (*)()>(blas, "openblas_get_parallel");
      auto set = symbol<void (*)(int)>(blas, "openblas_set_num_threads");
      if (parallel && set && parallel() == 1) set(1);
      dlclose(blas);
    }
    return a;
  }();
  return api;
}

}  // namespace

int factorization_threads(double flops, double factor_entries) {
  const int pool = static_cast<int>(par::concurrency());
  if (pool <= 1 || !(flops >= kThreadedFlops) || !(flops >= kThreadedFlopsPerEntry * factor_entries)) return 1;
  if (!omp_api().ok) return 1;
  const double share = std::floor(flops / kFlopsPerThread);
  return static_cast<int>(std::clamp(share, 1.0, static_cast<double>(pool)));
}

void blas_on_this_thread_only() {
  const OmpApi& api = omp_api();
  if (api.ok && api.get_max_threads() != 1) api.set_num_threads(1);
}

SolverThreads::SolverThreads(int threads) {
  const OmpApi& api = omp_api();
  if (!api.ok) return;
  saved_threads_ = api.get_max_threads();
  saved_levels_ = api.get_max_active_levels();
  saved_dynamic_ = api.get_dynamic();
  api.set_dynamic(0);
  set(threads);
}

void SolverThreads::set(int threads) {
  const OmpApi& api = omp_api();
  threads_ = std::max(1, threads);
  if (!api.ok) return;
  api.set_num_threads(threads_);
  api.set_max_active_levels(threads_ > 1 ? 1 : 0);
  threaded_ = threaded_ || threads_ > 1;
}

SolverThreads::~SolverThreads() {
  const OmpApi& api = omp_api();
  if (!api.ok) return;
  // omp_pause_soft (1): the team's threads end instead of waiting.
  if (threaded_ && api.pause_resource_all) api.pause_resource_all(1);
  api.set_max_active_levels(saved_levels_);
  api.set_num_threads(saved_threads_);
  api.set_dynamic(saved_dynamic_);
}

}  // namespace ror
