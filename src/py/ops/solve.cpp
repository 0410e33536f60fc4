// The module-level `solve` (function 4), `solve_eliminate` (function 5) and
// `solve_unilateral` (function 6) with their twins `Matrix.solve`,
// `Matrix.solve_eliminate` and `Matrix.solve_unilateral`, and `lump`
// (function 125): each pair calls one shared body.
#include "containers/matrix.hpp"
#include "containers/node_field.hpp"
#include "core/format.hpp"
#include "ops/matrix/lump.hpp"
#include "ops/solver/active_set.hpp"
#include "ops/solver/condensation.hpp"
#include "ops/solver/direct.hpp"
#include "py/signals.hpp"
#include "py/slots.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// Gives Python the direct solve, the solve by slave elimination, the active-set solve and row-sum
// lumping. A call enters a thin wrapper that holds the Python arguments and passes plain
// references on; the solver bodies turn the optional arguments into an options struct, run a
// solver that is handed kPySignals, and return either its error or a new Python object made from
// its result. This code keeps nothing between calls: what `cache` lets a later solve reuse lives
// on the matrix. The docstrings are macros so that a function and its method can put the same text
// behind different signatures.
constexpr ArgStyle kArgs = ArgStyle::PrefixNamed;

// Carries no data: the nested Value type and the static table() are what Named is given to work
// with, so that an argument of this kind ends up as a SolveMethod read through `method->value`.
struct SolveMethodOption {
  using Value = SolveMethod;
  static const OptionTable& table() { return kSolveMethodOption; }
};
// Must keep the same two member names as SolveMethodOption, since both are wrapped by the same
// Named template.
struct VerbosityOption {
  using Value = Verbosity;
  static const OptionTable& table() { return kVerbosityOption; }
};
using MethodArg = Omit<Named<SolveMethodOption>>;
using VerbosityArg = Omit<Named<VerbosityOption>>;

// Starts from the defaults of SolveOptions and overwrites only what the caller gave. An omitted
// `method` or `verbosity` tests false and leaves the default in place, so that default is set in
// one place, the options struct. For example solve(A, b, cache=False) changes only `cache`, while
// solve(A, b, method="cholesky") changes `method` and writes the `cache` value it received.
SolveOptions options_of(const MethodArg& method, bool cache, const VerbosityArg& verbosity) {
  SolveOptions o;
  if (method) o.method = method->value;
  // Assigned without a test because a plain bool cannot say that it was left out; its default is
  // stated in the Python signature.
  o.cache = cache;
  if (verbosity) o.verbosity = verbosity->value;
  return o;
}

// The matrix comes in as const, yet with `cache` true the docstring promises that the
// factorisation is kept on it. A change here has to treat a solve as something that can update the
// matrix's stored factors, not as a pure read.
PyResult<New<NodeField>> solve_body(const Matrix& matrix, const NodeField& rhs, const MethodArg& method, bool cache,
                                    const VerbosityArg& verbosity) {
  const SolveOptions o = options_of(method, cache, verbosity);
  // The variant that takes kPySignals is used so that a solve started from Python can be
  // interrupted while it runs; an interrupted or refused solve has no field to return and leaves
  // through the error branch below.
  auto x = solve_cancellable_with_options(matrix, rhs, o, kPySignals);
  if (!x.ok()) return x.error();
  // Reached only when x holds a field, so value() must stay after the ok() test. The std::move
  // lets the solution, one number per degree of freedom, be handed over instead of copied, and x
  // must not be read after it.
  return make_new(std::move(x).value());
}

// The Shared parameters are taken by value and so last until this wrapper returns, which covers
// the whole time the body works with the references obtained from them.
PyResult<New<NodeField>> solve_fn(Shared<Matrix> matrix, Shared<NodeField> rhs, MethodArg method, bool cache,
                                  VerbosityArg verbosity) {
  return solve_body(*matrix, *rhs, method, cache, verbosity);
}

// `self` stands where the module function has `matrix`; the other parameters keep the same order
// and types, which lets both forms share a body and a docstring. A new option has to be added to
// both wrappers and to both signature strings.
PyResult<New<NodeField>> solve_method(Shared<Matrix> self, Shared<NodeField> rhs, MethodArg method, bool cache,
                                      VerbosityArg verbosity) {
  return solve_body(*self, *rhs, method, cache, verbosity);
}

