// to_arrays(groups, ...): the flat-array export from Python. The arguments
// are converted and held for the call, the export runs with the
// interpreter lock released (it reads the meshes and fields under their
// own shared locks), and its vectors move into `Array` objects without a
// copy.
#include <algorithm>

#include "core/format.hpp"
#include "ops/export/arrays.hpp"
#include "py/arrays.hpp"
#include "py/bind.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

namespace ex = ops::exports;

// A dict argument (or a subclass), held for the call.
struct Dict {
  // Owning the reference keeps the dict alive through the walk over its entries, whatever the
  // caller does with its own.
  Ref obj;
};

}  // namespace ROR_UNITY_ID
}  // namespace

// An explicit specialisation has to sit in the namespace of its primary template, which is why the
// unnamed namespace is closed here and opened again below. It must also come before the `def` that
// first needs the conversion.
template <>
struct Conv<ROR_UNITY_ID::Dict> {
  static bool from(PyObject* o, std::optional<ROR_UNITY_ID::Dict>& out) {
    if (!PyDict_Check(o)) {
      not_instance(o, "dict");
      return false;
    }
    // `borrow` rather than `steal`: the argument still belongs to the caller, and stealing it
    // would drop a reference this code never owned.
    out = ROR_UNITY_ID::Dict{Ref::borrow(o)};
    return true;
  }
};

namespace {
namespace ROR_UNITY_ID {

// Appends `o` (stolen) to a list; false with the exception set.
bool append(PyObject* list, PyObject* o) {
  // Taking ownership first releases `o` on both outcomes, since PyList_Append adds a reference of
  // its own. A null `o`, as from a failed PyTuple_Pack, gives false and leaves the exception
  // already set, so calls can be nested without a test in between.
  Ref r = Ref::steal(o);
  return r && PyList_Append(list, r.get()) == 0;
}

Ref names_list(const std::vector<std::string>& names) { return Ref::steal(to_py(names)); }

// Empties the rule: its vectors are moved into the arrays, so each rule can be packed only once.
// On failure it returns an empty Ref, which `append` recognises as null once released.
Ref rule_tuple(ex::ExportedRule& r) {
  Ref t = Ref::steal(to_py(name(r.element_type)));
  Ref a = Ref::steal(new_array(std::move(r.ref_nodes)));
  Ref b = Ref::steal(new_array(std::move(r.xi)));
  Ref c = Ref::steal(new_array(std::move(r.weights)));
  if (!t || !a || !b || !c) return {};
  return Ref::steal(PyTuple_Pack(4, t.get(), a.get(), b.get(), c.get()));
}

// Consumes `e`, moving its vectors out as it goes, and creates Python objects throughout, so it
// must run with the interpreter lock held. `gauss` has to be the value the export was run with, as
// it decides how the layout entry is written.
PyResult<Owned> result_dict(ex::Exported& e, bool gauss) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return Raised{};
  // PyDict_SetItemString does not steal, so `value` gives up its own reference when the lambda
  // ends. An empty Ref stops before the dict is touched, keeping the exception raised by whatever
  // failed to build it.
  auto set = [&](const char* key, Ref value) { return value && PyDict_SetItemString(dict.get(), key, value.get()) == 0; };
  // Kept in a named Ref because every node field tuple below refers to this same array object;
  // after the move, `e.node_tags` can no longer supply it.
  Ref node_tags = Ref::steal(new_array(std::move(e.node_tags)));
  if (!set("node_tags", node_tags)) return Raised{};
  if (!set("node_coords", Ref::steal(new_array(std::move(e.node_coords))))) return Raised{};
  if (!set("dim", Ref::steal(to_py(e.dim)))) return Raised{};

