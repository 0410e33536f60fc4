// The replaceable operator new/delete family, routed through the spilling
// allocator.
//
// Linked into the module, these definitions replace the C++ runtime's for the
// module only: the module exports nothing but its init function and carries
// its own static copy of the runtime, whose internal allocations therefore
// come here too. Every block is thus released by the allocator that made it.
//
// Plain forms use the default new alignment. Sized deletes decide by the
// placement rule; unsized ones let the allocator look the block up.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/spill.hpp"

namespace {

constexpr std::size_t kDefaultAlign = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

// A failed allocation ends the process (a spilled block whose file cannot
// be created, reserved or mapped included): no caller can recover from it,
// and unwinding through the interpreter or a C library is not an option.
[[noreturn]] void allocation_failed(std::size_t size) noexcept {
  char line[80];
  int n = std::snprintf(line, sizeof line, "memory allocation of %zu bytes failed\n", size);
  if (n > 0) {
    ssize_t ignored = write(2, line, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1);
    (void)ignored;
  }
  std::abort();
}

// The throwing forms: retry through an installed new-handler, then end the
// process with the standard allocation-failure report.
void* allocate_or_abort(std::size_t size, std::size_t align) {
  for (;;) {
    if (void* p = ror::spill::allocate(size, align)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) allocation_failed(size);
    handler();
  }
}

// The nothrow forms return null: their callers asked to handle failure.
void* allocate_or_null(std::size_t size, std::size_t align) noexcept {
  return ror::spill::allocate(size, align);
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_abort(size, kDefaultAlign); }
void* operator new[](std::size_t size) { return allocate_or_abort(size, kDefaultAlign); }
void* operator new(std::size_t size, std::align_val_t align) {
  return allocate_or_abort(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return allocate_or_abort(size, static_cast<std::size_t>(align));
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size, kDefaultAlign); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, kDefaultAlign);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, static_cast<std::size_t>(align));
}

void operator delete(void* p) noexcept { ror::spill::release_unknown(p); }
void operator delete[](void* p) noexcept { ror::spill::release_unknown(p); }
void operator delete(void* p, std::size_t size) noexcept { ror::spill::release(p, size, kDefaultAlign); }
void operator delete[](void* p, std::size_t size) noexcept { ror::spill::release(p, size, kDefaultAlign); }
void operator delete(void* p, std::align_val_t) noexcept { ror::spill::release_unknown(p); }
void operator delete[](void* p, std::align_val_t) noexcept { ror::spill::release_unknown(p); }
void operator delete(void* p, std::size_t size, std::align_val_t align) noexcept {
  ror::spill::release(p, size, static_cast<std::size_t>(align));
}
void operator delete[](void* p, std::size_t size, std::align_val_t align) noexcept {
  ror::spill::release(p, size, static_cast<std::size_t>(align));
}
void operator delete(void* p, const std::nothrow_t&) noexcept { ror::spill::release_unknown(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ror::spill::release_unknown(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { ror::spill::release_unknown(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  ror::spill::release_unknown(p);
}
