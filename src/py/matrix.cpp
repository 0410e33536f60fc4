// The Python class Matrix (class 14): an ordered list of shared block
// handles with, once finalized, its assembled storage and its solver
// cache. The object holds its Matrix directly: finalize, add_sub and
// add_subs take it exclusively, every other method shares it. Block views
// (`m[i]`, `unit()`) share the handles held in the list.
//
// The number slots are in matrix_operators.cpp, `solve` in ops/solve.cpp.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "containers/matrix.hpp"
#include "atoms/named_options.hpp"
#include "ops/matrix/lump.hpp"
#include "ops/matrix/products.hpp"
#include "py/dump_method.hpp"
#include "py/ops/submesh_arg.hpp"
#include "py/sequence.hpp"
#include "py/model_options.hpp"
#include "py/slots.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// One argument style shared by the constructor and every method registered below; changing it
// alters how all of them accept their arguments.
constexpr ArgStyle kArgs = ArgStyle::PrefixNamed;

using Self = Shared<Matrix>;

// Used twice, by the constructor slot and by the class definition, so both show the same text.
constexpr char kMatrixDoc[] =
    "Matrix()\n--\n\n"
    "A global matrix: an ordered list of blocks (`SubMatrix`), each coupling\n"
    "the degrees of freedom of a row support with those of a column support,\n"
    "plus, once finalized, its compressed-row storage.\n\n"
    "Build one by hand with `Matrix.block(...)`, fill the block through\n"
    "`m[0].add_entry(...)`, compose blocks with `|`, `+` and `-`, then call\n"
    "`finalize()` before `solve`, `dense` or `mul_dense`.";

// Takes the list by value so that each variable name can be moved out instead of copied. Order is
// kept: tuple k still describes global row or column k, which callers need to label the output of
// `dense` and `mul_dense`.
std::vector<std::tuple<NodeId, std::string>> dof_tuples(std::vector<Dof> dofs) {
  std::vector<std::tuple<NodeId, std::string>> out;
  out.reserve(dofs.size());
  for (auto& [n, v] : dofs) out.emplace_back(n, std::move(v));
  return out;
}

// Carries a core result over to Python: an error is passed on for conversion to an exception, a
// value is moved into a new object. `matrix_lump` and `matrix_unit` both return through it.
template <class T>
PyResult<New<T>> new_of(Result<T> r) {
  if (!r.ok()) return r.error();
  return make_new(std::move(r).value());
}

New<Matrix> matrix_new() { return make_new(Matrix()); }

// Arguments are taken in signature order; the supports are converted last,
// after the ordering and the symmetry have been checked.
PyResult<New<Matrix>> matrix_block(PyObject* /*cls*/, PyObject* row_support, PyObject* col_support,
                                   std::vector<std::string> dual_vars, std::vector<std::string> primal_vars,
                                   std::string ordering, Omit<std::string> symmetry) {
  const std::optional<DofOrdering> ord = parse_ordering(ordering);
  if (!ord)
    return value_error("unknown ordering '" + ordering + "'; expected 'nodes_then_vars' or 'vars_then_nodes'");
  // An omitted `symmetry` keeps this default; a given one is looked up below and refused if
  // unknown.
  Symmetry sym = Symmetry::none();
  if (symmetry) {
    auto i = parse_option(kBlockSymmetryOption, *symmetry);
    if (!i) return value_error(unknown_option_message(kBlockSymmetryOption, *symmetry));
    // `parse_option` yields the position of the name in `kBlockSymmetryOption`, and position 0 is
    // read as full, every other one as none. The order of that list is therefore part of the
    // contract: swapping its entries would swap the meaning of the argument without any error.
    sym = *i == 0 ? Symmetry::full() : Symmetry::none();
  }
  PyResult<SubMeshHandle> rs = submesh_handle(row_support);
  // A failed support conversion has already set the Python exception, so `Raised` just passes it
  // on. The failure of `SubMatrix::create` below is different: it is a core error still to be
  // converted, hence `block.error()`.
  if (!rs.ok()) return Raised{};
  PyResult<SubMeshHandle> cs = submesh_handle(col_support);
  if (!cs.ok()) return Raised{};
  auto block = SubMatrix::create(std::move(rs.value()), std::move(cs.value()), std::move(dual_vars),
                                 std::move(primal_vars), *ord, sym);
  if (!block.ok()) return block.error();
  Matrix m;
  // The block goes straight into the list because `m` is new and has no assembled storage or
  // solver cache to drop. On an existing matrix, append through `add_sub`, which drops both.
  m.subs.push_back(SubMatrixHandle::adopt(std::move(block).value()));
  return make_new(std::move(m));
}

