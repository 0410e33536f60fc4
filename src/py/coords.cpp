// The Python class Coords (class 1): a thin view of one node registry.
//
// The object holds one registry handle and nothing else; every member
// converts its arguments first, then takes the registry's lock (shared to
// read, exclusive to change), performs one registry operation and releases
// the lock before it creates any Python object or raises.
#include "containers/coords.hpp"

#include "py/dump_method.hpp"
#include "py/slots.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

using Self = Shared<CoordsHandle>;

// Runs fn on the registry under its shared lock.
template <class F>
auto reading(const Self& self, F&& fn) {
  // The plain auto return type decays a reference to a value, so whatever fn picks out of the
  // registry is copied before it reaches the caller. A pointer or view into the registry would not
  // be protected that way, so fn has to return owning values, as the lambdas below do.
  return with_read(*self, fn);
}

// Runs fn on the registry under its exclusive lock.
template <class F>
auto writing(const Self& self, F&& fn) {
  // The exclusive lock belongs to the registry, not to the Python object, which is why the members
  // that change the registry still take a merely shared Self.
  return with_write(*self, fn);
}

// The first line up to the "--" separator follows CPython's convention for a text signature: the
// interpreter cuts it off the docstring and offers it to help and inspect. The separator has to
// stay exactly as written, or the signature shows up as ordinary text.
constexpr char kCoordsDoc[] =
    "Coords(dim)\n--\n\n"
    "The registry of live nodes and their coordinates, in a fixed spatial\n"
    "dimension.\n\n"
    "Create one with `Coords(dim)`, then add nodes with\n"
    "`add_node([x, y, ...])`. Every mesh, node and field is attached to a\n"
    "`Coords`.\n\n"
    "`Coords.axisymmetric()` builds the 2-D meridian plane of a body of\n"
    "revolution instead (`x = r ≥ 0`, `y = z`): every integral over it then runs\n"
    "over the full ring, `dΩ = 2πr |J| dξ`.";

// The lower bound of 1 is part of the argument type, so 0 is refused during conversion and never
// reaches this body. Further limits on the dimension are left to Coords::create, whose error
// becomes the Python exception.
PyResult<New<CoordsHandle>> coords_new(Count<std::uint8_t, 1> dim) {
  Result<Coords> c = Coords::create(dim);
  if (!c.ok()) return c.error();
  return make_new(CoordsHandle::adopt(std::move(c).value()));
}

// The class argument is unused, and there is no failure to check: Coords::axisymmetric returns a
// registry directly, where Coords::create returns a Result.
New<CoordsHandle> coords_axisymmetric(PyObject* /*cls*/) { return make_new(CoordsHandle::adopt(Coords::axisymmetric())); }

std::size_t coords_dim(Self self) {
  // The braces widen the registry's own dimension type to size_t, and would refuse to compile if
  // that conversion could lose a value.
  return reading(self, [](const Coords& c) { return std::size_t{c.dim()}; });
}

bool coords_is_axisymmetric(Self self) {
  return reading(self, [](const Coords& c) { return c.is_axisymmetric(); });
}

// The index refers to the list that coords_names returns and is the same kind that coords_select
// takes.
std::size_t coords_active(Self self) {
  return reading(self, [](const Coords& c) { return c.active(); });
}

std::size_t coords_node_count(Self self) {
  return reading(self, [](const Coords& c) { return c.live_count(); });
}

std::size_t coords_capacity(Self self) {
  return reading(self, [](const Coords& c) { return c.capacity(); });
}

// The answer holds for the moment the lock was held. A caller that keeps no Node for this id may
// find it changed by a later collection or by another thread.
bool coords_is_alive(Self self, std::uint32_t id) {
  return reading(self, [&](const Coords& c) { return c.is_live(id); });
}

std::uint32_t coords_refcount(Self self, std::uint32_t id) {
  return reading(self, [&](const Coords& c) { return c.refcount(id); });
}

