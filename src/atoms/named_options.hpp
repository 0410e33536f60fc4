// The small closed enumerations that describe models and matrices: the
// physics tag of sub-models and matrix blocks, the matrix kind the
// assembler builds, the kinematic assumption of solid models, the material
// symmetry of elastic and transport materials, and the sense of a
// constraint relation.
//
// Each is a one-byte value; its number is its position in its name table
// (the variant index the archive stores). Physics, kinematics and material
// symmetry are named options (trimmed, ASCII case-insensitive); the
// relation sense has its own exact parse; the matrix kind is never parsed.
// A new enumeration adds its values and one EnumNames table (options.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/options.hpp"

namespace ror {

enum class Physics : std::uint8_t { Mechanical = 0, Thermal = 1, Constraint = 2, Other = 3, Diffusion = 4, Radiation = 5 };
inline constexpr std::string_view kPhysicsNameList[] = {"mechanical", "thermal", "constraint",
                                                        "other",      "diffusion", "radiation"};
inline constexpr std::string_view kPhysicsDebugList[] = {"Mechanical", "Thermal", "Constraint",
                                                         "Other",      "Diffusion", "Radiation"};
// "physics": mechanical|thermal|constraint|other|diffusion|radiation.
inline constexpr EnumNames<Physics> kPhysicsNames{{"physics", kPhysicsNameList}, kPhysicsDebugList};
inline constexpr std::size_t kPhysicsCount = std::size(kPhysicsNameList);

enum class Kinematics : std::uint8_t { PlaneStress = 0, PlaneStrain = 1, Axisymmetric = 2, Full3D = 3 };
inline constexpr std::string_view kKinematicsNameList[] = {"plane_stress", "plane_strain", "axisymmetric", "full_3d"};
inline constexpr std::string_view kKinematicsDebugList[] = {"PlaneStress", "PlaneStrain", "Axisymmetric", "Full3D"};
inline constexpr OptionAlias kKinematicsAliases[] = {{"solid", 3}};
// "kinematics": plane_stress|plane_strain|axisymmetric|full_3d, alias
// "solid" for full_3d.
inline constexpr EnumNames<Kinematics> kKinematicsNames{{"kinematics", kKinematicsNameList, kKinematicsAliases},
                                                        kKinematicsDebugList};
inline constexpr std::size_t kKinematicsCount = std::size(kKinematicsNameList);

enum class MaterialSymmetry : std::uint8_t { Isotropic = 0, Orthotropic = 1, Anisotropic = 2 };
inline constexpr std::string_view kMaterialSymmetryNameList[] = {"isotropic", "orthotropic", "anisotropic"};
// "symmetry": isotropic|orthotropic|anisotropic; the name is also the
// display text.
inline constexpr EnumNames<MaterialSymmetry> kMaterialSymmetryNames{{"symmetry", kMaterialSymmetryNameList}, {}};
inline constexpr std::size_t kMaterialSymmetryCount = std::size(kMaterialSymmetryNameList);

enum class RelationSense : std::uint8_t { Eq = 0, Ge = 1, Le = 2 };
// Displayed "=", ">=", "<="; parsed by parse_relation_sense, not as an option.
inline constexpr std::string_view kRelationSenseNameList[] = {"=", ">=", "<="};
inline constexpr EnumNames<RelationSense> kRelationSenseNames{{"relation sense", kRelationSenseNameList}, {}};
inline constexpr std::size_t kRelationSenseCount = std::size(kRelationSenseNameList);

// Absent gives Eq; otherwise the text exactly (no trimming, case
// sensitive): "=" or "==", ">=" or "≥", "<=" or "≤". Anything else fails
// with "unknown relation sense '{}' (expected '=', '>=' or '<=')".
Result<RelationSense> parse_relation_sense(const std::optional<std::string_view>& text);

enum class MatrixKind : std::uint8_t { Stiffness = 0, Mass = 1, Geometric = 2, Tangent = 3 };
// Shown by these names in messages and debug forms; never parsed.
inline constexpr std::string_view kMatrixKindNameList[] = {"Stiffness", "Mass", "Geometric", "Tangent"};
inline constexpr EnumNames<MatrixKind> kMatrixKindNames{{"matrix kind", kMatrixKindNameList}, {}};
inline constexpr std::size_t kMatrixKindCount = std::size(kMatrixKindNameList);

// The option tables, for the parsers that take an OptionTable.
inline constexpr const OptionTable& kPhysicsOption = kPhysicsNames.option;
inline constexpr const OptionTable& kKinematicsOption = kKinematicsNames.option;
inline constexpr const OptionTable& kMaterialSymmetryOption = kMaterialSymmetryNames.option;

// Name and debug forms by value (the tables' name and debug).
inline std::string_view physics_name(Physics p) { return kPhysicsNames.name(p); }
inline std::string_view physics_debug(Physics p) { return kPhysicsNames.debug(p); }
inline std::string_view kinematics_name(Kinematics k) { return kKinematicsNames.name(k); }
inline std::string_view kinematics_debug(Kinematics k) { return kKinematicsNames.debug(k); }
inline std::string_view material_symmetry_name(MaterialSymmetry s) { return kMaterialSymmetryNames.name(s); }
inline std::string_view relation_sense_display(RelationSense s) { return kRelationSenseNames.name(s); }
inline std::string_view matrix_kind_debug(MatrixKind k) { return kMatrixKindNames.debug(k); }

// "[Mechanical, Thermal]"
std::string physics_list_debug(std::span<const Physics> tags);

}  // namespace ror