PyResult<void> matrix_finalize(Exclusive<Matrix> self) { return self->finalize(); }

// Returns a plain double with no error path: a variable name the matrix does not know reads as
// 0.0, just like any other absent position.
double matrix_get(Self self, Shared<Node> row_node, std::string row_field, Shared<Node> col_node,
                  std::string col_field) {
  return self->get(row_node->id(), row_field, col_node->id(), col_field);
}

// The list is flat and row-major, so entry (i, j) sits at i * n_cols + j. In a matrix of 2 rows
// and 3 columns, row 1, column 2 is element 1 * 3 + 2 = 5.
PyResult<std::vector<double>> matrix_dense(Self self) { return self->dense(); }

PyResult<std::vector<double>> matrix_mul_dense(Self self, std::vector<double> x) { return mul_dense(*self, x); }

std::vector<EntryTuple> matrix_entries(Self self) { return self->iter_entries(); }

PyResult<std::vector<std::tuple<NodeId, std::string>>> matrix_row_dofs(Self self) {
  auto r = self->row_dofs();
  if (!r.ok()) return r.error();
  return dof_tuples(std::move(r).value());
}

PyResult<std::vector<std::tuple<NodeId, std::string>>> matrix_col_dofs(Self self) {
  auto r = self->col_dofs();
  if (!r.ok()) return r.error();
  return dof_tuples(std::move(r).value());
}

// `dof_key_orders` yields a pair, the row order first and the column order second, and the count
// is the size of the first. It can fail, so the result is a `PyResult`, unlike `matrix_len`, which
// counts blocks and not rows.
PyResult<std::size_t> matrix_n_rows(Self self) {
  auto r = self->dof_key_orders();
  if (!r.ok()) return r.error();
  return r->first->size();
}

// Reads the second order of the pair; for a rectangular matrix the two sizes differ.
PyResult<std::size_t> matrix_n_cols(Self self) {
  auto r = self->dof_key_orders();
  if (!r.ok()) return r.error();
  return r->second->size();
}

std::size_t matrix_entry_count(Self self) { return self->entry_count(); }

std::vector<std::string> matrix_field_names(Self self) { return self->field_names(); }

std::size_t matrix_memory_bytes(Self self) { return self->memory_bytes(); }

std::vector<std::string> matrix_physics(Self self) {
  std::vector<std::string> out;
  for (Physics p : self->physics()) out.emplace_back(physics_name(p));
  return out;
}

New<Matrix> matrix_filter(Self self, PhysicsArg physics) { return make_new(self->filter(physics.value)); }

// Exposed as a read-only attribute through `kGetSet`, not as a method, so it is absent from
// `kMethods`.
bool matrix_symmetric(Self self) { return self->symmetric(); }

PyResult<New<Matrix>> matrix_lump(Self self) { return new_of(lump(*self)); }

// The result shares the block held in the list, so entries added through it land in this matrix.
PyResult<New<SubMatrixHandle>> matrix_unit(Self self) { return new_of(self->unit()); }

PyResult<void> matrix_add_sub(Exclusive<Matrix> self, Shared<SubMatrixHandle> sub) { return self->add_sub(*sub); }

// The receiver is taken exclusively before `other` is borrowed, as in field_aggregate.cpp, so
// `m.add_subs(m)` is a borrow conflict and the list is never extended while it is being walked.
PyResult<void> matrix_add_subs(Exclusive<Matrix> self, Shared<Matrix> other) { return self->add_subs(*other); }

PyResult<void> matrix_dump(Self self, DumpPrecision precision, Count<std::size_t> max_rows, Count<std::size_t> max_cols) {
  auto o = dump_options(precision, max_rows, max_cols);
  // Checked first, so a bad option raises before the dense grid is rendered.
  if (!o.ok()) return Raised{};
  const std::string text = self->dump(o.value());
  return print_dump(text);
}

std::size_t matrix_len(Self self) { return self->size(); }

// `shown` is the index as the caller passed it and serves only the message; `i` is the resolved
// position. Only a missing `i` is tested here, so a caller must turn an index out of range into
// nullopt beforehand. With 3 blocks, `m[-4]` reports "Matrix index -4 out of range (len=3)".
PyResult<New<SubMatrixHandle>> block_at(const Matrix& m, std::int64_t shown, std::optional<std::size_t> i) {
  if (!i)
    return index_error("Matrix index " + std::to_string(shown) + " out of range (len=" + std::to_string(m.size()) +
                       ")");
  // A new Python object around the shared handle, not a copy of the block: this is why
  // `m[0].add_entry(...)` fills the matrix itself.
  return make_new(m.subs[*i]);
}