// Differs from solve_body by the model, from which the solver reads the relations to eliminate.
// The matrix alone would not do: it does not record whether a relation is an equality or
// one-sided, and this solver refuses the one-sided kind.
PyResult<New<NodeField>> solve_eliminate_body(const Matrix& matrix, const Model& model, const NodeField& rhs,
                                              const MethodArg& method, bool cache, const VerbosityArg& verbosity) {
  const SolveOptions o = options_of(method, cache, verbosity);
  // Matrix and model are passed on without comparing them here. Their agreement, term by term, is
  // a precondition the docstring describes as checked by the solver, so a mismatch comes back as
  // an error in x.
  auto x = solve_eliminate_cancellable_with_options(matrix, model, rhs, o, kPySignals);
  if (!x.ok()) return x.error();
  return make_new(std::move(x).value());
}

PyResult<New<NodeField>> solve_eliminate_fn(Shared<Matrix> matrix, Shared<Model> model, Shared<NodeField> rhs,
                                            MethodArg method, bool cache, VerbosityArg verbosity) {
  return solve_eliminate_body(*matrix, *model, *rhs, method, cache, verbosity);
}

PyResult<New<NodeField>> solve_eliminate_method(Shared<Matrix> self, Shared<Model> model, Shared<NodeField> rhs,
                                                MethodArg method, bool cache, VerbosityArg verbosity) {
  return solve_eliminate_body(*self, *model, *rhs, method, cache, verbosity);
}

// "schur"/"Schur" or "refactorize"/"Refactorize", compared byte for byte;
// absent means refactorize (bench/unilateral_modes.py: on Hertz contacts
// of 2·10^5 cells and more its cost follows the iterations, while the
// Schur mode's follows the relations that ever become active). Anything
// else is nullopt.
std::optional<bool> refactorize_of(const std::optional<std::string>& active_set) {
  // The result has three states: false selects Schur, true selects refactorising, and nullopt
  // marks an unknown name. `active_set` is tested before it is dereferenced because None arrives
  // as an empty optional. Only these two spellings match, so "SCHUR" fails here and on the next
  // line and ends as nullopt.
  if (active_set && (*active_set == "schur" || *active_set == "Schur")) return false;
  // The order inside the condition matters: an absent argument is accepted first, and the
  // comparisons that dereference it run only when there is a string.
  if (!active_set || *active_set == "refactorize" || *active_set == "Refactorize") return true;
  return std::nullopt;
}

// Fills its own options struct instead of calling options_of, because UnilateralOptions is a
// different type with the loop's extra settings. The rule for omitted arguments is the same as
// there: `method` and `verbosity` keep the struct's defaults unless given.
PyResult<New<NodeField>> solve_unilateral_body(const Matrix& matrix, const Model& model, const NodeField& rhs,
                                               const MethodArg& method, const std::optional<std::string>& active_set,
                                               bool cache, Count<std::uint64_t> max_iter, NonNegative tol,
                                               const VerbosityArg& verbosity) {
  UnilateralOptions o;
  if (method) o.method = method->value;
  if (verbosity) o.verbosity = verbosity->value;
  o.cache = cache;
  // No range test is made in this body. The limits the docstring states, an integer of at least 0
  // here and a finite number of at least 0 for `tol`, rest on the Count and NonNegative parameter
  // types, so replacing those by plain numbers would drop them.
  o.max_iter = max_iter;
  o.tol = tol;
  const std::optional<bool> refactorize = refactorize_of(active_set);
  // This tests whether a name was recognised, not which one: "schur" gives an optional that holds
  // false and passes. The message may dereference `active_set` because refactorize_of returns
  // nullopt only when a string was given. Since the test comes before the solver call, a misspelt
  // mode is refused even for a model without one-sided relations, where the mode would play no
  // part.
  if (!refactorize)
    return value_error(
        fmt::format("unknown active-set method '{}' (expected 'schur' or 'refactorize')", *active_set));
  o.refactorize = *refactorize;
  // Several results travel back through x: a solution, a refusal of the input, running out of
  // `max_iter`, or an interruption, which the docstring places between iterations. All but the
  // first take the error branch.
  auto x = solve_unilateral_cancellable_with_options(matrix, model, rhs, o, kPySignals);
  if (!x.ok()) return x.error();
  return make_new(std::move(x).value());
}

