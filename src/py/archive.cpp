// The module functions save(path, objects) and load(path): a dictionary of
// named objects to an archive file and back.
//
// save classifies every value before anything is written (a bad value
// leaves an existing file untouched): an object of one of the module's
// classes is saved in place (its handle or container, borrowed for the
// call), a bool / int / float / str or a homogeneous list of one of them
// as a plain value. load turns every loaded root into a new Python object;
// roots that shared an object at save time share it again.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.hpp"
#include "archive/roots.hpp"
#include "py/bind.hpp"
#include "py/signals.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

using archive::ArchiveRoot;
using archive::Value;

// ---- save ----------------------------------------------------------------

// An object of a module class, borrowed for reading for the whole save,
// with the root that saves its handle or container in place.
template <class Payload, class RootT>
class Borrowed final : public ArchiveRoot {
 public:
  // root_ is built from the payload that borrow_ refers to, so the borrow has to be moved in
  // first. The order of the member declarations guarantees that, not the order of this initializer
  // list.
  explicit Borrowed(Shared<Payload> b) : borrow_(std::move(b)), root_(*borrow_) {}
  Result<archive::Entry> to_entry() const override { return root_.to_entry(); }

 private:
  // Must stay declared before root_: members are built in declaration order and destroyed in
  // reverse, so the borrow outlives the root that reads through it.
  Shared<Payload> borrow_;
  RootT root_;
};

// The value as an object of Payload's class, when it is one and is not
// borrowed exclusively (null otherwise, no exception set).
template <class Payload, class RootT>
std::unique_ptr<ArchiveRoot> borrowed(PyObject* o) {
  Box<Payload>* b = box_of<Payload>(o);
  // A negative count marks an exclusive borrow. Such an object is treated like one of another
  // class, so class_root goes on with its tests and held ends in its "cannot be archived"
  // TypeError.
  if (!b || b->borrow < 0) return nullptr;
  std::optional<Shared<Payload>> s;
  if (!Shared<Payload>::take(o, s)) {
    // held goes on testing the value after a null, so a failed borrow must not leave an exception
    // pending.
    PyErr_Clear();
    return nullptr;
  }
  return std::make_unique<Borrowed<Payload, RootT>>(std::move(*s));
}

// The module's classes, in the order they are tested.
std::unique_ptr<ArchiveRoot> class_root(PyObject* o) {
  using namespace archive;
  // Each test pairs the Python payload with the root that can save it: handles go through
  // HandleRoot, whole containers through ContainerRoot. A null result leaves no exception set and
  // means that the value may still be a plain one.
  std::unique_ptr<ArchiveRoot> r;
  if ((r = borrowed<CoordsHandle, HandleRoot<Coords>>(o))) return r;
  if ((r = borrowed<Mesh, ContainerRoot<Mesh>>(o))) return r;
  if ((r = borrowed<SubMeshHandle, HandleRoot<SubMesh>>(o))) return r;
  if ((r = borrowed<FiniteElementSpace, ContainerRoot<FiniteElementSpace>>(o))) return r;
  if ((r = borrowed<SubFiniteElementSpaceHandle, HandleRoot<SubFiniteElementSpace>>(o))) return r;
  if ((r = borrowed<NodeField, ContainerRoot<NodeField>>(o))) return r;
  if ((r = borrowed<SubNodeFieldHandle, HandleRoot<SubNodeField>>(o))) return r;
  if ((r = borrowed<ElementField, ContainerRoot<ElementField>>(o))) return r;
  if ((r = borrowed<SubElementFieldHandle, HandleRoot<SubElementField>>(o))) return r;
  if ((r = borrowed<Matrix, ContainerRoot<Matrix>>(o))) return r;
  if ((r = borrowed<SubMatrixHandle, HandleRoot<SubMatrix>>(o))) return r;
  if ((r = borrowed<Model, ContainerRoot<Model>>(o))) return r;
  if ((r = borrowed<SubModelHandle, HandleRoot<SubModel>>(o))) return r;
  if ((r = borrowed<Evolution, ContainerRoot<Evolution>>(o))) return r;
  if ((r = borrowed<SubEvolutionHandle, HandleRoot<SubEvolution>>(o))) return r;
  return nullptr;
}

