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
#include <cstddef>
#include <new>

#include "spill.hpp"

namespace {

constexpr std::size_t kDefaultAlign = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

// The throwing forms: retry through the installed new-handler, then throw
// std::bad_alloc, as the standard's own operator new does.
void* allocate_or_throw(std::size_t size, std::size_t align) {
  for (;;) {
    if (void* p = ror::spill::allocate(size, align)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* allocate_or_null(std::size_t size, std::size_t align) noexcept {
  try {
    return allocate_or_throw(size, align);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size, kDefaultAlign); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, kDefaultAlign); }
void* operator new(std::size_t size, std::align_val_t align) {
  return allocate_or_throw(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return allocate_or_throw(size, static_cast<std::size_t>(align));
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
