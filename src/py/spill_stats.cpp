// spill_stats(): the spilling allocator's counters, function 1 of the module.
#include "py/bind.hpp"
#include "core/spill.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// A new dict {"threshold", "count", "largest", "live", "peak"}, in that
// order; the threshold is None while spilling is off.
PyResult<Owned> spill_stats_impl() {
  const spill::SpillStats s = spill::spill_stats();
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return Raised{};
  const auto number = [](std::uint64_t v) { return Ref::steal(PyLong_FromUnsignedLongLong(v)); };
  const std::pair<const char*, Ref> items[] = {
      {"threshold", s.threshold == spill::kOff ? Ref::borrow(Py_None) : number(s.threshold)},
      {"count", number(s.count)},
      {"largest", number(s.largest)},
      {"live", number(s.live)},
      {"peak", number(s.peak)},
  };
  for (const auto& [key, value] : items) {
    if (!value || PyDict_SetItemString(dict.get(), key, value.get()) < 0) return Raised{};
  }
  return Owned{std::move(dict)};
}

const FunctionRecord g_spill_stats(
    1, def<"spill_stats()\n--\n\n"
           "Counters of the spilling allocator, as a dictionary.\n\n"
           "Keys, in this order: threshold (the block size in bytes from which a block is placed "
           "in a memory-mapped file of RORORIDE_SPILL_DIR, or None when spilling is off), count "
           "(blocks spilled so far), largest (the largest block spilled), live (bytes mapped now) "
           "and peak (the largest value live has reached).",
           &spill_stats_impl>());

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
