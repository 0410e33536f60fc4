/*
 * Builds the constant name table through which front relaxation is chosen.
 */
#include "mesher/common/front_relax.hpp"

#include <string_view>

namespace ror {

namespace {
constexpr std::string_view kNames[] = {"free", "along", "none"};
// The 2 is FrontRelax::None, so it must follow any reordering of kNames.
constexpr OptionAlias kAliases[] = {{"off", 2}};
}  // namespace

const OptionTable kFrontRelaxOption{"front relaxation", kNames, kAliases};

}  // namespace ror
