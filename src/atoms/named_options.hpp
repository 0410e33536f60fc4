// The small closed enumerations that describe models and matrices: the
// physics tag of sub-models and matrix blocks, the matrix kind the
// assembler builds, the kinematic assumption of solid models, the material
// symmetry of elastic and transport materials, and the sense of a
// constraint relation.
//
// Each is a one-byte value; its number is its position in the tables below
// (the variant index the archive stores). Physics, kinematics and material
// symmetry are named options (trimmed, ASCII case-insensitive); the
// relation sense has its own exact parse; the matrix kind is never parsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"
#include "options.hpp"

namespace ror {

enum class Physics : std::uint8_t { Mechanical = 0, Thermal = 1, Constraint = 2, Other = 3, Diffusion = 4, Radiation = 5 };
inline constexpr std::size_t kPhysicsCount = 6;

// "physics": mechanical|thermal|constraint|other|diffusion|radiation.
extern const OptionTable kPhysicsOption;
// The lower-case name ("mechanical") and the debug text ("Mechanical").
std::string_view physics_name(Physics p);
std::string_view physics_debug(Physics p);
// "[Mechanical, Thermal]"
std::string physics_list_debug(std::span<const Physics> tags);

enum class Kinematics : std::uint8_t { PlaneStress = 0, PlaneStrain = 1, Axisymmetric = 2, Full3D = 3 };
inline constexpr std::size_t kKinematicsCount = 4;

// "kinematics": plane_stress|plane_strain|axisymmetric|full_3d, alias
// "solid" for full_3d.
extern const OptionTable kKinematicsOption;
std::string_view kinematics_name(Kinematics k);
std::string_view kinematics_debug(Kinematics k);

enum class MaterialSymmetry : std::uint8_t { Isotropic = 0, Orthotropic = 1, Anisotropic = 2 };
inline constexpr std::size_t kMaterialSymmetryCount = 3;

// "symmetry": isotropic|orthotropic|anisotropic; the name is also the
// display text.
extern const OptionTable kMaterialSymmetryOption;
std::string_view material_symmetry_name(MaterialSymmetry s);

enum class RelationSense : std::uint8_t { Eq = 0, Ge = 1, Le = 2 };
inline constexpr std::size_t kRelationSenseCount = 3;

// "=", ">=", "<=".
std::string_view relation_sense_display(RelationSense s);
// Absent gives Eq; otherwise the text exactly (no trimming, case
// sensitive): "=" or "==", ">=" or "≥", "<=" or "≤". Anything else fails
// with "unknown relation sense '{}' (expected '=', '>=' or '<=')".
Result<RelationSense> parse_relation_sense(const std::optional<std::string_view>& text);

enum class MatrixKind : std::uint8_t { Stiffness = 0, Mass = 1, Geometric = 2, Tangent = 3 };
inline constexpr std::size_t kMatrixKindCount = 4;

std::string_view matrix_kind_debug(MatrixKind k);

}  // namespace ror