// The type's __name__, empty when it cannot be read.
std::string name_of_type(PyObject* o) {
  // Used while an error message is being put together, so a failure here is cleared and yields an
  // empty name instead of replacing the error about to be raised.
  Ref n = Ref::steal(PyType_GetName(Py_TYPE(o)));
  std::string_view v;
  if (n && utf8(n.get(), v)) return std::string(v);
  PyErr_Clear();
  return {};
}

// The four plain kinds, tested in this order (a bool is never an int).
enum class Kind { Bool, Int, Float, Str, None };

// Python's bool is a subclass of int, so True also passes PyLong_Check. Testing bool first keeps
// True from being archived as the integer 1.
Kind kind_of(PyObject* o) {
  if (PyBool_Check(o)) return Kind::Bool;
  if (PyLong_Check(o)) return Kind::Int;
  if (PyFloat_Check(o)) return Kind::Float;
  if (PyUnicode_Check(o)) return Kind::Str;
  return Kind::None;
}

bool extract_int(const std::string& key, PyObject* o, std::int64_t& out) {
  long long v = PyLong_AsLongLong(o);
  // -1 is both a legal value and the error signal of PyLong_AsLongLong, so the pending exception
  // decides. A plain -1 is stored, while 2**63 comes back as -1 with OverflowError set.
  if (v == -1 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
    // The interpreter's OverflowError is replaced by a TypeError that names the dictionary key.
    // Other exceptions were passed on unchanged by the test above.
    PyErr_Clear();
    type_error("\"" + key +
               "\": integer too large for the archive, which stores 64 bits (|value| < 2^63). Save it as a str if "
               "you need it exact.");
    return false;
  }
  out = v;
  return true;
}

bool extract_text(PyObject* o, std::string& out) {
  std::string_view v;
  if (!utf8(o, v)) return false;  // lone surrogates: the interpreter's own error
  // The view points into memory that belongs to the Python string, so the text is copied to
  // outlive it.
  out.assign(v);
  return true;
}

// Appends the n converted items to out. The callback `one` fills x, or returns false with an
// exception set, which stops the loop at once and leaves out partly filled; the callers then drop
// it.
template <class T, class F>
bool convert_items(PyObject* list, Py_ssize_t n, std::vector<T>& out, F&& one) {
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    T x{};
    if (!one(PyList_GetItem(list, i), x)) return false;
    out.push_back(std::move(x));
  }
  return true;
}

