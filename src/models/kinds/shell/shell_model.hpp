// The shell formulation, a named option ("shell model"): "thick"
// (Reissner–Mindlin facets with an assumed transverse-shear field) or
// "kirchhoff" (discrete Kirchhoff facets, no transverse shear).
// Its index is also its archive form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "core/options.hpp"

namespace ror {

enum class ShellModel : std::uint8_t { Thick = 0, Kirchhoff = 1 };
inline constexpr std::string_view kShellModelNameList[] = {"thick", "kirchhoff"};
inline constexpr EnumNames<ShellModel> kShellModelNames{{"shell model", kShellModelNameList}, {}};
inline constexpr std::size_t kShellModelCount = std::size(kShellModelNameList);
inline constexpr const OptionTable& kShellModelOption = kShellModelNames.option;
inline std::string_view shell_model_name(ShellModel m) { return kShellModelNames.name(m); }

}  // namespace ror
