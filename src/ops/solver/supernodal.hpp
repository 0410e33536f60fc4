// The numeric supernodal Cholesky factorisation, run over the tree of
// supernodes on the module's thread pool.
//
// CHOLMOD's analysis gives the ordering and the supernodal structure of
// the factor; CHOLMOD's own numeric factorisation then visits the
// supernodes one after the other and can only share each dense kernel
// among threads, which gains little: most supernodes are small. Here the
// supernodes whose subtrees are disjoint are factorised at the same time
// (the tree of a nested-dissection ordering splits in two at every
// separator), and the few large supernodes near the root cut their dense
// work into blocks of fixed size that the threads share.
//
// Every block of work has a shape fixed by the matrix alone, and each
// entry of the factor is summed in the same order (descendants by
// increasing supernode, then the supernode's own earlier columns) however
// many threads run: the factor is the same to the last bit for every
// thread count. The dense kernels are the BLAS and LAPACK ones the solver
// libraries were linked with, each call on the calling thread.
#pragma once

// CHOLMOD's types (cholmod.h), declared here so that this header does not
// need the library's headers.
struct cholmod_sparse_struct;
struct cholmod_factor_struct;
struct cholmod_common_struct;

namespace ror {

// How many threads the numeric Cholesky factorisation of `flops`
// estimated operations gets: one per kCholeskyFlopsPerThread operations,
// at least one, up to the pool size (the processors the process may use
// when the module starts, or the current task arena's size). The count
// depends on the matrix and the pool only, never on the machine's load.
inline constexpr double kCholeskyFlopsPerThread = 2e9;
int cholesky_threads(double flops);

// Whether the dense kernels were found in the loaded BLAS and LAPACK; when
// they were not, the caller falls back to CHOLMOD's numeric factorisation.
bool supernodal_kernels_available();

// Fills `factor`, a supernodal symbolic factor from CHOLMOD's analysis of
// `a` (the entries with row ≥ column of each column are read; `a` uses the
// same index type as the factor), with the numeric factor L of
// P·A·Pᵀ = L·Lᵀ, using `threads` threads (1: the calling thread alone).
// Returns CHOLMOD's status: CHOLMOD_OK, CHOLMOD_NOT_POSDEF with
// factor->minor the first column (in the factor's order) whose pivot is
// not positive, or CHOLMOD_OUT_OF_MEMORY. `cc` is used for the factor's
// memory only.
int supernodal_factorize(const cholmod_sparse_struct& a, cholmod_factor_struct* factor, cholmod_common_struct* cc,
                         int threads);

}  // namespace ror