// Returns nullopt with an exception set on failure. The kind of item 0 decides the vector type, a
// first pass compares the other items with it, and the switch then converts them.
std::optional<Value> extract_list(const std::string& key, PyObject* list) {
  const Py_ssize_t n = PyList_Size(list);
  if (n < 0) return std::nullopt;
  // An empty list has no item to take a kind from, so it is stored as an empty list of strings.
  // value_to_py turns it back into an empty list, so the choice does not show in Python.
  if (n == 0) return Value(std::vector<std::string>{});
  PyObject* first = PyList_GetItem(list, 0);
  const Kind kind = kind_of(first);
  if (kind == Kind::None) {
    type_error("\"" + key + "\": a list may hold bool, int, float or str — not " + name_of_type(first) +
               ". Nested lists and dicts are not archived.");
    return std::nullopt;
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GetItem(list, i);
    // Kinds must match exactly and nothing is widened: [1, 2.0] is refused with "item 0 is int and
    // item 1 is float", and [True, 1] is refused as well.
    if (kind_of(item) != kind) {
      type_error("\"" + key + "\": a list must be homogeneous; item 0 is " + name_of_type(first) + " and item " +
                 std::to_string(i) + " is " + name_of_type(item));
      return std::nullopt;
    }
  }
  switch (kind) {
    case Kind::Bool: {
      std::vector<bool> v(static_cast<std::size_t>(n));
      // True and False are singletons, so comparing the pointer is enough and no conversion can
      // fail.
      for (Py_ssize_t i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = PyList_GetItem(list, i) == Py_True;
      return Value(std::move(v));
    }
    case Kind::Int: {
      std::vector<std::int64_t> v;
      // The lambda adds the key, so an integer that is too large is reported under the dictionary
      // entry that holds the list.
      if (!convert_items(list, n, v, [&](PyObject* o, std::int64_t& x) { return extract_int(key, o, x); }))
        return std::nullopt;
      return Value(std::move(v));
    }
    case Kind::Float: {
      std::vector<double> v;
      if (!convert_items(list, n, v, [](PyObject* o, double& x) {
            x = PyFloat_AsDouble(o);
            // -1.0 is a valid item as well as the error signal, so it counts as a failure only
            // with an exception pending.
            return !(x == -1.0 && PyErr_Occurred());
          }))
        return std::nullopt;
      return Value(std::move(v));
    }
    // Only Str can arrive here, because Kind::None returned before the homogeneity check.
    default: {
      std::vector<std::string> v;
      if (!convert_items(list, n, v, extract_text)) return std::nullopt;
      return Value(std::move(v));
    }
  }
}

// The root of one dictionary value, or null with an exception set.
std::unique_ptr<ArchiveRoot> held(const std::string& key, PyObject* o) {
  // The module's classes come first. A null result has set no exception, so the tests for plain
  // values can follow without clearing anything.
  if (auto r = class_root(o)) return r;
  std::optional<Value> v;
  switch (kind_of(o)) {
    case Kind::Bool: v = Value(o == Py_True); break;
    case Kind::Int: {
      std::int64_t x;
      if (!extract_int(key, o, x)) return nullptr;
      v = Value(x);
      break;
    }
    case Kind::Float: {
      const double x = PyFloat_AsDouble(o);
      if (x == -1.0 && PyErr_Occurred()) return nullptr;
      v = Value(x);
      break;
    }
    case Kind::Str: {
      std::string s;
      if (!extract_text(o, s)) return nullptr;
      v = Value(std::move(s));
      break;
    }
    case Kind::None:
      // kind_of knows scalars only, so lists are picked out here. A tuple or a dict is not a list
      // and falls through to the TypeError.
      if (PyList_Check(o)) {
        v = extract_list(key, o);
        if (!v) return nullptr;
        break;
      }
      type_error("\"" + key + "\": " + name_of_type(o) +
                 " cannot be archived. Save a rororide object, a bool, an int, a float, a str, or a homogeneous list "
                 "of those.");
      return nullptr;
  }
  // Every branch that leaves the switch has filled v, and the failing ones have returned, so the
  // dereference is valid.
  return std::make_unique<archive::ValueRoot>(std::move(*v));
}

// Works in two phases: the loop builds a root for each entry and returns at the first bad key or
// value, and archive::save runs only after all entries have passed.
PyResult<void> save_impl(PathArg path, PyObject* objects) {
  if (!PyDict_Check(objects)) {
    not_instance(objects, "dict");
    // Puts "argument 'objects' of save(): " in front of the message. The parameter is a plain
    // PyObject*, so its type is checked here in the body and not by an argument conversion.
    decorate_arg_error(ArgStyle::Prefix, "objects", "save()");
    return Raised{};
  }
  // A snapshot of the items: the walk below cannot be disturbed by a
  // change of the dictionary.
  Ref items = Ref::steal(PyDict_Items(objects));
  if (!items) return Raised{};
  const Py_ssize_t n = PyList_Size(items.get());
  // Two parallel vectors: roots owns the objects, while named holds the names with plain pointers
  // to them. roots must therefore live until archive::save has returned.
  std::vector<std::unique_ptr<ArchiveRoot>> roots;
  std::vector<archive::NamedRoot> named;
  roots.reserve(static_cast<std::size_t>(n));
  named.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // The pair, key and value are borrowed references. They stay valid because items holds the
    // pairs, even if the caller's dictionary changes meanwhile.
    PyObject* pair = PyList_GetItem(items.get(), i);
    PyObject* key = PyTuple_GetItem(pair, 0);
    PyObject* value = PyTuple_GetItem(pair, 1);
    std::string_view k;
    if (!PyUnicode_Check(key) || !utf8(key, k)) {
      // A key that is a string but has no UTF-8 form leaves an encoding error pending. It is
      // cleared so that both kinds of bad key give the same TypeError.
      PyErr_Clear();
      return type_error("archive keys must be strings");
    }
    std::string name(k);
    std::unique_ptr<ArchiveRoot> root = held(name, value);
    if (!root) return Raised{};
    // The pointer is taken before root is moved into roots. Moving a unique_ptr does not move the
    // object it owns, so the pointer stays good.
    named.push_back(archive::NamedRoot{std::move(name), root.get()});
    roots.push_back(std::move(root));
  }
  return archive::save(path.value, named, kPySignals);
}

// ---- load ----------------------------------------------------------------

