// The flat-array import and the Gauss-rule functions from Python:
// from_arrays, gauss_to_external and match_gauss.
//
// from_arrays parses the Python structure first (blocks, node fields, cell
// fields, each entry read by index with a context message), then reads
// every numeric array with `Borrowed` (in place when the buffer allows it)
// and hands views of them to the core import. The tag width of the whole
// call follows node_tags alone: an int64 buffer read in place makes every
// tag array signed, anything else unsigned.
#include "py/ops/exchange.hpp"

#include <optional>

#include "ops/mesh/io/arrays.hpp"
#include "ops/mesh/io/gauss_map.hpp"
#include "ops/mesh/io/gmsh.hpp"
#include "py/arrays.hpp"
#include "py/ops/mesh_frame.hpp"
#include "py/signals.hpp"

namespace ror::py {

// Shared by from_arrays and the gmsh readers. Takes the list by value so that each mesh can be
// moved into its Python object. A dict keeps insertion order, so the groups appear in the order of
// the vector; if a name came twice, the later mesh would replace the earlier one at the first
// one's place. A Raised return means that the Python exception is already set.
PyResult<Owned> groups_to_dict(std::vector<std::pair<std::string, Mesh>> groups) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return Raised{};
  for (auto& [name, mesh] : groups) {
    Ref key = Ref::steal(to_py(name));
    if (!key) return Raised{};
    Ref value = Ref::steal(wrap<Mesh>(std::move(mesh)));
    // The null test has to come first, because PyDict_SetItem must not be given a null value. It
    // takes its own references to key and value, so both Refs can release theirs at the end of the
    // iteration.
    if (!value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return Raised{};
  }
  return Owned{std::move(dict)};
}

// Indexes with a Python int through the general item protocol, so tuples, lists and other objects
// with `__getitem__` all work. The returned Ref owns the item, which therefore survives even if
// its container is dropped.
PyResult<Ref> nth(PyObject* o, Py_ssize_t k, std::string_view context) {
  Ref key = Ref::steal(PyLong_FromSsize_t(k));
  if (!key) return Raised{};
  Ref item = Ref::steal(PyObject_GetItem(o, key.get()));
  if (!item) {
    // Whatever the lookup raised is replaced by a ValueError that says where in the input the
    // entry is missing, such as "node field 2: expected (components, node_tags, values): missing
    // entry 1".
    PyErr_Clear();
    return value_error(std::string(context) + ": missing entry " + std::to_string(k));
  }
  return item;
}

namespace {
namespace ROR_UNITY_ID {

namespace core = ops::mesh::arrays;
using ops::mesh::NodeOrder;

// ---- the parsed structure ------------------------------------------------

struct BlockIn {
  ElementType type;
  // Held as an owned reference and not yet read as numbers: parsing only checks the structure, and
  // the array is converted later, once the tag type T is known.
  Ref conn;
  Ref cell_tags;  // null for a 3-entry block
  std::vector<std::string> groups;
};
// One node field as given, with its arrays still Python objects; `import` reads `tags` as T and
// `values` as double.
struct NodeFieldIn {
  std::vector<std::string> components;
  Ref tags, values;
};
// One Gauss rule of a cell field. All three arrays are real numbers, expressed in the external
// format's reference element.
struct RuleIn {
  ElementType type;
  Ref ref_nodes, xi, weights;
};
struct CellFieldIn {
  std::vector<std::string> components;
  Ref tags, values;
  // Empty for the "cell" layout. An engaged but empty vector is a different case, namely a layout
  // sequence that held no rule, and `import` keeps the two apart.
  std::optional<std::vector<RuleIn>> rules;
};
// The whole call after structural parsing. The position in each vector is the index used in error
// messages and in the index tables of `import`, so the order must stay that of the input.
struct Parsed {
  std::vector<BlockIn> blocks;
  std::vector<NodeFieldIn> node_fields;
  std::vector<CellFieldIn> cell_fields;
};

// Returns false with the exception set by the converter, leaving `out` as it was.
bool element_type_of(PyObject* o, ElementType& out) {
  std::optional<ElementTypeArg> t;
  if (!Conv<ElementTypeArg>::from(o, t)) return false;
  out = t->value;
  return true;
}

// Same contract as element_type_of: `out` is replaced only when the whole list of names converts.
bool names_of(PyObject* o, std::vector<std::string>& out) {
  std::optional<std::vector<std::string>> v;
  if (!Conv<std::vector<std::string>>::from(o, v)) return false;
  out = std::move(*v);
  return true;
}

// Reads item k of `o` into `out`; false with the exception set.
bool item(PyObject* o, Py_ssize_t k, const std::string& context, Ref& out) {
  // Turns nth's result into the bool convention of the parsers, so that several reads can be
  // chained with `||` and stop at the first failure.
  auto r = nth(o, k, context);
  if (!r.ok()) return false;
  out = std::move(r.value());
  return true;
}

// Walks `blocks` with the iterator protocol, so a generator is accepted as well as a list. The
// entries themselves need a length and indexing. Blocks parsed before a failure stay in `out`,
// which the caller then discards.
bool parse_blocks(PyObject* blocks, std::vector<BlockIn>& out) {
  Ref it = Ref::steal(PyObject_GetIter(blocks));
  if (!it) return false;
  for (std::size_t i = 0;; ++i) {
    Ref entry = Ref::steal(PyIter_Next(it.get()));
    // PyIter_Next returns null both at the end and on an error; only the pending exception tells
    // the two apart.
    if (!entry) {
      if (PyErr_Occurred()) return false;
      break;
    }
    const std::string ctx = "block " + std::to_string(i) + ": expected (element_type, node_tags, cell_tags, groups)";
    const Py_ssize_t len = PyObject_Length(entry.get());
    // A negative length means that the entry has no usable length and Python has already set the
    // exception, so it is passed on unchanged.
    if (len < 0) return false;
    if (len != 3 && len != 4) {
      value_error(ctx);
      return false;
    }
    BlockIn b{};
    Ref groups, type;
    // The place of the groups depends on the length: index 3 after the cell tags, or index 2 when
    // there are none. For ("TRI3", tags, ["steel"]), entry 2 is the group list and cell_tags stays
    // null, which `import` later turns into an empty span.
    if (len == 4) {
      if (!item(entry.get(), 2, ctx, b.cell_tags) || !item(entry.get(), 3, ctx, groups)) return false;
    } else if (!item(entry.get(), 2, ctx, groups)) {
      return false;
    }
    if (!item(entry.get(), 0, ctx, type) || !element_type_of(type.get(), b.type)) return false;
    if (!item(entry.get(), 1, ctx, b.conn)) return false;
    if (!names_of(groups.get(), b.groups)) return false;
    out.push_back(std::move(b));
  }
  return true;
}

// The outer list was already split into references by the argument conversion, so only the entries
// are read here. There is no length test: a field that is too short fails in `item` with the
// expected form in the message.
bool parse_node_fields(const std::vector<Ref>& fields, std::vector<NodeFieldIn>& out) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string ctx = "node field " + std::to_string(i) + ": expected (components, node_tags, values)";
    PyObject* f = fields[i].get();
    NodeFieldIn nf;
    Ref names;
    if (!item(f, 0, ctx, names) || !names_of(names.get(), nf.components)) return false;
    if (!item(f, 1, ctx, nf.tags) || !item(f, 2, ctx, nf.values)) return false;
    out.push_back(std::move(nf));
  }
  return true;
}

// `i` is the index of the cell field and serves only the message. Rules are appended in the order
// given, and that order is kept up to the core.
bool parse_rules(std::size_t i, PyObject* layout, std::vector<RuleIn>& out) {
  const std::string ctx =
      "cell field " + std::to_string(i) + ": expected Gauss rules (element_type, ref_nodes, xi, weights)";
  Ref it = Ref::steal(PyObject_GetIter(layout));
  if (!it) return false;
  for (;;) {
    Ref rule = Ref::steal(PyIter_Next(it.get()));
    // The only successful way out of the loop: no item and no pending exception means that the
    // sequence is finished. An empty sequence therefore succeeds with no rules.
    if (!rule) return !PyErr_Occurred();
    RuleIn r{};
    Ref type;
    if (!item(rule.get(), 0, ctx, type) || !element_type_of(type.get(), r.type)) return false;
    if (!item(rule.get(), 1, ctx, r.ref_nodes) || !item(rule.get(), 2, ctx, r.xi) ||
        !item(rule.get(), 3, ctx, r.weights))
      return false;
    out.push_back(std::move(r));
  }
}

// Reads the layout, entry 3, before the other entries, because it decides whether `rules` is
// engaged.
bool parse_cell_fields(const std::vector<Ref>& fields, std::vector<CellFieldIn>& out) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string ctx = "cell field " + std::to_string(i) + ": expected (components, cell_tags, values, layout)";
    PyObject* f = fields[i].get();
    CellFieldIn cf;
    Ref layout;
    if (!item(f, 3, ctx, layout)) return false;
    // A str must be recognised before trying to iterate, since Python strings are iterable too and
    // would be taken for a sequence of rules, one per character.
    if (PyUnicode_Check(layout.get())) {
      std::string_view text;
      if (!utf8(layout.get(), text)) return false;
      // Surrounding blanks and ASCII case are ignored, so " Cell " counts as "cell". `text` is
      // used only while `layout` still holds the string.
      if (!iequals_ascii(trim(text), "cell")) {
        value_error("cell field " + std::to_string(i) + ": layout '" + std::string(text) +
                    "' is neither 'cell' nor a list of Gauss rules");
        return false;
      }
    } else {
      // Engaged before parsing so that the field is marked as using Gauss rules even if the
      // sequence turns out to be empty.
      cf.rules.emplace();
      if (!parse_rules(i, layout.get(), *cf.rules)) return false;
    }
    Ref names;
    if (!item(f, 0, ctx, names) || !names_of(names.get(), cf.components)) return false;
    if (!item(f, 1, ctx, cf.tags) || !item(f, 2, ctx, cf.values)) return false;
    out.push_back(std::move(cf));
  }
  return true;
}

