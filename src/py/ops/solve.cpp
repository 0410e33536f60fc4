// The module-level `solve` (function 4) with its twin `Matrix.solve`, and
// `lump` (function 125): each pair calls one shared body.
#include "containers/matrix.hpp"
#include "containers/node_field.hpp"
#include "ops/matrix/lump.hpp"
#include "ops/solver/direct.hpp"
#include "py/signals.hpp"
#include "py/slots.hpp"

namespace ror::py {
namespace {

constexpr ArgStyle kArgs = ArgStyle::PrefixNamed;

struct SolveMethodOption {
  using Value = SolveMethod;
  static const OptionTable& table() { return kSolveMethodOption; }
};
struct VerbosityOption {
  using Value = Verbosity;
  static const OptionTable& table() { return kVerbosityOption; }
};
using MethodArg = Omit<Named<SolveMethodOption>>;
using VerbosityArg = Omit<Named<VerbosityOption>>;

PyResult<New<NodeField>> solve_body(const Matrix& matrix, const NodeField& rhs, const MethodArg& method, bool cache,
                                    const VerbosityArg& verbosity) {
  SolveOptions o;
  if (method) o.method = method->value;
  o.cache = cache;
  if (verbosity) o.verbosity = verbosity->value;
  auto x = solve_cancellable_with_options(matrix, rhs, o, kPySignals);
  if (!x.ok()) return x.error();
  return make_new(std::move(x).value());
}

PyResult<New<NodeField>> solve_fn(Shared<Matrix> matrix, Shared<NodeField> rhs, MethodArg method, bool cache,
                                  VerbosityArg verbosity) {
  return solve_body(*matrix, *rhs, method, cache, verbosity);
}

PyResult<New<NodeField>> solve_method(Shared<Matrix> self, Shared<NodeField> rhs, MethodArg method, bool cache,
                                      VerbosityArg verbosity) {
  return solve_body(*self, *rhs, method, cache, verbosity);
}

PyResult<New<Matrix>> lump_fn(Shared<Matrix> matrix) {
  auto r = lump(*matrix);
  if (!r.ok()) return r.error();
  return make_new(std::move(r).value());
}

#define ROR_SOLVE_DOC                                                                              \
  "Solve `A·x = rhs` directly and return `x` as a `NodeField` over the\n"                          \
  "matrix's column degrees of freedom (Lagrange multipliers included).\n\n"                       \
  "The matrix must be finalized and square. `method` is `\"lu\"` (the\n"                          \
  "default) or `\"cholesky\"` (for a matrix that declares itself symmetric\n"                    \
  "and is positive definite). `rhs` is read at the row degrees of freedom;\n"                   \
  "those it does not define count as 0. With `cache=True` the factorisation\n"                  \
  "is kept on the matrix and reused by later solves of its current values.\n"                   \
  "`verbosity` (`\"silent\"` by default, `\"brief\"` or `\"detailed\"`) prints\n"              \
  "one line per factorisation on standard output.\n\n"                                          \
  "The factorisation and the substitution run on the calling thread alone\n"                  \
  "(the dense kernels and the solver's own parallel loops use one thread),\n"                  \
  "whichever thread calls: their speed does not depend on other threads or\n"                 \
  "on how busy the machine is. The calling thread's OpenMP settings are\n"                    \
  "restored afterwards."

FunctionRecord kSolve(4, def<"solve(matrix, rhs, method=..., cache=True, verbosity=...)\n--\n\n" ROR_SOLVE_DOC,
                             &solve_fn, kArgs>());

FunctionRecord kLump(125, def<"lump(matrix)\n--\n\n"
                              "The diagonal matrix of the row sums of a finalized square matrix, on\n"
                              "the same degrees of freedom: the lumped form of a consistent mass or\n"
                              "capacity matrix (the total of all values is unchanged).",
                              &lump_fn, kArgs>());

MethodRecord kMatrixSolve("Matrix",
                          {
                              def<"solve($self, rhs, method=..., cache=True, verbosity=...)\n--\n\n" ROR_SOLVE_DOC,
                                  &solve_method, kArgs>(),
                          });

#undef ROR_SOLVE_DOC

}  // namespace
}  // namespace ror::py