PyObject* value_to_py(const Value& v) {
  // The lambda is compiled once for each type a Value can hold, and returns a new reference, or
  // null with an exception set.
  return std::visit(
      [](const auto& x) -> PyObject* {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) {
          return PyBool_FromLong(x);
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> ||
                             std::is_same_v<T, std::string>) {
          return to_py(x);
        } else {
          // The new list starts with empty slots, which the loop fills in order. Releasing it half
          // filled is allowed, so the failure path needs just one Py_DECREF.
          PyObject* list = PyList_New(static_cast<Py_ssize_t>(x.size()));
          if (!list) return nullptr;
          for (std::size_t i = 0; i < x.size(); ++i) {
            PyObject* item;
            // Booleans get their own call so that the list holds True and False and not 1 and 0.
            if constexpr (std::is_same_v<T, std::vector<bool>>) item = PyBool_FromLong(x[i]);
            else item = to_py(x[i]);
            if (!item) {
              Py_DECREF(list);
              return nullptr;
            }
            // PyList_SetItem takes over the reference to item, so it must not be released here.
            PyList_SetItem(list, static_cast<Py_ssize_t>(i), item);
          }
          return list;
        }
      },
      v);
}

// Takes the root by value so that its content can be moved into the new Python object. A plain
// value becomes a Python number, string or list, and any other alternative is wrapped in the class
// registered for its type.
PyObject* root_to_py(archive::Root root) {
  return std::visit(
      [](auto&& x) -> PyObject* {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Value>) return value_to_py(x);
        else return wrap<T>(std::move(x));
      },
      std::move(root));
}

PyResult<Owned> load_impl(PathArg path) {
  // The archive is decoded completely before the first Python object is made, so a file that fails
  // to load never yields part of a dictionary.
  Result<archive::Objects> objects = archive::load(path.value, kPySignals);
  if (!objects.ok()) return objects.error();
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return Raised{};
  for (auto& [name, root] : *objects) {
    // Moves the root out of objects, so each entry can be converted only once. An early return
    // releases dict and with it the values already stored.
    Ref value = Ref::steal(root_to_py(std::move(root)));
    if (!value) return Raised{};
    Ref key = Ref::steal(PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), nullptr));
    // PyDict_SetItem takes its own references to key and value, so the two Refs can release theirs
    // at the end of each round.
    if (!key || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return Raised{};
  }
  return Owned{std::move(dict)};
}

// The first line of the docstring is also the signature that arguments are matched against. Its
// two parameters must agree with those of save_impl, which a static_assert in Def checks, so
// change both together.
FunctionRecord kSave(2, def<"save(path, objects)\n--\n\n"
                            "Write `objects` and everything they need to `path`.\n\n"
                            "The keys are yours — a space, an accent, a unit are all fine. Values may be\n"
                            "any rororide object, or a `bool` / `int` / `float` / `str` / homogeneous\n"
                            "list of those.\n\n"
                            "Objects shared by several entries are written **once**: two fields on one\n"
                            "support come back on one support, not on two copies of it. Saving the same\n"
                            "objects twice produces the same bytes.\n\n"
                            "Caches are never written — the assembled matrix, the factorization, the\n"
                            "colourings — because they can be rebuilt. Reference counts are not written\n"
                            "either: they are recounted at load, from the objects the file holds. A\n"
                            "`Node` you are holding is *not* archived.\n\n"
                            "The file is written beside `path` under a temporary name and renamed over\n"
                            "it when complete, so the folder must be writable; a failure or Ctrl-C\n"
                            "leaves an earlier file as it was.",
                            &save_impl>());

// One parameter in the signature, one in load_impl; the same compile-time check applies.
FunctionRecord kLoad(3, def<"load(path)\n--\n\n"
                            "Read back what [`save`] wrote, as a dictionary.\n\n"
                            "The objects are **new**: nothing already alive in your session is touched,\n"
                            "they are simply added alongside.\n\n"
                            "A file that does not begin with an archive's signature is refused after its\n"
                            "first 12 bytes; one whose content does not decode is refused as a \"damaged\n"
                            "or truncated archive\", naming the file and the record that failed, and so\n"
                            "is one that holds what no save writes: bytes after its end, a zero-filled\n"
                            "body, a type name no build up to this one knows (a newer build's type is\n"
                            "refused as such). The format has no checksum: damage that leaves every\n"
                            "field well-formed is not detected. A pipe is decoded as its bytes arrive;\n"
                            "one that sends more than this process can hold raises OSError (ENOMEM).\n"
                            "The interpreter lock is let go while the file is waited for.",
                            &load_impl>());

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