// ---- reading the arrays and calling the import ---------------------------

// Every array read for one call; views stay valid until it is dropped.
template <class T>
struct Arrays {
  // Holds every integer array of the call, node tags, connectivity and cell tags alike, which is
  // why they all share the one type T.
  std::vector<Borrowed<T>> tags;
  std::vector<Borrowed<double>> reals;

  // Reads o (named `what` in messages); returns its index in the list, or
  // -1 with the exception set.
  template <class U>
  static long read(std::vector<Borrowed<U>>& list, PyObject* o, const std::string& what) {
    // Filled first and appended only on success, so a failed read leaves the list unchanged.
    Borrowed<U> b;
    if (!Borrowed<U>::from(o, b, what)) return -1;
    list.push_back(std::move(b));
    // Callers keep an index and not a reference, because a later push_back may move the elements.
    // The first array gets index 0, so success must be tested with `< 0` and not as a truth value.
    return static_cast<long>(list.size()) - 1;
  }
};

// Works in four stages: read every array into `a`, remembering indices; build the core's records
// as views on them; run the core import; wrap its results for Python. The stages must not be
// mixed, since views are taken only once the lists in `a` have stopped growing, and `a` has to
// live until the core returns.
template <class T>
PyResult<Owned> import(const CoordsHandle& coords, PyObject* node_tags, PyObject* node_coords, const Parsed& in,
                       NodeOrder order) {
  Arrays<T> a;
  const long tags_i = Arrays<T>::read(a.tags, node_tags, "node_tags");
  if (tags_i < 0) return Raised{};
  const long coords_i = Arrays<T>::read(a.reals, node_coords, "node_coords");
  if (coords_i < 0) return Raised{};
  // -1 marks a block without cell tags. It cannot clash with a real index, and a failed read
  // returns from the function before the table is used.
  std::vector<long> conn_i, cell_tags_i(in.blocks.size(), -1);
  auto nth_name = [](const char* what, std::size_t k, const char* part) {
    return std::string(what) + " " + std::to_string(k) + " " + part;
  };
  for (std::size_t k = 0; k < in.blocks.size(); ++k) {
    conn_i.push_back(Arrays<T>::read(a.tags, in.blocks[k].conn.get(), nth_name("block", k, "node_tags")));
    if (conn_i.back() < 0) return Raised{};
  }
  // A pass of its own after the connectivity, so faults in any block's connectivity are reported
  // before faults in cell tags.
  for (std::size_t k = 0; k < in.blocks.size(); ++k)
    if (in.blocks[k].cell_tags) {
      cell_tags_i[k] = Arrays<T>::read(a.tags, in.blocks[k].cell_tags.get(), nth_name("block", k, "cell_tags"));
      if (cell_tags_i[k] < 0) return Raised{};
    }
  // Each pair is (index in `a.tags`, index in `a.reals`); the two numbers count in different lists
  // and must not be swapped.
  std::vector<std::pair<long, long>> nf_i, cf_i;
  for (std::size_t k = 0; k < in.node_fields.size(); ++k) {
    const NodeFieldIn& f = in.node_fields[k];
    const long t = Arrays<T>::read(a.tags, f.tags.get(), nth_name("node field", k, "node_tags"));
    if (t < 0) return Raised{};
    const long v = Arrays<T>::read(a.reals, f.values.get(), nth_name("node field", k, "values"));
    if (v < 0) return Raised{};
    nf_i.emplace_back(t, v);
  }
  for (std::size_t k = 0; k < in.cell_fields.size(); ++k) {
    const CellFieldIn& f = in.cell_fields[k];
    const long t = Arrays<T>::read(a.tags, f.tags.get(), nth_name("cell field", k, "cell_tags"));
    if (t < 0) return Raised{};
    const long v = Arrays<T>::read(a.reals, f.values.get(), nth_name("cell field", k, "values"));
    if (v < 0) return Raised{};
    cf_i.emplace_back(t, v);
  }
  // Sized by the number of cell fields and not by those with rules, so rule_i[f] always belongs to
  // field f; the entry of a "cell" field simply stays empty.
  std::vector<std::vector<std::array<long, 3>>> rule_i(in.cell_fields.size());
  for (std::size_t f = 0; f < in.cell_fields.size(); ++f) {
    if (!in.cell_fields[f].rules) continue;
    for (const RuleIn& r : *in.cell_fields[f].rules) {
      std::array<long, 3> idx{};
      // Plain borrowed pointers, valid because `in` keeps the references for the whole call. Their
      // order must match kParts, and fixes the meaning of the triple: 0 is ref_nodes, 1 is xi, 2
      // is weights.
      PyObject* objs[3] = {r.ref_nodes.get(), r.xi.get(), r.weights.get()};
      static constexpr const char* kParts[3] = {"ref_nodes", "xi", "weights"};
      for (int k = 0; k < 3; ++k)
        if ((idx[k] = Arrays<T>::read(a.reals, objs[k], nth_name("cell field", f, kParts[k]))) < 0) return Raised{};
      rule_i[f].push_back(idx);
    }
  }

  // Views of everything read, in the core's records.
  auto tags = [&](long i) { return a.tags[static_cast<std::size_t>(i)].span(); };
  // These spans point into the arrays kept by `a`, so nothing may be read into `a` from here on.
  auto reals = [&](long i) { return a.reals[static_cast<std::size_t>(i)].span(); };
  std::vector<core::CellBlock<T>> blocks;
  // A block given without cell tags and a block given an empty tag sequence both reach the core as
  // an empty span.
  for (std::size_t k = 0; k < in.blocks.size(); ++k)
    blocks.push_back(core::CellBlock<T>{in.blocks[k].type, tags(conn_i[k]),
                                        cell_tags_i[k] < 0 ? std::span<const T>() : tags(cell_tags_i[k]),
                                        in.blocks[k].groups});
  std::vector<core::NodeValues<T>> node_values;
  for (std::size_t f = 0; f < in.node_fields.size(); ++f)
    node_values.push_back({in.node_fields[f].components, tags(nf_i[f].first), reals(nf_i[f].second)});
  std::vector<core::CellValues<T>> cell_values;
  for (std::size_t f = 0; f < in.cell_fields.size(); ++f) {
    // Starts without rules, which is how the core is told that the layout is "cell"; the branch
    // below engages them only for a field that had a rule sequence.
    core::CellValues<T> cv{in.cell_fields[f].components, tags(cf_i[f].first), reals(cf_i[f].second), std::nullopt};
    if (in.cell_fields[f].rules) {
      cv.rules.emplace();
      const auto& rules = *in.cell_fields[f].rules;
      for (std::size_t r = 0; r < rules.size(); ++r)
        cv.rules->push_back(
            {rules[r].type, reals(rule_i[f][r][0]), reals(rule_i[f][r][1]), reals(rule_i[f][r][2])});
    }
    cell_values.push_back(std::move(cv));
  }

  // The first point at which `coords` is handed to the core. Errors in the structure or in the
  // conversion of an array have all returned earlier, so they leave it untouched.
  auto result = core::from_arrays<T>(coords, tags(tags_i), reals(coords_i), blocks, node_values, cell_values, order,
                                     "from_arrays", kPySignals);
  if (!result.ok()) return result.error();
  core::Imported& out = result.value();

  // Moves the meshes out of `result`, which `out` only refers to. From here on a failure comes
  // from building Python objects and not from the input.
  auto meshes = groups_to_dict(std::move(out.meshes));
  if (!meshes.ok()) return Raised{};
  // Converting an empty vector gives the empty Python list that the loops append to, so a call
  // without fields still returns two lists and not None.
  Ref nfs = Ref::steal(to_py(std::vector<New<NodeField>>()));
  Ref efs = Ref::steal(to_py(std::vector<New<ElementField>>()));
  if (!nfs || !efs) return Raised{};
  for (NodeField& f : out.node_fields) {
    Ref o = Ref::steal(wrap<NodeField>(std::move(f)));
    // PyList_Append takes its own reference, so `o` can release its one at the end of each
    // iteration.
    if (!o || PyList_Append(nfs.get(), o.get()) < 0) return Raised{};
  }
  for (ElementField& f : out.element_fields) {
    Ref o = Ref::steal(wrap<ElementField>(std::move(f)));
    if (!o || PyList_Append(efs.get(), o.get()) < 0) return Raised{};
  }
  // PyTuple_Pack also takes its own references, and the order of its arguments is the documented
  // (meshes, node_fields, element_fields).
  Ref tuple = Ref::steal(PyTuple_Pack(3, meshes.value().ref.get(), nfs.get(), efs.get()));
  if (!tuple) return Raised{};
  return Owned{std::move(tuple)};
}