// m[i]: a SubMatrix view for an integer, a new Matrix for a slice.
PyResult<Owned> matrix_subscript(Self self, PyObject* key) {
  const std::size_t n = self->size();
  if (PySlice_Check(key)) return slice_of(*self, key);
  std::int64_t idx;
  // The failed conversion may leave its own exception set; it is cleared so that the caller sees
  // one uniform TypeError naming the accepted kinds of index.
  if (!to_i64(key, idx)) {
    PyErr_Clear();
    return type_error("Matrix indices must be integers or slices");
  }
  // The index as passed and the adjusted one travel together: with 3 blocks, `m[-1]` resolves to
  // position 2, while an error would still show -1.
  auto sub = block_at(*self, idx, adjust_index(idx, n));
  if (!sub.ok()) return Raised{};
  // The integer branch yields a SubMatrix and the slice branch a Matrix, so both are handed back
  // as a plain owned object. `to_py` gives a new reference, which `Ref::steal` takes over; null
  // means that an exception is set.
  Ref out = Ref::steal(to_py(std::move(sub.value())));
  if (!out) return Raised{};
  return Owned{std::move(out)};
}

// Iteration: the interpreter has already added the length to a negative
// index, so one still negative is out of range.
PyResult<New<SubMatrixHandle>> matrix_item(Self self, Py_ssize_t i) {
  // The upper bound is tested here because `block_at` checks only for a missing position. The
  // resulting IndexError also ends a loop over the sequence protocol: with 3 blocks, positions 0,
  // 1 and 2 succeed and position 3 stops it.
  return block_at(*self, i, i < 0 || static_cast<std::size_t>(i) >= self->size()
                                ? std::nullopt
                                : std::optional<std::size_t>(static_cast<std::size_t>(i)));
}

std::string matrix_str(Self self) { return self->display(); }

std::string matrix_repr(Self self) { return self->debug(false); }

