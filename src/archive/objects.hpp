// What a save takes and what a load gives back.
//
// `ArchiveRoot` is anything that can be saved under a root name: a plain
// value, a handle of a shared kind, or a container (roots.hpp builds
// them). `Root` is one loaded root; `Objects` maps the root names, in
// ascending byte order, to them.
#pragma once

#include <map>
#include <string>
#include <variant>

#include "archive/file_format.hpp"
#include "containers/element_field.hpp"
#include "containers/evolution.hpp"
#include "containers/finite_element_space.hpp"
#include "containers/matrix.hpp"
#include "containers/mesh.hpp"
#include "containers/node_field.hpp"
#include "containers/coords.hpp"
#include "models/model.hpp"
#include "core/error.hpp"

namespace ror::archive {

class ArchiveRoot {
 public:
  virtual ~ArchiveRoot() = default;
  // The root's entry; handles are interned in the running save's scope.
  virtual Result<Entry> to_entry() const = 0;
};

struct NamedRoot {
  std::string name;
  const ArchiveRoot* root;  // borrowed for the save
};

using Root = std::variant<CoordsHandle, Mesh, SubMeshHandle, FiniteElementSpace, SubFiniteElementSpaceHandle,
                          NodeField, SubNodeFieldHandle, ElementField, SubElementFieldHandle, Matrix, SubMatrixHandle,
                          Model, SubModelHandle, Evolution, SubEvolutionHandle, Value>;

using Objects = std::map<std::string, Root>;

}  // namespace ror::archive