// Checks `order`, then the whole structure, and only then reads numbers. The arrays stay plain
// PyObject pointers because their element type is not settled until the end.
PyResult<Owned> from_arrays_impl(Shared<CoordsHandle> coords, PyObject* node_tags, PyObject* node_coords,
                                 PyObject* blocks, Omit<std::vector<Ref>> node_fields,
                                 Omit<std::vector<Ref>> cell_fields, std::string order) {
  auto o = parse_order(order);
  // parse_order has already set the Python exception, hence Raised and not an error value to
  // translate; the other functions taking an `order` do the same.
  if (!o.ok()) return Raised{};
  // Only selects which instance of `import` runs. A signed node_tags array thus also makes the
  // connectivity and the cell tags be read as int64, whatever their own type.
  const bool is_signed = exports_i64(node_tags);
  Parsed in;
  if (!parse_blocks(blocks, in.blocks)) return Raised{};
  // An omitted argument leaves its vector empty, which `import` treats like an empty sequence.
  if (node_fields && !parse_node_fields(*node_fields, in.node_fields)) return Raised{};
  if (cell_fields && !parse_cell_fields(*cell_fields, in.cell_fields)) return Raised{};
  if (is_signed) return import<std::int64_t>(*coords, node_tags, node_coords, in, o.value());
  return import<std::uint64_t>(*coords, node_tags, node_coords, in, o.value());
}

