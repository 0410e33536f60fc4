// Message formatting: fmt plus the number rules of every message.
//
// Include this only in .cpp files that build messages; it pulls in fmt.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/num.hpp"

namespace ror {

// A message-kind error formatted in place.
template <class... Args>
Error fail(fmt::format_string<Args...> f, Args&&... args) {
  return Error::message(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace ror

// `Num` formats in the message form of core/num.hpp: the shortest decimal
// that reads back, with an exponent where plain decimals would be long.
template <>
struct fmt::formatter<ror::Num> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(ror::Num n, Ctx& ctx) const {
    char buf[ror::kShortestChars];
    return fmt::formatter<std::string_view>::format(std::string_view(buf, ror::write_shortest(buf, n.v)), ctx);
  }
};