// The registry's creation count of the new node passes to the Node object.
PyResult<New<Node>> coords_add_node(Self self, std::vector<double> coords) {
  // Only the insertion runs under the lock. The Result is inspected after the release, so a
  // refused coordinate is raised with the registry unlocked.
  Result<NodeId> id = writing(self, [&](Coords& c) { return c.add_node(coords); });
  if (!id.ok()) return id.error();
  // Adopting leaves the count at the 1 that add_node set. Acquiring here instead would raise it to
  // 2, and dropping the Node would leave 1 behind with no holder to give it back.
  return make_new(Node::adopt(*self, *id));
}

PyResult<New<Node>> coords_acquire(Self self, std::uint32_t id) {
  // Node::acquire receives the handle itself, so this member does not go through reading or
  // writing. The count it adds belongs to the Node, which is then moved into the Python object
  // instead of being counted again.
  Result<Node> n = Node::acquire(*self, id);
  if (!n.ok()) return n.error();
  return make_new(std::move(n).value());
}

std::size_t coords_gc(Self self) {
  return writing(self, [](Coords& c) { return c.gc(); });
}

std::size_t coords_add_config(Self self, std::string name) {
  // The name is this call's own copy, so it can be moved into the registry. The returned index is
  // the one to pass to select.
  return writing(self, [&](Coords& c) { return c.add_config(std::move(name)); });
}

PyResult<void> coords_select(Self self, std::size_t config) {
  // No range check is made here: select_config judges the index, and its status decides between
  // None and an exception.
  return writing(self, [&](Coords& c) { return c.select_config(config); });
}

std::vector<std::string> coords_names(Self self) {
  return reading(self, [](const Coords& c) { return c.config_names(); });
}

// None or a new list (a copy: changing it changes nothing in the registry).
PyResult<Owned> coords_permutation(Self self) {
  // The permutation is copied out while the lock is held and turned into a list only afterwards,
  // so no Python allocation takes place with the registry locked.
  std::optional<std::vector<std::uint32_t>> perm = reading(self, [](const Coords& c) { return c.permutation(); });
  if (!perm) return Owned{Ref::borrow(Py_None)};
  Ref list = Ref::steal(to_py(std::move(*perm)));
  // A null list means that to_py failed with a Python error pending. Raised passes that error on
  // instead of setting another.
  if (!list) return Raised{};
  return Owned{std::move(list)};
}

PyResult<void> coords_set_permutation(Self self, std::vector<std::uint32_t> perm) {
  return writing(self, [&](Coords& c) { return c.set_permutation(std::move(perm)); });
}

void coords_clear_permutation(Self self) {
  // The lambda returns nothing. Writing still works unchanged, because its auto return type is
  // deduced as void and returning a void expression is allowed.
  writing(self, [](Coords& c) { c.clear_permutation(); });
}

PyResult<void> coords_dump(Self self, DumpPrecision precision, Count<std::size_t> max_rows, Count<std::size_t> max_cols) {
  auto o = dump_options(precision, max_rows, max_cols);
  if (!o.ok()) return Raised{};
  // The text is a complete string of its own before printing starts. Since sys.stdout may be any
  // Python object, its write method could call back into this registry, which must not be locked
  // at that point.
  const std::string text = reading(self, [&](const Coords& c) { return c.dump(o.value()); });
  return print_dump(text);
}

std::string coords_str(Self self) {
  return reading(self, [](const Coords& c) { return c.display(); });
}

std::string coords_repr(Self self) {
  return reading(self, [](const Coords& c) { return c.debug(false); });
}

