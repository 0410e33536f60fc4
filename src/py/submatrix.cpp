// The Python class SubMatrix (class 13): a view of one matrix block. The
// object holds a shared handle to the block; views taken from the same
// position of a matrix share the block, so entries added through one show
// in every matrix that lists it. The class has no constructor: views come
// from indexing a Matrix, from Matrix.unit() and from the arithmetic of
// blocks (which makes new blocks).
//
// Every method holds the block's lock only for the core call (add_entry
// the exclusive one) and converts its result after releasing it. The
// number slots are in matrix_operators.cpp.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "containers/matrix.hpp"
#include "py/dump_method.hpp"
#include "py/slots.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// Passed to each def below, so argument errors read the same across the class; a new method that
// leaves it out gets the default style of def instead.
constexpr ArgStyle kArgs = ArgStyle::PrefixNamed;

using Self = Shared<SubMatrixHandle>;

constexpr char kSubMatrixDoc[] =
    "One block of a `Matrix`: the coupling between the degrees of freedom of\n"
    "a row support and those of a column support, with its dual (row) and\n"
    "primal (column) variables, its entries, declared symmetry, physics tags\n"
    "and scale factor.\n\n"
    "A view obtained by indexing a matrix (`m[i]`) or with `m.unit()`; it\n"
    "shares the block with the matrix, so `add_entry` fills the matrix's\n"
    "block. Not constructed directly.";

// Takes the vector by value so the field names can be moved out of it without touching the block.
// Order is kept: tuple k describes local row or column k. Callers run it inside the expression
// that holds the read lock, so only plain C++ data is built here.
std::vector<std::tuple<NodeId, std::string>> dof_tuples(std::vector<Dof> dofs) {
  std::vector<std::tuple<NodeId, std::string>> out;
  out.reserve(dofs.size());
  // The non-const reference is what lets std::move take the string; binding by const reference
  // would still compile but copy each name.
  for (auto& [n, v] : dofs) out.emplace_back(n, std::move(v));
  return out;
}

PyResult<void> sub_add_entry(Self self, Shared<Node> row_node, std::string row_field, Shared<Node> col_node,
                             std::string col_field, double value) {
  // Both ids are read before the block is locked, so the exclusive lock covers the insertion
  // alone.
  const NodeId rn = row_node->id(), cn = col_node->id();
  // The write guard is a temporary that dies at the semicolon. Keeping the Status in a local
  // therefore releases the exclusive lock before the return turns it into a PyResult; folding the
  // two lines into one would hold the lock through that conversion.
  Status s = (*self).write()->add_entry(rn, row_field, cn, col_field, value);
  return s;
}

// Returns a plain double, so an unaddressed node or field cannot be told apart from a stored zero.
// With entries 2.0 and 3.0 at one position and a factor of 0.5, the result is 2.5.
double sub_get(Self self, Shared<Node> row_node, std::string row_field, Shared<Node> col_node,
               std::string col_field) {
  return (*self).read()->get(row_node->id(), row_field, col_node->id(), col_field);
}

// The value at row i and column j sits at index i * n_cols + j: in a 2 × 3 block, (1, 2) is
// element 5. The list is a copy, so changing it leaves the block as it was.
std::vector<double> sub_dense(Self self) { return (*self).read()->dense(); }

// The length of x is not checked here: the list goes to the core as given, and PyResult leaves
// room for an error coming back.
PyResult<std::vector<double>> sub_mul_dense(Self self, std::vector<double> x) {
  return (*self).read()->mul_dense(x);
}

// Repeated positions stay separate, unlike in sub_get: 2.0 and 3.0 added at one position with a
// factor of 0.5 are listed as 1.0 and 1.5.
std::vector<EntryTuple> sub_entries(Self self) { return (*self).read()->iter_entries(); }

std::vector<std::tuple<NodeId, std::string>> sub_row_dofs(Self self) {
  return dof_tuples((*self).read()->row_dofs());
}

std::vector<std::tuple<NodeId, std::string>> sub_col_dofs(Self self) {
  return dof_tuples((*self).read()->col_dofs());
}

// The size follows from the supports and variables, not from the entries: 4 nodes with 2 dual
// variables give 8 rows even while nothing has been added.
std::size_t sub_n_rows(Self self) { return (*self).read()->n_rows(); }
std::size_t sub_n_cols(Self self) { return (*self).read()->n_cols(); }
std::size_t sub_entry_count(Self self) { return (*self).read()->entry_count(); }
std::size_t sub_memory_bytes(Self self) { return (*self).read()->memory_bytes(); }

std::vector<std::string> sub_physics(Self self) {
  std::vector<std::string> out;
  for (Physics p : (*self).read()->physics()) out.emplace_back(physics_name(p));
  return out;
}

// A name that is both dual and primal is listed once, so duals a, b with primals b, c give a, b,
// c.
std::vector<std::string> sub_field_names(Self self) { return (*self).read()->field_names(); }

double sub_factor(Self self) { return (*self).read()->factor(); }

// True for the full declaration alone; every other kind of symmetry answers False, not just the
// absence of one.
bool sub_is_symmetric(Self self) { return (*self).read()->symmetry().is_full(); }

