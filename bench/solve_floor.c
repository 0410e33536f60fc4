/* The floor of the direct-solver benchmark: UMFPACK and CHOLMOD called from
 * C on the matrix that bench/matrix_solve.py writes, with nothing around
 * them. Built and run by that script (not part of the module's build):
 *
 *   solve_floor MATRIX_FILE METHOD RUNS [ORDERING [THREADS]]
 *
 * METHOD: umfpack (umfpack_dl_*), cholmod (cholmod_*, 32-bit indices) or
 * cholmod_l (cholmod_l_*, 64-bit indices). ORDERING, for CHOLMOD only:
 * default (CHOLMOD's own choice: AMD, and METIS too when AMD's fill is
 * large), amd, metis, nesdis (CHOLMOD's nested dissection) or natural.
 * THREADS (default 1): the OpenMP thread count of the calling thread, which
 * the OpenMP build of OpenBLAS follows, with one active parallel level. The file holds n and nnz
 * (int64), the column offsets (n + 1 int64), the row indices (nnz int64),
 * the values (nnz double) of the whole matrix in compressed columns, then
 * the right-hand side (n double). Each run times the analysis, the
 * factorisation and one solve, and prints "seconds cpu_seconds residual"
 * (wall time, processor time of the process, |Ax - b| / |b|); CHOLMOD runs
 * add "analysis_seconds factor_seconds nnz_L flops" (-1 for UMFPACK), then the peak resident size of the
 * process in KiB (its input arrays included). With THREADS 1 it runs
 * on one thread: OpenMP thread count 1 and no active parallel level.
 */
#include <cholmod.h>
#include <math.h>
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <umfpack.h>

