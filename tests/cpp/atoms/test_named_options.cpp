// The named model options: physics, kinematics and material symmetry by
// name (trimmed, ASCII case-insensitive, aliases accepted but never listed
// in the refusal), the exact parse of a relation sense, and the debug and
// display texts.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "atoms/named_options.hpp"

using namespace ror;

namespace {

struct NameCase {
  const OptionTable* table;
  std::string text;
  std::optional<std::size_t> index;  // absent: refused
  std::string message;               // the refusal's text
};

}  // namespace

TEST(NamedOptions, NamesAreTrimmedAndCaseFolded) {
  const std::vector<NameCase> cases = {
      {&kKinematicsOption, " Plane_Stress ", 0, ""},
      {&kKinematicsOption, "SOLID", 3, ""},
      {&kKinematicsOption, "Full_3D", 3, ""},
      {&kKinematicsOption, "3d", std::nullopt,
       "unknown kinematics '3d' (expected plane_stress|plane_strain|axisymmetric|full_3d)"},
      {&kPhysicsOption, "Thermal\n", 1, ""},
      {&kPhysicsOption, "radiation", 5, ""},
      {&kPhysicsOption, " heat\t", std::nullopt,
       "unknown physics 'heat' (expected mechanical|thermal|constraint|other|diffusion|radiation)"},
      {&kMaterialSymmetryOption, "orthotropic   ", 1, ""},
      {&kMaterialSymmetryOption, "cubic", std::nullopt,
       "unknown symmetry 'cubic' (expected isotropic|orthotropic|anisotropic)"},
      // Non-ASCII letters never match, even when they fold to an ASCII one.
      {&kPhysicsOption, "\u1e6ahermal", std::nullopt,
       "unknown physics '\u1e6ahermal' (expected mechanical|thermal|constraint|other|diffusion|radiation)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_option(*c.table, c.text), c.index);
    if (!c.index) EXPECT_EQ(unknown_option_message(*c.table, c.text), c.message);
  }
}

TEST(NamedOptions, RelationSenseIsParsedExactly) {
  struct Case {
    std::optional<std::string> text;
    std::optional<RelationSense> sense;
  };
  const std::vector<Case> cases = {
      {std::nullopt, RelationSense::Eq}, {"=", RelationSense::Eq},  {"==", RelationSense::Eq},
      {">=", RelationSense::Ge},         {"\u2265", RelationSense::Ge}, {"<=", RelationSense::Le},
      {"\u2264", RelationSense::Le},     {" >=", std::nullopt},     {"=>", std::nullopt},
      {"GE", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<absent>"));
    std::optional<std::string_view> text;
    if (c.text) text = *c.text;
    Result<RelationSense> r = parse_relation_sense(text);
    if (c.sense) {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r.value(), *c.sense);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().display(), "unknown relation sense '" + *c.text + "' (expected '=', '>=' or '<=')");
    }
  }
}

TEST(NamedOptions, Texts) {
  const std::vector<Physics> tags = {Physics::Mechanical, Physics::Thermal};
  EXPECT_EQ(physics_list_debug(tags), "[Mechanical, Thermal]");
  EXPECT_EQ(physics_list_debug({}), "[]");
  EXPECT_EQ(physics_name(Physics::Diffusion), "diffusion");
  EXPECT_EQ(kinematics_debug(Kinematics::Full3D), "Full3D");
  EXPECT_EQ(kinematics_name(Kinematics::PlaneStrain), "plane_strain");
  EXPECT_EQ(material_symmetry_name(MaterialSymmetry::Anisotropic), "anisotropic");
  EXPECT_EQ(relation_sense_display(RelationSense::Le), "<=");
  EXPECT_EQ(matrix_kind_debug(MatrixKind::Geometric), "Geometric");
}

// Every value of every name table parses back from its own name (in any
// case, with blanks around), and a table without debug forms shows its
// names; a text outside the table fails with the option's message.
template <class E>
void expect_round_trip(const EnumNames<E>& t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    const auto e = static_cast<E>(i);
    std::string shouted(t.name(e));
    for (char& ch : shouted) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(t.parse(" " + shouted + "\t"), std::optional<E>(e)) << t.name(e);
    EXPECT_EQ(t.parse_or_error(t.name(e)).value(), e);
    if (t.debug_forms.empty()) EXPECT_EQ(t.debug(e), t.name(e));
  }
  EXPECT_EQ(t.parse("no such value"), std::nullopt);
  EXPECT_EQ(t.parse_or_error(" no such value ").error().display(),
            unknown_option_message(t.option, "no such value"));
}

TEST(NamedOptions, NameTablesRoundTrip) {
  expect_round_trip(kPhysicsNames);
  expect_round_trip(kKinematicsNames);
  expect_round_trip(kMaterialSymmetryNames);
  expect_round_trip(kMatrixKindNames);
  EXPECT_EQ(kKinematicsNames.parse("solid"), std::optional<Kinematics>(Kinematics::Full3D));
  EXPECT_EQ(kPhysicsNames.debug(Physics::Radiation), "Radiation");
  EXPECT_EQ(kPhysicsCount, 6u);
  EXPECT_EQ(kMatrixKindCount, 4u);
}
