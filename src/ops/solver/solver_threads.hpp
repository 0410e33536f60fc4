// Thread settings of the calls into the sparse direct solvers (CHOLMOD,
// UMFPACK) and the dense kernels (BLAS) they call.
#pragma once

namespace ror {

// How many BLAS threads a factorisation by a library with threaded dense
// kernels (the LU; the Cholesky where its own kernels are missing) of
// `flops` floating-point operations and `factor_entries` stored entries of
// its factors gets: one per 1e11
// operations, up to the module's pool size (the processors the process
// may use when the module starts). One for a factorisation below two such
// shares, and for one whose dense work is thin (a factor of many small
// supernodes, as of a 2-D mesh), where the BLAS spends more on waking and
// joining its threads than the threads gain. The answer depends on the
// matrix and the process's settings only, never on the machine's
// momentary load: the thread count decides how the dense updates are
// split and summed, hence the last bits of the factors, and the same
// solve must give the same bits in every run.
int factorization_threads(double flops, double factor_entries);

// Makes the BLAS called from this thread run on it alone (the OpenMP
// build of OpenBLAS follows the calling thread's OpenMP thread count): set
// on the pool's threads that run the pieces of a factorisation, and left
// so. Nothing happens where OpenMP is not loaded.
void blas_on_this_thread_only();

// Thread settings of one call into the solver libraries, made on the
// calling thread and put back when the scope ends.
//
// The OpenMP build of OpenBLAS sizes its teams by the calling thread's
// OpenMP thread count, and CHOLMOD's own short loops ask for four threads
// explicitly, which only a zero limit of active parallel levels overrides;
// both settings are per thread. With `threads` 1 the call runs on the
// calling thread alone (thread count 1, no active level); otherwise with
// `threads` OpenMP threads and one active level, and when the scope ends
// the calling thread's OpenMP team is released, so that no thread of it
// keeps spinning on a processor once the call is over. The user's own
// OpenMP settings on that thread are restored. A BLAS with threads of its
// own (OpenBLAS on pthreads) has one process-wide setting: it is set to
// one thread once and left there. The libraries are looked up among those
// already loaded; nothing is loaded, and nothing changes when they are
// absent.
class SolverThreads {
 public:
  explicit SolverThreads(int threads);
  ~SolverThreads();
  SolverThreads(const SolverThreads&) = delete;
  SolverThreads& operator=(const SolverThreads&) = delete;

  // Changes the thread count inside the scope (the analysis runs on one
  // thread, the factorisation on those it is given).
  void set(int threads);
  int threads() const { return threads_; }

 private:
  int threads_ = 1;
  int saved_threads_ = 1;
  int saved_levels_ = 1;
  int saved_dynamic_ = 0;
  bool threaded_ = false;  // a team was used: release it at the end
};

}  // namespace ror
