// The named model options as Python arguments: a str trimmed and compared
// ASCII case-insensitively with the option's names (Named<...>, convert.hpp).
#pragma once

#include "atoms/named_options.hpp"
#include "models/kinds/shell/shell_model.hpp"
#include "py/convert.hpp"

namespace ror::py {

// "physics": mechanical|thermal|constraint|other|diffusion|radiation.
struct PhysicsOption {
  using Value = Physics;
  static const OptionTable& table() { return kPhysicsOption; }
};
using PhysicsArg = Named<PhysicsOption>;

// "symmetry": isotropic|orthotropic|anisotropic.
struct SymmetryOption {
  using Value = MaterialSymmetry;
  static const OptionTable& table() { return kMaterialSymmetryOption; }
};
using SymmetryArg = Named<SymmetryOption>;

// "kinematics": plane_stress|plane_strain|axisymmetric|full_3d ("solid"
// is a second name of full_3d).
struct KinematicsOption {
  using Value = Kinematics;
  static const OptionTable& table() { return kKinematicsOption; }
};
using KinematicsArg = Named<KinematicsOption>;

// "shell model": thick|kirchhoff.
struct ShellModelOption {
  using Value = ShellModel;
  static const OptionTable& table() { return kShellModelOption; }
};
using ShellModelArg = Named<ShellModelOption>;

}  // namespace ror::py