// `active_set` stays an optional string down to the body rather than becoming a Named option like
// `method`. That is how an explicit None can be accepted as the default and why the unknown-name
// message is built in this code.
PyResult<New<NodeField>> solve_unilateral_fn(Shared<Matrix> matrix, Shared<Model> model, Shared<NodeField> rhs,
                                             MethodArg method, std::optional<std::string> active_set, bool cache,
                                             Count<std::uint64_t> max_iter, NonNegative tol, VerbosityArg verbosity) {
  return solve_unilateral_body(*matrix, *model, *rhs, method, active_set, cache, max_iter, tol, verbosity);
}

PyResult<New<NodeField>> solve_unilateral_method(Shared<Matrix> self, Shared<Model> model, Shared<NodeField> rhs,
                                                 MethodArg method, std::optional<std::string> active_set, bool cache,
                                                 Count<std::uint64_t> max_iter, NonNegative tol, VerbosityArg verbosity) {
  return solve_unilateral_body(*self, *model, *rhs, method, active_set, cache, max_iter, tol, verbosity);
}

// Takes no options and no kPySignals, so the call runs to its end once started. The result is a
// new matrix and the argument is only read; a refused row sum comes back as an error.
PyResult<New<Matrix>> lump_fn(Shared<Matrix> matrix) {
  auto r = lump(*matrix);
  if (!r.ok()) return r.error();
  return make_new(std::move(r).value());
}

