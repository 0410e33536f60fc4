// A core mesh result as a new Python `Mesh` (or the core error raised).
#pragma once

#include "containers/mesh/mesh.hpp"
#include "py/bind.hpp"

namespace ror::py {

inline PyResult<New<Mesh>> new_mesh(Result<Mesh> r) {
  if (!r.ok()) return r.error();
  return make_new(std::move(r).value());
}

}  // namespace ror::py
