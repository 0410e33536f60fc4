/*
 * Labels a handle with its name and shortened address.
 */
#include "handle.hpp"

#include <cstdio>

namespace ror {

std::string handle_display(const char* name, const void* address) {
  char buf[16];
  // Keeps 24 bits, at most six hex digits, so addresses 0x1000000 apart print alike.
  auto low = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(address) & 0xFFFFFFu);
  std::snprintf(buf, sizeof buf, "%x", low);
  std::string out = "<";
  out += name;
  out += " #";
  out += buf;
  out += '>';
  return out;
}

}  // namespace ror
