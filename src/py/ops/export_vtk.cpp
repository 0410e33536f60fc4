// The module function export_vtk: a mesh, optionally with a node or an
// element field, as one legacy VTK file; or, with an Evolution of fields,
// as a time series (one file per tabulated value and a JSON index).
#include <string>

#include "ops/export/vtk.hpp"
#include "py/bind.hpp"
#include "py/signals.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// Writes a mesh to disk through the vtk operations, taking its route from the class of `field`. A
// NodeField or an ElementField is borrowed and its address put in `content`, which the single
// export at the end reads; with no field, `content` keeps its default. An Evolution goes to the
// series writer and returns from inside its own branch. An object of another class raises
// TypeError before either writer is called.
PyResult<void> export_vtk_impl(Shared<Mesh> mesh, PathArg path, std::optional<PyObject*> field, bool binary) {
  namespace vtk = ops::vtk;
  vtk::Content content;
  // Both borrows are declared outside the branches because `content` is given only the address of
  // the field: a borrow that ended with its branch would no longer hold the field while
  // export_file reads it.
  std::optional<Shared<NodeField>> node;
  std::optional<Shared<ElementField>> element;
  if (field) {
    PyObject* f = *field;
    if (box_of<NodeField>(f)) {
      if (!Shared<NodeField>::take(f, node)) return Raised{};
      content = &**node;
    } else if (box_of<ElementField>(f)) {
      if (!Shared<ElementField>::take(f, element)) return Raised{};
      content = &**element;
    } else if (box_of<Evolution>(f)) {
      // This borrow can stay local, since the series is written completely before the branch
      // returns.
      std::optional<Shared<Evolution>> evolution;
      if (!Shared<Evolution>::take(f, evolution)) return Raised{};
      // The series route never touches `content`; the frames come from the evolution. The returned
      // names are read only for their error, so on success both routes give Python the same empty
      // result.
      Result<std::vector<std::string>> written = vtk::write_vtk_series(*mesh, **evolution, path.value, binary, kPySignals);
      if (!written.ok()) return written.error();
      return {};
    } else {
      return type_error("field must be a NodeField, an ElementField or an Evolution");
    }
  }
  return vtk::export_file(*mesh, content, binary, path.value, kPySignals);
}

FunctionRecord kExportVtk(
    87, def<"export_vtk(mesh, path, field=None, binary=False)\n--\n\n"
            "Write `mesh` as a legacy VTK file (an unstructured grid) at `path`.\n\n"
            "`field` adds data: a `NodeField` becomes point data (one array per\n"
            "component, 0 where the field has no value), an `ElementField` cell\n"
            "data (the mean of each cell's Gauss-point values). An `Evolution` of\n"
            "node or element fields writes a time series instead: one file per\n"
            "tabulated value beside `path`, and the JSON index that lists them\n"
            "with their times, at `path` when it ends in `.series`, else at\n"
            "`path` + `.series` (`run.vtk` gives the index `run.vtk.series`: a\n"
            "`.vtk` name never receives the index). The frames are named after\n"
            "the index's name without `.series` and a `.vtk` before it\n"
            "(`run.vtk.series` gives `run_0000.vtk`, `run_0001.vtk`, ...;\n"
            "`run.1.vtk` gives `run.1_0000.vtk`, ...). A series whose frame files\n"
            "another index in the folder lists, and a folder or a device as\n"
            "`path`, are refused before anything is written.\n\n"
            "The file is written beside its target under a temporary name and\n"
            "renamed over it when complete (the folder must be writable); Ctrl-C\n"
            "or a failure leaves an earlier file as it was.\n\n"
            "`binary=True` stores the numbers raw (big-endian) instead of as text;\n"
            "it is smaller and faster. Both forms carry NaN and the infinities (text:\n"
            "\"NaN\", \"inf\", \"-inf\", which VTK 9.7's reader and meshio read back;\n"
            "readers of older VTK versions refuse them in text). The binary\n"
            "form indexes points with 32-bit integers (fewer than 2^31 points).",
            &export_vtk_impl, ArgStyle::Note>());

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