// A macro rather than a constant, because only adjacent string literals are joined by the
// compiler, and def takes signature and text as one literal. Each line but the last needs its
// trailing backslash. The macro is undefined at the end, since macro names ignore namespaces. As
// an example of the thread rule in the text, 3e9 estimated operations stay on the calling thread,
// while 1e10 give 1e10 / 2e9 = 5 threads if the pool has that many.
#define ROR_SOLVE_DOC                                                                              \
  "Solve `A·x = rhs` directly and return `x` as a `NodeField` over the\n"                          \
  "matrix's column degrees of freedom (Lagrange multipliers included).\n"                         \
  "The multiplier of a relation that holds an unknown is the force the\n"                          \
  "body exerts on the support, in the unknown's dual variable: minus the\n"                       \
  "reaction (a clamp of a body under a load F carries +F; heat entering\n"                        \
  "the body through a held temperature gives a negative multiplier).\n\n"                         \
  "The matrix must be finalized and square. `method` is `\"lu\"` (the\n"                          \
  "default) or `\"cholesky\"` (for a matrix that declares itself symmetric\n"                    \
  "and is positive definite). A Cholesky reads one triangle: a matrix whose\n"                   \
  "stored values are not symmetric within rounding is refused, naming one\n"                    \
  "unsymmetric pair of entries (the LU solves it), as is a non-finite\n"                         \
  "entry (naming its node and variable); a pivot that is not positive is\n"                     \
  "refused naming its node and variable. `rhs` is read at the row degrees\n"                   \
  "of freedom; those it does not define count as 0. A load none of whose\n"                     \
  "components is a dual variable of the matrix (a misspelt name, the\n"                         \
  "unknown's own name), or with a non-zero value at a node the matrix has\n"                    \
  "no row for, is refused: no part of a load is dropped. With `cache=True`\n"                   \
  "the factorisation is kept on the matrix and reused by later solves of\n"                     \
  "its current values with the same `method`; a solve with the other\n"                        \
  "method factorises anew and replaces it.\n\n"                                                   \
  "One-sided relations (a constraint built with \">=\" or \"<=\", `contact`)\n"                 \
  "are imposed by `solve` as equalities: a contact solved with `solve`\n"                        \
  "comes back bonded. `solve_unilateral` is their solver. The matrix does\n"                     \
  "not record the sense of its relations, so `solve` cannot tell them from\n"                   \
  "equalities; `solve_eliminate` and `solve_unilateral`, which read the\n"                      \
  "model, can (the first refuses them).\n\n"                                                      \
  "`verbosity` (`\"silent\"` by default, `\"brief\"` or `\"detailed\"`) prints\n"              \
  "one line per factorisation on standard output.\n\n"                                          \
  "The matrix is equilibrated (rows and columns scaled by powers of two)\n"                     \
  "before it is factorised. The solution is refined (x += A⁻¹·(b − A·x)\n"                     \
  "with the same factors, the residual in long double) until its\n"                             \
  "componentwise backward error is at round-off (and, for an\n"                                 \
  "ill-conditioned matrix, until its corrections fall below 1e-8 of it);\n"                      \
  "a solution whose backward error stays above 1e-13 is refused naming it\n"                     \
  "and the relative residual. A singular matrix (a body free to move), or\n"                     \
  "one whose condition number exceeds a quarter of 1/round-off, is\n"                            \
  "refused whatever the load, by every factorisation alike,\n"                                   \
  "naming the unknown that moves most in the free motion and\n"                                 \
  "whether that motion is a rigid-body one. A matrix whose blocks changed\n"                    \
  "since `finalize()` is refused until it is finalized again.\n\n"                              \
  "Constraints that repeat one another (the same node and variable held\n"                      \
  "by two constraints, as where two symmetry planes meet) are solved as\n"                      \
  "the model without the repetition: the first relation, in the matrix's\n"                    \
  "row order (the model's order), carries the reaction, and the\n"                              \
  "multipliers of the relations that repeat it are 0. Their imposed\n"                          \
  "values must agree; different values are refused naming the node, the\n"                     \
  "variable and both values.\n\n"                                                                \
  "Threads: the LU of a large structurally symmetric matrix (10^4\n"                              \
  "unknowns and more: a finite-element matrix, with or without the\n"                            \
  "multipliers of imposed values and relations, each multiplier\n"                               \
  "eliminated right after an unknown it holds, whatever the order in\n"                          \
  "which the model lists them) is factorised without pivoting, its\n"                            \
  "multipliers bounded by 100, like the Cholesky below (same tree,\n"                            \
  "threads and bits); when its values are symmetric, as L·D·Lᵀ (one\n"                           \
  "triangle of factors, each multiplier and its unknown one 2×2 pivot).\n"                       \
  "A pivot or multiplier it refuses, factors whose solutions it cannot\n"                        \
  "refine, and any other LU go to the pivoting LU on the calling thread\n"                       \
  "alone, as does every substitution with its factors; verbosity\n"                              \
  "\"detailed\" names the factorisation that ran and why a matrix left\n"                        \
  "the supernodal one. The Cholesky\n"                                                          \
  "factorisation\n"                                                                                \
  "runs over the tree of supernodes on the module's pool (independent\n"                         \
  "subtrees at the same time, the large supernodes near the root cut into\n"                     \
  "blocks the threads share): one thread per 2e9 estimated operations, the\n"                    \
  "calling thread alone below 4e9, up to the pool size; its substitutions\n"                     \
  "run over the same tree on the same threads. Its factor and solutions\n"                      \
  "are the same to the last bit for every thread count and pool size. The\n"                    \
  "counts depend on the matrix and the pool only, never on the machine's\n"                     \
  "load, so a solve gives the same bits in every run. On a machine shared\n"                    \
  "with other busy processes a threaded factorisation can be much slower\n"                     \
  "than one thread (every dense kernel waits for its slowest thread): pin\n"                    \
  "the process to fewer processors there. The\n"                                                  \
  "calling thread's OpenMP settings are restored afterwards and its team\n"                     \
  "of threads is released, so no thread is left waiting on a processor."

// The part up to the "--" line follows CPython's text-signature convention, from which help() and
// inspect.signature show the parameters; the blank line after it must stay. An ellipsis as default
// stands for an argument that may be left out. The C++ parameter `cache` has no default of its
// own, so `cache=True` in this string is where this code states it.
FunctionRecord kSolve(4, def<"solve(matrix, rhs, method=..., cache=True, verbosity=...)\n--\n\n" ROR_SOLVE_DOC,
                             &solve_fn, kArgs>());