  Ref blocks = Ref::steal(PyList_New(0));
  if (!blocks) return Raised{};
  for (ex::ExportedBlock& b : e.blocks) {
    Ref t = Ref::steal(to_py(name(b.element_type)));
    Ref conn = Ref::steal(new_array(std::move(b.node_tags)));
    Ref tags = Ref::steal(new_array(std::move(b.cell_tags)));
    Ref groups = names_list(b.groups);
    if (!t || !conn || !tags || !groups) return Raised{};
    // PyTuple_Pack takes its own references to the four items, so the local Refs can go at the end
    // of each turn; the new tuple itself is handed over to `append`.
    if (!append(blocks.get(), PyTuple_Pack(4, t.get(), conn.get(), tags.get(), groups.get()))) return Raised{};
  }
  if (!set("blocks", blocks)) return Raised{};

  Ref node_fields = Ref::steal(PyList_New(0));
  if (!node_fields) return Raised{};
  for (ex::ExportedNodeField& f : e.node_fields) {
    Ref names = names_list(f.components);
    Ref values = Ref::steal(new_array(std::move(f.values)));
    if (!names || !values) return Raised{};
    if (!append(node_fields.get(), PyTuple_Pack(3, names.get(), node_tags.get(), values.get()))) return Raised{};
  }
  if (!set("node_fields", node_fields)) return Raised{};

  Ref cell_fields = Ref::steal(PyList_New(0));
  if (!cell_fields) return Raised{};
  for (ex::ExportedCellField& f : e.cell_fields) {
    Ref names = names_list(f.components);
    Ref tags = Ref::steal(new_array(std::move(f.cell_tags)));
    Ref values = Ref::steal(new_array(std::move(f.values)));
    if (!names || !tags || !values) return Raised{};
    // Either a list with one tuple per rule or the plain string "cell". A field with two rules
    // gives a two-entry list under `gauss`, and the word "cell" otherwise.
    Ref layout;
    if (gauss) {
      layout = Ref::steal(PyList_New(0));
      if (!layout) return Raised{};
      for (ex::ExportedRule& r : f.rules)
        if (!append(layout.get(), rule_tuple(r).release())) return Raised{};
    } else {
      layout = Ref::steal(to_py("cell"));
      if (!layout) return Raised{};
    }
    if (!append(cell_fields.get(), PyTuple_Pack(4, names.get(), tags.get(), values.get(), layout.get())))
      return Raised{};
  }
  if (!set("cell_fields", cell_fields)) return Raised{};
  return Owned{std::move(dict)};
}

PyResult<Owned> to_arrays_impl(Dict groups, Omit<std::vector<Shared<NodeField>>> node_fields,
                               Omit<std::vector<Shared<ElementField>>> element_fields, bool gauss, std::string order,
                               OpenCount<0> first_tag) {
  // The order name is checked first, so a wrong one is refused before any group is converted.
  auto o = parse_order(order);
  if (!o.ok()) return Raised{};

  // The groups in the dict's order; every mesh is held for the call.
  std::vector<Shared<Mesh>> held;
  std::vector<std::pair<std::string, Mesh>> list;
  // PyDict_Next needs the position to start at 0 and hands out borrowed references. It reads the
  // dict's own storage, so an iterator or `items` overridden in a subclass is not consulted.
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(groups.obj.get(), &pos, &key, &value)) {
    std::optional<std::string> k;
    if (!Conv<std::string>::from(key, k)) return Raised{};
    std::optional<Shared<Mesh>> m;
    if (!Conv<Shared<Mesh>>::from(value, m)) return Raised{};
    // The mesh is copied into the list before its holder is moved into `held`; the other way
    // round, `**m` would read a moved-from holder.
    list.emplace_back(std::move(*k), **m);
    held.push_back(std::move(*m));
  }

  std::vector<NodeField> nfs;
  if (node_fields)
    for (const auto& f : *node_fields) nfs.push_back(*f);
  std::vector<ElementField> efs;
  if (element_fields)
    for (const auto& f : *element_fields) efs.push_back(*f);
  // Each entry points at an element of `efs`, so `efs` must be complete before this loop and must
  // not grow until the export is done: a reallocation would leave the pointers dangling.
  std::vector<ex::ElementFieldOut> outs;
  for (const ElementField& f : efs) outs.push_back({&f, gauss ? ex::ElementLayout::Gauss : ex::ElementLayout::Cell});

