/*
 * Turns an object's address into the short text that displays it.
 */
#include "core/handle.hpp"

#include <cstdio>

namespace ror {

std::string short_identity(const void* address) {
  char buf[16];
  // Addresses a multiple of 16 MiB apart give equal text, so compare ids instead.
  auto low = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(address) & 0xFFFFFFu);
  std::snprintf(buf, sizeof buf, "#%x", low);
  return buf;
}

std::string handle_display(const char* name, const void* address) {
  std::string out = "<";
  out += name;
  out += ' ';
  out += short_identity(address);
  out += '>';
  return out;
}

}  // namespace ror