// CPython keeps pointers into this table, so it must live as long as the class. The null setter
// makes `symmetric` read-only, and the all-null row marks the end.
PyGetSetDef kGetSet[] = {
    {"symmetric", &slot_getter<&matrix_symmetric>, nullptr,
     "Whether the blocks declare the matrix symmetric: no block declares\n"
     "`none`, and every constraint block has its transposed partner. The\n"
     "values are not inspected.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Both protocols are filled in. `m[key]` goes to the mapping slot, which receives the key
// untouched and can therefore handle slices and show a negative index as written; iteration goes
// through `Py_sq_item` with a plain integer. The closing zero entry ends the table.
PyType_Slot kSlots[] = {
    ctor<kMatrixDoc, &matrix_new, kArgs>(),
    {Py_tp_str, reinterpret_cast<void*>(&slot_unary<&matrix_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&slot_unary<&matrix_repr>)},
    {Py_tp_getset, kGetSet},
    {Py_sq_length, reinterpret_cast<void*>(&slot_len<&matrix_len>)},
    {Py_sq_item, reinterpret_cast<void*>(&slot_item<&matrix_item>)},
    {Py_mp_length, reinterpret_cast<void*>(&slot_len<&matrix_len>)},
    {Py_mp_subscript, reinterpret_cast<void*>(&slot_subscript<&matrix_subscript>)},
    {0, nullptr},
};

// The methods are not listed here: `kMethods` attaches them by the class name, so the two strings
// must stay equal.
ClassRecord kClass(class_def<Matrix>(14, "Matrix", kMatrixDoc, kSlots));

// `block` alone is wrapped in `class_method`: it is called on the class, before any matrix exists,
// and receives the class as its first argument. `matrix_block` does not read that argument and
// builds a plain `Matrix`.
MethodRecord kMethods(
    "Matrix",
    {
        class_method(def<"block($cls, row_support, col_support, dual_vars, primal_vars, ordering=\"nodes_then_vars\", "
                         "symmetry=...)\n--\n\n"
                         "A one-block matrix with an empty block between two supports (a\n"
                         "`SubMesh`, or a `Mesh` of exactly one submesh; each node listed once,\n"
                         "both on one `Coords`), which become sealed.\n\n"
                         "Rows are (row node, dual variable), columns (column node, primal\n"
                         "variable), numbered node by node (`\"nodes_then_vars\"`) or variable by\n"
                         "variable (`\"vars_then_nodes\"`). `symmetry` is `\"full\"` for a square\n"
                         "block whose local row k faces local column k, or `\"none\"` (the\n"
                         "default when omitted).",
                         &matrix_block, kArgs>()),
        def<"finalize($self)\n--\n\n"
            "Build the compressed-row storage from the literal blocks: number the\n"
            "degrees of freedom, sum repeated positions. Does nothing when the\n"
            "storage is present and no block changed since it was built; entries\n"
            "added to a block since are taken in (and a cached factorisation is\n"
            "dropped).",
            &matrix_finalize, kArgs>(),
        def<"get($self, row_node, row_field, col_node, col_field)\n--\n\n"
            "The value at one position: from the stored matrix when finalized, the\n"
            "sum over the blocks otherwise; 0.0 for a position the matrix lacks.",
            &matrix_get, kArgs>(),
        def<"dense($self)\n--\n\n"
            "Row-major dense copy of the finalized matrix, computed blocks included, as\n"
            "one flat list of `n_rows() × n_cols()` floats: in numpy,\n"
            "`numpy.array(m.dense()).reshape(m.n_rows(), m.n_cols())`, its rows and\n"
            "columns the unknowns `row_dofs()` and `col_dofs()` list.",
            &matrix_dense, kArgs>(),
        def<"mul_dense($self, x)\n--\n\n`A·x` for a list `x` of `n_cols()` floats (finalized matrix).",
            &matrix_mul_dense, kArgs>(),
        def<"entries($self)\n--\n\n"
            "Every entry added to a literal block (`block`, `add_entry`) as\n"
            "`(row_node, row_field, col_node, col_field, value)`, blocks in order,\n"
            "value times the block's factor. Blocks that `stiffness`, `mass`,\n"
            "`geometric` and `tangent` compute list nothing; read an assembled\n"
            "matrix through `dense()` with `row_dofs()` and `col_dofs()`, or\n"
            "`mul_dense(x)`.",
            &matrix_entries, kArgs>(),
        def<"row_dofs($self)\n--\n\n`(node_id, field)` of each global row, in row order.", &matrix_row_dofs,
            kArgs>(),
        def<"col_dofs($self)\n--\n\n`(node_id, field)` of each global column, in column order.", &matrix_col_dofs,
            kArgs>(),
        def<"n_rows($self)\n--\n\nNumber of global rows.", &matrix_n_rows, kArgs>(),
        def<"n_cols($self)\n--\n\nNumber of global columns.", &matrix_n_cols, kArgs>(),
        def<"entry_count($self)\n--\n\nNumber of entries added to the literal blocks (repeated positions\n"
            "counted); the blocks `stiffness` and `mass` compute count none (see `entries`).",
            &matrix_entry_count, kArgs>(),
        def<"field_names($self)\n--\n\nThe variables of the blocks, in order of first appearance.",
            &matrix_field_names, kArgs>(),
        def<"memory_bytes($self)\n--\n\n"
            "Heap estimate: 24 bytes per block entry, plus 8 per element of the\n"
            "stored arrays when finalized.",
            &matrix_memory_bytes, kArgs>(),
        def<"physics($self)\n--\n\nThe blocks' physics tags, in order of first appearance.", &matrix_physics,
            kArgs>(),
        def<"filter($self, physics)\n--\n\nA new matrix of the blocks tagged with `physics` (shared).",
            &matrix_filter, kArgs>(),
        def<"lump($self)\n--\n\n"
            "The diagonal matrix of the row sums of this finalized square matrix\n"
            "(same degrees of freedom). The total of all values is unchanged.\n"
            "Suits elements whose shape functions integrate to a positive value at\n"
            "every node: the linear ones, SEG3, QUA9 and HEX27; a row sum that is\n"
            "zero or negative where the diagonal is positive (the corners of TRI6,\n"
            "TET10, QUA8, HEX20, PENTA15) is refused, naming the node, the variable\n"
            "and the element type.",
            &matrix_lump, kArgs>(),
        def<"unit($self)\n--\n\n"
            "The sole block of a one-block matrix, as a view sharing it; an error\n"
            "for any other number of blocks.",
            &matrix_unit, kArgs>(),
        def<"add_sub($self, sub)\n--\n\n"
            "Append a block in place (shared, not copied). The stored matrix and any\n"
            "cached factorisation are dropped: finalize again before solving.",
            &matrix_add_sub, kArgs>(),
        def<"add_subs($self, other)\n--\n\n"
            "Append every block of `other` in place and in order (shared, no\n"
            "deduplication, unlike `|`). The stored matrix and cache are dropped.",
            &matrix_add_subs, kArgs>(),
        def<"dump($self, precision=3, max_rows=20, max_cols=12)\n--\n\n"
            "Print the full content to stdout: the dense grid of the matrix, rows\n"
            "and columns labelled `(node,field)`. Returns nothing.",
            &matrix_dump, kArgs>(),
    });

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
