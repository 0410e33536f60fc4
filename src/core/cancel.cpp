/*
 * Holds one probe pointer per thread; each scope saves the previous pointer and restores it, so
 * scopes must end in reverse order.
 */
#include "core/cancel.hpp"

namespace ror {

namespace {
thread_local const Cancel* t_current = nullptr;
}  // namespace

const Cancel& current_cancel() { return t_current ? *t_current : kNoCancel; }

CancelScope::CancelScope(const Cancel& cancel) : previous_(t_current) { t_current = &cancel; }

CancelScope::~CancelScope() { t_current = previous_; }

}  // namespace ror