// The options are checked before any lock is taken; on failure the Python exception is already
// set, so Raised only passes it on. The text is built in full under the shared lock and printed
// after its release, so slow output cannot hold up a writer.
PyResult<void> sub_dump(Self self, DumpPrecision precision, Count<std::size_t> max_rows, Count<std::size_t> max_cols) {
  auto o = dump_options(precision, max_rows, max_cols);
  if (!o.ok()) return Raised{};
  const std::string text = (*self).read()->dump(o.value());
  return print_dump(text);
}

// Counts stored entries, not rows, so len() agrees with entry_count() and grows by one even when a
// position repeats.
std::size_t sub_len(Self self) { return (*self).read()->entry_count(); }

std::string sub_str(Self self) { return (*self).read()->display(); }

std::string sub_repr(Self self) { return (*self).read()->debug(false); }

// The null setters make both attributes read-only from Python. The type keeps a pointer to this
// table rather than a copy, so it needs static storage, and the all-null row marks its end.
PyGetSetDef kGetSet[] = {
    {"factor", &slot_getter<&sub_factor>, nullptr,
     "The scale factor applied to every value the block gives out (1.0 for a\n"
     "block built by hand).",
     nullptr},
    {"is_symmetric", &slot_getter<&sub_is_symmetric>, nullptr,
     "Whether the block declares itself symmetric on its own (`symmetry=\"full\"`).\n"
     "Each half of a constraint's `C`/`Cᵀ` pair answers `False`.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The zero slot ends the list. Among the sequence slots only the length is set, so this table
// gives a block a len() but no indexing.
PyType_Slot kSlots[] = {
    {Py_tp_str, reinterpret_cast<void*>(&slot_unary<&sub_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&slot_unary<&sub_repr>)},
    {Py_tp_getset, kGetSet},
    {Py_sq_length, reinterpret_cast<void*>(&slot_len<&sub_len>)},
    {0, nullptr},
};

ClassRecord kClass(class_def<SubMatrixHandle>(13, "SubMatrix", kSubMatrixDoc, kSlots));

// The records are tied to the class by its name, which has to match the one given to kClass. In
// each text, the part before the "--" line is the signature Python shows, so its names and order
// must stay in step with the parameters of the C++ function after self.
MethodRecord kMethods(
    "SubMatrix",
    {
        def<"add_entry($self, row_node, row_field, col_node, col_field, value)\n--\n\n"
            "Append one entry at (row_node, row_field) × (col_node, col_field).\n\n"
            "Entries are never merged on insertion: adding twice at one position\n"
            "stores two entries, and every reading sums them. The value is stored\n"
            "as given; the block's factor applies when values are read.",
            &sub_add_entry, kArgs>(),
        def<"get($self, row_node, row_field, col_node, col_field)\n--\n\n"
            "The sum of the entries at that position times the factor; 0.0 for a\n"
            "node or a field the block does not address.",
            &sub_get, kArgs>(),
        def<"dense($self)\n--\n\n"
            "Row-major dense copy (`n_rows() × n_cols()` floats, one flat list), factor\n"
            "applied, of the entries added by `add_entry`. A block that `stiffness`,\n"
            "`mass`, `geometric` or `tangent` computes holds no entries and reads as\n"
            "zeros: read the assembled matrix through `Matrix.dense()`.",
            &sub_dense, kArgs>(),
        def<"mul_dense($self, x)\n--\n\n`A·x` for a list `x` of `n_cols()` floats.", &sub_mul_dense, kArgs>(),
        def<"entries($self)\n--\n\n"
            "Every entry added by `add_entry`, as `(row_node, row_field, col_node,\n"
            "col_field, value)`, in insertion order, value times the factor. A block\n"
            "that `stiffness`, `mass`, `geometric` or `tangent` computes lists nothing:\n"
            "read the assembled matrix through `Matrix.dense()`.",
            &sub_entries, kArgs>(),
        def<"row_dofs($self)\n--\n\n`(node_id, field)` of each local row, in local order.", &sub_row_dofs, kArgs>(),
        def<"col_dofs($self)\n--\n\n`(node_id, field)` of each local column, in local order.", &sub_col_dofs,
            kArgs>(),
        def<"n_rows($self)\n--\n\nNumber of rows (support nodes × dual variables).", &sub_n_rows, kArgs>(),
        def<"n_cols($self)\n--\n\nNumber of columns (support nodes × primal variables).", &sub_n_cols, kArgs>(),
        def<"entry_count($self)\n--\n\n"
            "Number of entries added by `add_entry` (repeated positions counted); 0 for\n"
            "a block that `stiffness`, `mass`, `geometric` or `tangent` computes.",
            &sub_entry_count, kArgs>(),
        def<"memory_bytes($self)\n--\n\nHeap estimate of the entries: 24 bytes each.", &sub_memory_bytes, kArgs>(),
        def<"physics($self)\n--\n\nThe block's physics tags, by name.", &sub_physics, kArgs>(),
        def<"field_names($self)\n--\n\nThe dual variables, then each primal variable not already listed.",
            &sub_field_names, kArgs>(),
        def<"dump($self, precision=3, max_rows=20, max_cols=12)\n--\n\n"
            "Print the full content to stdout: the declarations and the dense grid\n"
            "of a literal block (labelled `(node,field)`), or the recipe of a\n"
            "computed one. Returns nothing.",
            &sub_dump, kArgs>(),
    });

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