static double clock_of(clockid_t id) {
  struct timespec t;
  clock_gettime(id, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
}
static double now(void) { return clock_of(CLOCK_MONOTONIC); }
static double cpu_now(void) { return clock_of(CLOCK_PROCESS_CPUTIME_ID); }

static void* read_all(FILE* f, size_t bytes) {
  void* p = malloc(bytes ? bytes : 1);
  if (!p || fread(p, 1, bytes, f) != bytes) {
    fprintf(stderr, "short matrix file\n");
    exit(2);
  }
  return p;
}

static double residual(int64_t n, const int64_t* ap, const int64_t* ai, const double* ax, const double* x,
                       const double* b) {
  double* r = malloc(n * sizeof(double));
  for (int64_t i = 0; i < n; ++i) r[i] = -b[i];
  for (int64_t j = 0; j < n; ++j)
    for (int64_t k = ap[j]; k < ap[j + 1]; ++k) r[ai[k]] += ax[k] * x[j];
  double rn = 0, bn = 0;
  for (int64_t i = 0; i < n; ++i) rn += r[i] * r[i], bn += b[i] * b[i];
  free(r);
  return sqrt(rn) / sqrt(bn);
}

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    fprintf(stderr, "usage: solve_floor MATRIX_FILE umfpack|cholmod|cholmod_l RUNS [ORDERING [THREADS]]\n");
    return 2;
  }
  const char* ordering = argc > 4 ? argv[4] : "default";
  const int threads = argc > 5 ? atoi(argv[5]) : 1;
  omp_set_num_threads(threads > 0 ? threads : 1);
  omp_set_max_active_levels(threads > 1 ? 1 : 0);
  FILE* f = fopen(argv[1], "rb");
  if (!f) return 2;
  int64_t head[2];
  if (fread(head, sizeof head, 1, f) != 1) return 2;
  const int64_t n = head[0], nnz = head[1];
  int64_t* ap = read_all(f, (n + 1) * sizeof(int64_t));
  int64_t* ai = read_all(f, nnz * sizeof(int64_t));
  double* ax = read_all(f, nnz * sizeof(double));
  double* b = read_all(f, n * sizeof(double));
  fclose(f);
  const char* method = argv[2];
  const int runs = atoi(argv[3]);
  double* x = malloc(n * sizeof(double));
  int* ap32 = malloc((n + 1) * sizeof(int));
  int* ai32 = malloc(nnz * sizeof(int));
  for (int64_t k = 0; k <= n; ++k) ap32[k] = (int)ap[k];
  for (int64_t k = 0; k < nnz; ++k) ai32[k] = (int)ai[k];

  for (int run = 0; run < runs; ++run) {
    const double c0 = cpu_now(), t0 = now();
    double analysis = -1, factor = -1, lnz = -1, fl = -1;
    if (strcmp(method, "umfpack") == 0) {
      double control[UMFPACK_CONTROL];
      umfpack_dl_defaults(control);
      control[UMFPACK_IRSTEP] = 0;
      void *sym = NULL, *num = NULL;
      if (umfpack_dl_symbolic(n, n, ap, ai, ax, &sym, control, NULL) < 0) return 1;
      if (umfpack_dl_numeric(ap, ai, ax, sym, &num, control, NULL) < 0) return 1;
      umfpack_dl_free_symbolic(&sym);
      umfpack_dl_solve(UMFPACK_A, ap, ai, ax, x, b, num, control, NULL);
      umfpack_dl_free_numeric(&num);
    } else {
      const int wide = strcmp(method, "cholmod_l") == 0;
      cholmod_common c;
      if (wide) cholmod_l_start(&c);
      else cholmod_start(&c);
      c.print = 0;
      c.supernodal = CHOLMOD_SUPERNODAL;
      const int orders[] = {CHOLMOD_AMD, CHOLMOD_METIS, CHOLMOD_NESDIS, CHOLMOD_NATURAL};
      const char* names[] = {"amd", "metis", "nesdis", "natural"};
      for (int o = 0; o < 4; ++o)
        if (strcmp(ordering, names[o]) == 0) {
          c.nmethods = 1;
          c.method[0].ordering = orders[o];
          c.postorder = 1;
        }
      cholmod_sparse a = {0};
      a.nrow = a.ncol = n;
      a.nzmax = nnz;
      a.p = wide ? (void*)ap : (void*)ap32;
      a.i = wide ? (void*)ai : (void*)ai32;
      a.x = ax;
      a.stype = -1;
      a.itype = wide ? CHOLMOD_LONG : CHOLMOD_INT;
      a.xtype = CHOLMOD_REAL;
      a.dtype = CHOLMOD_DOUBLE;
      a.sorted = a.packed = 1;
      cholmod_dense rhs = {0};
      rhs.nrow = rhs.nzmax = rhs.d = n;
      rhs.ncol = 1;
      rhs.x = b;
      rhs.xtype = CHOLMOD_REAL;
      rhs.dtype = CHOLMOD_DOUBLE;
      cholmod_factor* l = wide ? cholmod_l_analyze(&a, &c) : cholmod_analyze(&a, &c);
      analysis = now() - t0;
      if (wide) cholmod_l_factorize(&a, l, &c);
      else cholmod_factorize(&a, l, &c);
      if (c.status != CHOLMOD_OK) return 1;
      factor = now() - t0 - analysis;
      lnz = c.lnz;
      fl = c.fl;
      cholmod_dense* sol = wide ? cholmod_l_solve(CHOLMOD_A, l, &rhs, &c) : cholmod_solve(CHOLMOD_A, l, &rhs, &c);
      memcpy(x, sol->x, n * sizeof(double));
      if (wide) {
        cholmod_l_free_dense(&sol, &c);
        cholmod_l_free_factor(&l, &c);
        cholmod_l_finish(&c);
      } else {
        cholmod_free_dense(&sol, &c);
        cholmod_free_factor(&l, &c);
        cholmod_finish(&c);
      }
    }
    const double t = now() - t0, c = cpu_now() - c0;
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("%.6f %.6f %.3e %.6f %.6f %.6e %.6e %ld\n", t, c, residual(n, ap, ai, ax, x, b), analysis, factor, lnz, fl,
           usage.ru_maxrss);
    fflush(stdout);
  }
  return 0;
}