// Fits the map from the library's reference element to the one described by `ref_nodes`, then
// carries the rule through it. If the library's segment had length 2 and the external one length
// 1, a weight of 1 would become 0.5.
PyResult<std::tuple<std::vector<double>, std::vector<double>>> gauss_to_external_impl(ElementTypeArg element_type,
                                                                                     std::vector<double> ref_nodes,
                                                                                     std::string order) {
  auto o = parse_order(order);
  if (!o.ok()) return Raised{};
  auto map = ops::mesh::RefMap::fit(element_type.value, o.value(), ref_nodes);
  if (!map.ok()) return map.error();
  QuadraturePoints rule = map->rule(element_type.value);
  // Both vectors are moved out of the local rule; the points come back as one flat list, not as
  // one tuple per point.
  return std::make_tuple(std::move(rule.points), std::move(rule.weights));
}

// The result is a permutation to read through: if the external rule lists the library's points 0
// and 1 in reverse, it is [1, 0], and the value for library point 0 is taken from external entry
// 1.
PyResult<std::vector<std::uint64_t>> match_gauss_impl(ElementTypeArg element_type, std::vector<double> ref_nodes,
                                                      std::vector<double> xi, std::vector<double> weights,
                                                      std::string order) {
  auto o = parse_order(order);
  if (!o.ok()) return Raised{};
  return ops::mesh::match_gauss(element_type.value, o.value(), ref_nodes, xi, weights);
}