// The elimination order in the text can be followed on two relations: u1 - u2 = 0, then u1 = 3. If
// the first makes u1 its slave, the second is rewritten as u2 = 3 and eliminates u2, which gives 3
// for both. A third relation u1 = 3 would reduce to 3 = 3 and be skipped as a repetition, while u1
// = 4 would be refused.
#define ROR_SOLVE_ELIMINATE_DOC                                                                  \
  "Solve the constrained system assembled from `model` by eliminating one\n"                     \
  "slave unknown per equality relation of its constraints (no Lagrange\n"                      \
  "multiplier), and return a `NodeField` of every physics unknown plus,\n"                     \
  "for each slave, its reaction in the slave's dual variable (\"f_x\", \"q\"),\n" \
  "signed as `solve`'s multiplier: the force the body exerts on the support.\n\n"              \
  "`rhs` carries the physics load and the relations' right-hand sides at\n"                    \
  "the multiplier nodes (see `Model.constraint_rhs`). The reduced matrix\n"                     \
  "has no multiplier, so `method=\"cholesky\"` works on a symmetric positive\n"                \
  "definite physics. With `cache=True` the condensation and its\n"                             \
  "factorisation are kept on the matrix. A model without constraint is\n"                      \
  "solved as `solve` would.\n\n"                                                                 \
  "Relations are eliminated in model order, each rewritten through the\n"                       \
  "slaves chosen before it, so a relation may name an unknown another one\n"                   \
  "holds (a tie whose master is also imposed). A relation that repeats\n"                       \
  "earlier ones (the same node and variable imposed twice) is not\n"                            \
  "eliminated again: its value must agree with theirs, else the solve is\n"                    \
  "refused naming the node, the variable and both values; the reaction\n"                      \
  "of the unknown is reported once. The reduced system is refined to\n"                        \
  "round-off as `solve` refines its own. The model's relations must be\n"                       \
  "the matrix's, term by term: a relation the matrix holds and the model\n"                     \
  "lacks (its multiplier would be solved as an unknown), one of the model\n"                    \
  "that a matrix holding relations lacks, and one whose terms, nodes,\n"                        \
  "variables or coefficients differ from the matrix's row are refused,\n"                       \
  "naming it. A node that no sub-model assembles must be determined by\n"                       \
  "the relations (a reference point or probe tied by an mpc), and one that\n"                   \
  "a single relation reads must not lie on a node of the model (a copy's\n"                     \
  "node): both are refused naming the node."

// Names and order in the signature have to follow the parameters of solve_eliminate_fn: matrix,
// model, rhs, then the options. `model` comes before `rhs`, unlike in `solve`, which has no model.
FunctionRecord kSolveEliminate(
    5, def<"solve_eliminate(matrix, model, rhs, method=..., cache=True, verbosity=...)\n--\n\n" ROR_SOLVE_ELIMINATE_DOC,
           &solve_eliminate_fn, kArgs>());

// `tol` serves two quantities with different units, a multiplier and a residual. With the default
// 1e-10, an active relation that pulls with 1e-9 is released and one that pulls with 5e-11 stays
// active; likewise a gap violated by 1e-9 becomes active and one violated by 5e-11 does not.
#define ROR_SOLVE_UNILATERAL_DOC                                                                   \
  "Solve the system assembled from `model` whose constraints carry\n"                            \
  "unilateral relations (built with a \">=\" or \"<=\" sense, or by `contact`) by\n"           \
  "an active-set loop, and return `x` as a `NodeField` over the matrix's\n"                     \
  "column degrees of freedom, multipliers included (0 for a relation that\n"                    \
  "is not active).\n\n"                                                                           \
  "Each iteration solves the system with the current active relations as\n"                     \
  "equalities, releases those whose multiplier pulls and activates those\n"                     \
  "that are violated, both beyond `tol`, until nothing changes; more than\n"                    \
  "`max_iter` iterations is an error. `active_set` is `\"refactorize\"` (the\n"               \
  "default, also for None: one factorisation per iteration) or `\"schur\"`\n"                  \
  "(one factorisation of the system without the unilateral rows, then a\n"                     \
  "correction per iteration through the base solutions of the active\n"                        \
  "relations; it switches to refactorising by itself when that system is\n"                    \
  "singular). Both follow the same rule from the same start, but their\n"                       \
  "solutions differ by round-off, so where a multiplier or a residual sits\n"                  \
  "within round-off of `tol` their paths, and iteration counts, can part.\n"                   \
  "Contradicting bounds on one unknown are refused naming both. With `cache=True` the\n"       \
  "state is kept on the matrix and the next solve starts from the last\n"                      \
  "active set. `method` and `verbosity` apply when the model has no\n"                          \
  "unilateral relation: it is then solved as `solve` would. Ctrl-C stops\n"                     \
  "the loop between iterations. The model's relations must be those of\n"                       \
  "the matrix, term by term (one missing on either side, or one whose\n"                        \
  "terms or coefficients differ, is refused, naming it). `tol` is a finite\n"                   \
  "number ≥ 0 and `max_iter` an integer ≥ 0. `tol` is absolute, in the\n"                       \
  "model's own units: a multiplier (a force, a flux) above `tol` releases\n"                    \
  "its relation, a residual beyond `tol` (a length, a temperature)\n"                           \
  "activates it, so a load whose reactions are all below `tol` leaves the\n"                    \
  "start's active set in place (with SI units, a load of 1e-10 N is\n"                          \
  "answered as if bonded): scale `tol` with the model's loads and\n"                            \
  "lengths. A contact whose master faces away from its slave body at\n"                         \
  "any slave node is refused before the loop, naming those nodes: the\n"                         \
  "facet a node is paired with faces away when it points into its own\n"                         \
  "cell (the body cell whose face it is), or, on a master without cells\n"                       \
  "(a held ground), the way the slave body's own boundary faces there.\n\n"                     \
  "The loop assumes a positive definite physics: the matrix less its\n"                          \
  "relations positive (semi)definite on the unknowns its equalities leave\n"                     \
  "free, as a stiffness or a conduction matrix is. The answer is then the\n"                    \
  "minimiser of the energy under the relations, unique when the system of\n"                    \
  "its active relations is regular. It is not checked: the status\n"                             \
  "systems are factorised by LU, which does not tell the inertia. With a\n"                     \
  "physics that is not (K − ω²M past its first eigenvalue, a tangent past\n"                    \
  "a limit point) several answers can satisfy every relation with no\n"                         \
  "active multiplier pulling, and the one returned depends on the start\n"                      \
  "and on `active_set` (a far bound such as u ≤ 1e100 can come back\n"                          \
  "active)."