// The null setters make these attributes read-only, and the all-null entry ends the table.
// CPython's descriptors keep pointing into this array, so it needs static storage.
PyGetSetDef kGetSet[] = {
    {"dim", &slot_getter<&coords_dim>, nullptr, "Spatial dimension of the coordinates (1, 2 or 3).", nullptr},
    {"is_axisymmetric", &slot_getter<&coords_is_axisymmetric>, nullptr,
     "Whether these coordinates describe a body of revolution.", nullptr},
    {"active", &slot_getter<&coords_active>, nullptr, "Index of the active configuration.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The zero slot ends the list. Neither this table nor kGetSet is const, because PyType_Slot stores
// its entries as plain void pointers.
PyType_Slot kSlots[] = {
    ctor<kCoordsDoc, &coords_new>(),
    {Py_tp_str, reinterpret_cast<void*>(&slot_unary<&coords_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&slot_unary<&coords_repr>)},
    {Py_tp_getset, kGetSet},
    {0, nullptr},
};

ClassRecord kClass(class_def<CoordsHandle>(1, "Coords", kCoordsDoc, kSlots));

// The C++ functions declare no default values: the 3, 20 and 12 of dump are written in its
// signature text here, so the text and the parameter order of coords_dump have to be changed
// together.
MethodRecord kMethods(
    "Coords",
    {
        class_method(def<"axisymmetric($cls)\n--\n\n"
                         "`Coords.axisymmetric()` — the 2-D meridian plane of a body of\n"
                         "revolution: `x = r` (radius, `≥ 0`) and `y = z` (axis). The dimension is\n"
                         "necessarily 2, so it takes no argument.\n\n"
                         "Every FE space built on it integrates over the full ring; mechanics adds\n"
                         "the hoop strain through `model.elasticity(fes, \"axisymmetric\")`.",
                         &coords_axisymmetric>()),
        def<"node_count($self)\n--\n\nNumber of live nodes.", &coords_node_count>(),
        def<"capacity($self)\n--\n\nNumber of allocated node slots (live plus not-yet-collected).",
            &coords_capacity>(),
        def<"is_alive($self, id)\n--\n\n"
            "Whether node `id` is still live (not garbage-collected).\n\n"
            "Takes a **raw id**, not a `Node`, on purpose: a `Node` holds a\n"
            "refcount, so it could never be observed dead. This is the API for\n"
            "inspecting nodes you may no longer hold (post-GC checks).",
            &coords_is_alive>(),
        def<"add_node($self, coords)\n--\n\n"
            "Add a node at `coords` and return it as a `Node` (refcount = 1). A NaN\n"
            "or infinite coordinate is refused, naming the id the node would have had\n"
            "and the axis; nothing is added then.",
            &coords_add_node>(),
        def<"acquire($self, id)\n--\n\nReturn an additional `Node` for an existing id (refcount += 1).",
            &coords_acquire>(),
        def<"refcount($self, id)\n--\n\n"
            "Reference count of node `id` (how many holders keep it alive).\n\n"
            "Takes a **raw id** (see [`Self::is_alive`]): observing a refcount of\n"
            "0 is impossible while holding the `Node` that would carry it.",
            &coords_refcount>(),
        def<"gc($self)\n--\n\nRun the garbage collector; return the number of collected nodes.", &coords_gc>(),
        def<"add_config($self, name)\n--\n\n"
            "Add a named alternative configuration (same nodes, new coordinates);\n"
            "returns its index.",
            &coords_add_config>(),
        def<"select($self, config)\n--\n\nMake configuration `config` the active one.", &coords_select>(),
        def<"names($self)\n--\n\nNames of the configurations, by index.", &coords_names>(),
        def<"permutation($self)\n--\n\nCurrent node permutation (a renumbering), or `None` if unset.",
            &coords_permutation>(),
        def<"set_permutation($self, perm)\n--\n\nSet a node permutation (a renumbering of the nodes).",
            &coords_set_permutation>(),
        def<"clear_permutation($self)\n--\n\nDrop any node permutation.", &coords_clear_permutation>(),
        def<"dump($self, precision=3, max_rows=20, max_cols=12)\n--\n\n"
            "Print the full content (third display level) to stdout: values /\n"
            "topology, beyond `repr`'s bounded structure. Returns nothing.",
            &coords_dump>(),
    });

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