// For example, code 2, gmsh's three-node triangle, gives "TRI3". The name is returned as an owned
// string.
PyResult<std::string> element_type_from_gmsh_impl(std::uint32_t code) {
  auto t = ops::mesh::gmsh::element_type_from_gmsh(code);
  if (!t.ok()) return t.error();
  return std::string(name(t.value()));
}

// Common end of both gmsh readers: a core error is returned for translation, and a success becomes
// the dict.
PyResult<Owned> named_meshes(Result<std::vector<std::pair<std::string, Mesh>>> r) {
  if (!r.ok()) return r.error();
  return groups_to_dict(std::move(r).value());
}

// Lets the core open the file, so its messages can name the path; read_gmsh_str_impl has only the
// text.
PyResult<Owned> read_gmsh_impl(Shared<CoordsHandle> coords, PathArg path) {
  return named_meshes(ops::mesh::gmsh::read_gmsh(*coords, path.value, kPySignals));
}

// The span carries the exact size, so a zero byte inside the text does not end it. It points into
// `text`, which lives until the core has finished.
PyResult<Owned> read_gmsh_str_impl(Shared<CoordsHandle> coords, std::string text) {
  return named_meshes(
      ops::mesh::gmsh::read_gmsh_bytes(*coords, std::span<const char>(text.data(), text.size()), kPySignals));
}