// The defaults `max_iter=100` and `tol=1e-10` are written in this signature and again in the one
// for the method below. The two strings are separate, so a changed default has to be changed in
// both, or the function and the method would answer differently.
FunctionRecord kSolveUnilateral(
    6, def<"solve_unilateral(matrix, model, rhs, method=..., active_set=None, cache=True, max_iter=100, tol=1e-10, "
           "verbosity=...)\n--\n\n" ROR_SOLVE_UNILATERAL_DOC,
           &solve_unilateral_fn, kArgs>());

// Row sums keep the total: a two-node mass matrix m/6 · [[2, 1], [1, 2]] has rows adding to m/2
// each, m together. On a TRI6 the corner shape functions integrate to 0, so a corner row sums to 0
// beside a positive diagonal entry, which is the refused case.
FunctionRecord kLump(125, def<"lump(matrix)\n--\n\n"
                              "The diagonal matrix of the row sums of a finalized square matrix, on\n"
                              "the same degrees of freedom: the lumped form of a consistent mass or\n"
                              "capacity matrix (the total of all values is unchanged). Row-sum lumping\n"
                              "suits elements whose shape functions integrate to a positive value at\n"
                              "every node: the linear ones, SEG3, QUA9 and HEX27. Where a row sum is\n"
                              "zero or negative while the diagonal entry is positive (the corners of\n"
                              "TRI6, TET10, QUA8, HEX20, PENTA15) it refuses, naming the node, the\n"
                              "variable and the element type.",
                              &lump_fn, kArgs>());

// The first name after the parenthesis is `$self`, CPython's mark for the bound object, so Python
// users see the signature without it. The macros supply the same text as for the module functions;
// only the signature and the wrapper differ. There is no `lump` entry here: lumping is offered as
// a module function alone.
MethodRecord kMatrixSolve("Matrix",
                          {
                              def<"solve($self, rhs, method=..., cache=True, verbosity=...)\n--\n\n" ROR_SOLVE_DOC,
                                  &solve_method, kArgs>(),
                              def<"solve_eliminate($self, model, rhs, method=..., cache=True, verbosity=...)\n--\n\n"
                                      ROR_SOLVE_ELIMINATE_DOC,
                                  &solve_eliminate_method, kArgs>(),
                              def<"solve_unilateral($self, model, rhs, method=..., active_set=None, cache=True, "
                                  "max_iter=100, tol=1e-10, verbosity=...)\n--\n\n" ROR_SOLVE_UNILATERAL_DOC,
                                  &solve_unilateral_method, kArgs>(),
                          });

#undef ROR_SOLVE_DOC
#undef ROR_SOLVE_ELIMINATE_DOC
#undef ROR_SOLVE_UNILATERAL_DOC

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