  // Declared outside the unlocked region, because the macros below open and close a C scope and
  // the result is read after it.
  std::optional<Result<ex::Exported>> r;
  // Nothing may leave this region by return or exception, or the thread would go on without the
  // interpreter lock. Hence the catch-all, which only empties `r`; the Python error is raised
  // after the lock is back.
  Py_BEGIN_ALLOW_THREADS
  try {
    r.emplace(ex::to_arrays(list, nfs, outs, o.value(), static_cast<std::int64_t>(first_tag.value)));
  } catch (...) {
    r.reset();
  }
  Py_END_ALLOW_THREADS
  if (!r) return runtime_error("to_arrays: the export failed (internal error)");
  if (!r->ok()) return r->error();
  // Every node and cell tag, first_tag + i, must be a signed 64-bit
  // integer: a first tag that leaves no room for them is refused, as a
  // count out of its range is (the export wraps harmlessly meanwhile).
  std::uint64_t tags = r->value().node_tags.size(), cells = 0;
  for (const ex::ExportedBlock& b : r->value().blocks) cells += b.cell_tags.size();
  // Nodes and cells are numbered separately from the same first tag, so the longer numbering sets
  // the limit, not the sum. The 1 keeps the first tag itself in range when the export is empty.
  tags = std::max<std::uint64_t>({tags, cells, 1});
  // With 10 nodes and 4 cells, `tags` is 10 and `last` is 2^63 - 10; starting there, the tenth tag
  // is 2^63 - 1, the largest signed 64-bit integer.
  const std::uint64_t last = (std::uint64_t{1} << 63) - tags;
  if (first_tag.value > last) {
    const std::string room = tags == 1 ? std::string("its tag") : fmt::format("the {} tags from it", tags);
    return overflow_error(fmt::format("to_arrays: first_tag must be at most {} ({} must stay below 2^63), got {}",
                                      last, room, first_tag.shown()));
  }
  return result_dict(r->value(), gauss);
}

// The two keywords shown as `...` are the Omit parameters, which the implementation tests before
// reading. The defaults for `gauss`, `order` and `first_tag` are written only in this text, whose
// parameter order is that of to_arrays_impl.
FunctionRecord kToArrays(
    88, def<"to_arrays(groups, *, node_fields=..., element_fields=..., gauss=False, order=\"rororide\", "
            "first_tag=1)\n--\n\n"
            "Lay groups of meshes and their fields out as flat arrays: a dict with the keys\n"
            "\"node_tags\", \"node_coords\", \"dim\", \"blocks\", \"node_fields\" and\n"
            "\"cell_fields\", the form that other meshing and post-processing tools\n"
            "exchange and that `from_arrays` reads back.\n\n"
            "`groups` is a dict from group name to `Mesh`, all on one `Coords`. Nodes are\n"
            "numbered by first use and tagged from `first_tag` (at least 0, and every\n"
            "tag below 2^63); cells are written once\n"
            "each, in blocks of one element type and one combination of groups\n"
            "(element_type, node_tags, cell_tags, groups), their tags running on from\n"
            "`first_tag` across the blocks. `order` is the node numbering inside a cell:\n"
            "\"rororide\" (the same as VTK's; \"vtk\" is accepted too), \"gmsh\" or \"med\".\n\n"
            "A node field (`node_fields`, a sequence of `NodeField`) becomes (components,\n"
            "node_tags, values), one row per exported node, 0 where the field defines\n"
            "nothing; its `node_tags` is the very array under \"node_tags\". An element\n"
            "field (`element_fields`, a sequence of `ElementField`) becomes (components,\n"
            "cell_tags, values, layout): with `gauss` False the layout is \"cell\" and each\n"
            "row the plain mean of the cell's Gauss-point values; with `gauss` True one\n"
            "row per Gauss point, and the layout lists the rules (element_type,\n"
            "ref_nodes, xi, weights) of the types met.\n\n"
            "Numbers come as read-only `Array` objects (int64 tags, float64 values) that\n"
            "numpy wraps without a copy (`numpy.asarray`). The interpreter lock is\n"
            "released while the export runs.",
            &to_arrays_impl, ArgStyle::Note>());

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