// A macro and not a constant, because the text has to join the neighbouring string literals inside
// a template argument, which only literal concatenation can do. It continues a sentence begun by
// each user, so both openings must still read well if its start changes.
#define ROR_GMSH_DOC                                                                                   \
  "ASCII or binary (either byte order), MSH 2.2 or 4.1, into a dict that maps each physical\n"        \
  "group name to a `Mesh`, adding the nodes to `coords`. The nodes land in the `coords` passed,\n"    \
  "so the caller keeps the handle it needs to pose boundary conditions on a named region; its\n"      \
  "dimension decides how many of gmsh's three coordinates are kept: a 2-D `Coords` keeps x and\n"  \
  "y, and a file with a node off the xy-plane (z != 0), or with cells of a higher dimension than\n"  \
  "the `Coords`, is refused, naming the node or the cells and the dimension that would hold the\n"  \
  "file (nothing is flattened). All returned meshes share that single `Coords`, so a node on the\n" \
  "boundary between two named groups is the same node on both sides. Inside a group's mesh\n"      \
  "there is one submesh per element type; elements with no physical group land under the key\n"    \
  "\"<ungrouped>\"; the dict\n"                                                                     \
  "keeps the file order. Every element type of the library is read (POI1, SEG2, TRI3, QUA4,\n"       \
  "TET4, PYRA5, PENTA6, HEX8 and the quadratic SEG3, TRI6, QUA8, QUA9, TET10, PENTA15, HEX20,\n"     \
  "HEX27); any other gmsh type raises, naming the codes that are accepted. Only nodes that an\n"     \
  "element uses are added, and a file that is refused adds none. A refusal names the file and\n"    \
  "the line (text) or the byte and section (binary) where the fault lies; declared counts are\n"    \
  "checked against the bytes left before they are read."

// Meant for callers who assemble blocks themselves; its result can be used directly as the
// element_type entry of a `from_arrays` block.
FunctionRecord kElementTypeFromGmsh(
    82, def<"element_type_from_gmsh(code)\n--\n\n"
            "The library's element-type name (\"TRI3\") of a gmsh element-type code, the\n"
            "translation a gmsh importer applies to every block before handing it to\n"
            "`from_arrays`. Raises for a gmsh type that has no counterpart (third order and\n"
            "above, and others).",
            &element_type_from_gmsh_impl, ArgStyle::Note>());

FunctionRecord kReadGmsh(85, def<"read_gmsh(coords, path)\n--\n\nRead a gmsh `.msh` file, " ROR_GMSH_DOC,
                                 &read_gmsh_impl, ArgStyle::Note>());

