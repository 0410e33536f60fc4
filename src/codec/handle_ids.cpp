/*
 * Numbers shared objects during a save and finds them again by number during a load, through two
 * thread-local tables that exist only between construction and destruction of their installer
 * objects. On a save, interning recurses: producing one object's bytes interns the handles inside
 * it, so ids follow first sight while records finish innermost first. On a load, each object must
 * be published before anything looks up its id.
 */
#include "codec/handle_ids.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <memory>
#include <optional>

#include "core/format.hpp"

namespace ror::archive::scope {

namespace {

// ---- the two per-thread slots ------------------------------------------

struct Slot {
  const char* type_name;         // while pending
  // Empty from the moment the id is given until the object's bytes are complete; meeting such a
  // slot again is how a cycle is detected.
  std::optional<Record> record;  // once finished
};

struct WriteScope {
  boost::unordered_flat_map<const void*, std::uint32_t> ids;
  std::vector<Slot> slots;  // indexed by id
  // Differs from id order: if A holds B, A gets id 0 and B id 1, but B finishes first, giving 1,
  // 0.
  std::vector<std::uint32_t> done_order;
};

struct ReadScope {
  boost::unordered_flat_map<std::uint32_t, std::pair<std::string, AnyHandle>> by_id;
};

thread_local std::unique_ptr<WriteScope> t_write;
thread_local std::unique_ptr<ReadScope> t_read;

constexpr std::uint64_t kMaxObjects = std::uint64_t{1} << 32;

}  // namespace

WriteIds::WriteIds() { t_write = std::make_unique<WriteScope>(); }
WriteIds::~WriteIds() { t_write.reset(); }

std::vector<Record> WriteIds::take_records() {
  WriteScope& s = *t_write;
  std::vector<Record> out;
  out.reserve(s.done_order.size());
  // Only finished ids are listed, so the optional is set here. The payloads are moved out, so call
  // this once, after the last intern.
  for (std::uint32_t id : s.done_order) out.push_back(std::move(*s.slots[id].record));
  return out;
}

ReadIds::ReadIds() { t_read = std::make_unique<ReadScope>(); }
ReadIds::~ReadIds() { t_read.reset(); }

const std::pair<std::string, AnyHandle>* ReadIds::find(std::uint32_t id) const {
  auto it = t_read->by_id.find(id);
  // Points into a flat map, whose entries move when it grows: don't keep it across a publish.
  return it == t_read->by_id.end() ? nullptr : &it->second;
}

Error no_scope_error() {
  return Error::message(
      "a Handle can only be serialized inside an archive: its value is an address, which means nothing outside "
      "this process. Use archive::save / archive::load.");
}

// ---- write side ------------------------------------------------------------

Result<std::uint32_t> intern(const void* address, const char* type_name, FunctionRef<std::string()> display,
                             FunctionRef<Result<Bytes>()> produce) {
  WriteScope* s = t_write.get();
  if (!s) return no_scope_error();
  if (auto it = s->ids.find(address); it != s->ids.end()) {
    const Slot& slot = s->slots[it->second];
    if (!slot.record)
      return fail(
          "the object graph has a cycle: {} refers back to itself through its own contents. Only recomputable "
          "caches may point backwards, and caches are not written.",
          display());
    return it->second;
  }
  if (s->slots.size() >= kMaxObjects) return Error::message("more than 4 billion objects in one archive");
  const auto id = static_cast<std::uint32_t>(s->slots.size());
  // Registered before the bytes are produced, so that a handle leading back here finds the pending
  // slot instead of recursing forever.
  s->ids.emplace(address, id);
  s->slots.push_back(Slot{type_name, std::nullopt});

  // No reference into the scope is kept while the bytes are produced: the
  // object's writer interns its own handles through this same scope.
  Result<Bytes> bytes = produce();
  if (!bytes.ok()) return std::move(bytes).error();  // the slot stays pending; the save fails

  s = t_write.get();
  // Indexed afresh by id, since nested interns may have reallocated the slots.
  s->slots[id].record = Record{std::move(bytes).value(), type_name, id};
  s->done_order.push_back(id);
  return id;
}

// ---- read side -------------------------------------------------------------

Status publish(std::uint32_t id, std::string type_name, AnyHandle object) {
  ReadScope* s = t_read.get();
  if (!s) return no_scope_error();
  s->by_id.insert_or_assign(id, std::make_pair(std::move(type_name), std::move(object)));
  return {};
}

Result<AnyHandle> lookup(std::uint32_t id) {
  const ReadScope* s = t_read.get();
  if (!s) return no_scope_error();
  auto it = s->by_id.find(id);
  if (it == s->by_id.end())
    return fail(
        "object #{} is referenced before it is defined",
        id);
  return it->second.second;
}

}  // namespace ror::archive::scope
