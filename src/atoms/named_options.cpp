#include "atoms/named_options.hpp"

#include "format.hpp"

namespace ror {

namespace {

constexpr std::string_view kPhysicsNames[kPhysicsCount] = {"mechanical", "thermal",   "constraint",
                                                           "other",      "diffusion", "radiation"};
constexpr std::string_view kPhysicsDebug[kPhysicsCount] = {"Mechanical", "Thermal",   "Constraint",
                                                           "Other",      "Diffusion", "Radiation"};

constexpr std::string_view kKinematicsNames[kKinematicsCount] = {"plane_stress", "plane_strain", "axisymmetric",
                                                                 "full_3d"};
constexpr std::string_view kKinematicsDebug[kKinematicsCount] = {"PlaneStress", "PlaneStrain", "Axisymmetric",
                                                                 "Full3D"};
constexpr OptionAlias kKinematicsAliases[] = {{"solid", 3}};

constexpr std::string_view kMaterialSymmetryNames[kMaterialSymmetryCount] = {"isotropic", "orthotropic",
                                                                            "anisotropic"};

constexpr std::string_view kRelationSenseDisplay[kRelationSenseCount] = {"=", ">=", "<="};

constexpr std::string_view kMatrixKindDebug[kMatrixKindCount] = {"Stiffness", "Mass", "Geometric", "Tangent"};

}  // namespace

constexpr OptionTable kPhysicsOption{"physics", kPhysicsNames};
constexpr OptionTable kKinematicsOption{"kinematics", kKinematicsNames, kKinematicsAliases};
constexpr OptionTable kMaterialSymmetryOption{"symmetry", kMaterialSymmetryNames};

std::string_view physics_name(Physics p) { return kPhysicsNames[static_cast<std::size_t>(p)]; }
std::string_view physics_debug(Physics p) { return kPhysicsDebug[static_cast<std::size_t>(p)]; }

std::string physics_list_debug(std::span<const Physics> tags) {
  std::string out = "[";
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) out += ", ";
    out += physics_debug(tags[i]);
  }
  out += ']';
  return out;
}

std::string_view kinematics_name(Kinematics k) { return kKinematicsNames[static_cast<std::size_t>(k)]; }
std::string_view kinematics_debug(Kinematics k) { return kKinematicsDebug[static_cast<std::size_t>(k)]; }

std::string_view material_symmetry_name(MaterialSymmetry s) {
  return kMaterialSymmetryNames[static_cast<std::size_t>(s)];
}

std::string_view relation_sense_display(RelationSense s) {
  return kRelationSenseDisplay[static_cast<std::size_t>(s)];
}

Result<RelationSense> parse_relation_sense(const std::optional<std::string_view>& text) {
  if (!text) return RelationSense::Eq;
  const std::string_view t = *text;
  if (t == "=" || t == "==") return RelationSense::Eq;
  if (t == ">=" || t == "\u2265") return RelationSense::Ge;
  if (t == "<=" || t == "\u2264") return RelationSense::Le;
  return fail("unknown relation sense '{}' (expected '=', '>=' or '<=')", t);
}

std::string_view matrix_kind_debug(MatrixKind k) { return kMatrixKindDebug[static_cast<std::size_t>(k)]; }

}  // namespace ror