FunctionRecord kReadGmshStr(86, def<"read_gmsh_str(coords, text)\n--\n\n"
                                    "Like `read_gmsh`, parsing `.msh` text already held in a string instead of\n"
                                    "reading a path; the same dict[str, Mesh] result. Reads a gmsh mesh, " ROR_GMSH_DOC,
                                    &read_gmsh_str_impl, ArgStyle::Note>());

// The sizes by example: two TRI3 cells need 6 connectivity tags, and a node field with 3 tags and
// 2 components needs 6 values, both components of the first node first, then those of the second.
// The `*` in the signature makes the arguments after it keyword-only.
FunctionRecord kFromArrays(
    81, def<"from_arrays(coords, node_tags, node_coords, blocks, *, node_fields=..., cell_fields=..., "
            "order=\"rororide\")\n--\n\n"
            "Build meshes and fields from flat arrays, the form in which other meshing\n"
            "and post-processing tools exchange them. numpy arrays are read without\n"
            "being copied, through the buffer protocol; plain Python lists work too, at\n"
            "the cost of a conversion.\n\n"
            "`node_tags` holds one integer tag per node (uint64 or int64); `node_coords`\n"
            "1 to 3 coordinates per tag in the same order, padded with zeros up to the\n"
            "dimension of `coords`; a coordinate beyond it must be 0 (a node off the\n"
            "axis or plane `coords` keeps is refused, as are cells of a higher\n"
            "dimension: nothing is flattened).\n\n"
            "`blocks` is a sequence of (element_type, node_tags, cell_tags, groups), one\n"
            "per block of cells sharing a type and a combination of groups: the library's\n"
            "type name, the flat connectivity in node tags, one tag per cell (or an empty\n"
            "sequence when no cell field names the block) and the group names. A 3-tuple\n"
            "without `cell_tags` is accepted too.\n\n"
            "`node_fields` is a sequence of (components, node_tags, values) with\n"
            "len(node_tags) × len(components) values, node-major.\n\n"
            "`cell_fields` is a sequence of (components, cell_tags, values, layout),\n"
            "`layout` being \"cell\" (one value per cell and component) or a sequence of\n"
            "Gauss rules (element_type, ref_nodes, xi, weights) in the format's own\n"
            "reference element, with one value per point, component and cell, the points\n"
            "in the order of the rule, which must be the library's quadrature.\n\n"
            "`order` is the node numbering inside a cell: \"rororide\" (the same as\n"
            "VTK's), \"gmsh\" or \"med\".\n\n"
            "Returns (meshes, node_fields, element_fields): a dict from group name to\n"
            "`Mesh`, all sharing `coords`, in order of first appearance, then the fields\n"
            "in the order they were given. Only nodes referenced by a cell or named by a\n"
            "node field are created; a node field keeps every value it gives, on a POI1\n"
            "support of its nodes; a cell field gets a zone on every group all of whose\n"
            "cells it defines. A refused call adds no node.",
            &from_arrays_impl, ArgStyle::Note>());

// The parameter order here, with `order` last and without a default, must follow
// gauss_to_external_impl.
FunctionRecord kGaussToExternal(
    83, def<"gauss_to_external(element_type, ref_nodes, order)\n--\n\n"
            "The library's Gauss rule for `element_type` carried into an external\n"
            "reference element: `ref_nodes` holds its nodes, numbered in `order`\n"
            "(\"rororide\", \"gmsh\", \"med\"), with the type's reference dimension of\n"
            "coordinates each. Returns (xi, weights): the points in the library's order,\n"
            "the weights scaled by the ratio of the reference measures. Raises if the\n"
            "external element is not an affine image of the library's under that\n"
            "numbering.",
            &gauss_to_external_impl, ArgStyle::Note>());

// The counterpart of gauss_to_external: this one takes a rule that already exists in external data
// and returns where to find each point, so values can be reordered without interpolation.
FunctionRecord kMatchGauss(
    84, def<"match_gauss(element_type, ref_nodes, xi, weights, order)\n--\n\n"
            "For each of the library's Gauss points of `element_type`, the index of the\n"
            "same point in the external rule (`xi`, `weights`) declared in the external\n"
            "reference element `ref_nodes` (numbered in `order`). A value for library\n"
            "point i is read from the external data at entry i of the result. Raises when\n"
            "the two rules are not the same quadrature.",
            &match_gauss_impl, ArgStyle::Note>());

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
