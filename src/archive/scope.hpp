// The per-thread write and read scopes of one save or one load.
//
// Write scope: while `with_write` runs, every shared object reached from
// the roots gets one 32-bit id (first-sight order: roots by name, then
// depth first through each object's handles) and its record is produced
// exactly once, under the object's shared lock; identity is the handle's
// block address, so copies of one handle share an id. Records finish in
// post-order: every record follows the records it refers to.
//
// Read scope: while `with_read` runs, every record is rebuilt in file
// order and registered under its id, so later records and the roots find
// it by id and share it: objects shared at save time are shared again.
//
// Each slot is thread-local and filled only during one save or load; a
// save and a load on different threads never see each other's ids. No
// scope bookkeeping is held while an object's bytes are produced or
// decoded, so nested handles can be interned or resolved from there.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "archive/file_format.hpp"
#include "archive/objects.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"
#include "core/handle.hpp"

namespace ror::archive::scope {

// "a Handle can only be serialized inside an archive: ..."
Error no_scope_error();

// ---- write side ---------------------------------------------------------

// The id of the object at `address` in the running save, producing its
// record with `produce` the first time (intern_handle of portable.hpp is
// the typed form). Fails outside a save, on a cycle (an object met again
// while its own bytes are produced; `display` names it), past 2^32
// objects, or with produce's own error.
Result<std::uint32_t> intern(const void* address, const char* type_name, FunctionRef<std::string()> display,
                             FunctionRef<Result<Bytes>()> produce);

struct Written {
  std::vector<Record> records;  // completion order
  EntryMap roots;
};

// Runs a save's roots through a fresh write scope: roots sorted stably by
// name as bytes, a name given twice refused ("archive: \"{}\" is given
// twice"), each root's entry built in that order. The scope is removed
// from the thread whatever happens.
Result<Written> with_write(std::span<const NamedRoot> roots);

// ---- read side ----------------------------------------------------------

// Registers a rebuilt object under its id (a repeated id replaces the
// earlier registration). Fails outside a load.
Status publish(std::uint32_t id, std::string type_name, AnyHandle object);

// The object registered under `id`, with its record's type name. Fails
// outside a load and for an id not registered yet ("archive: object #{}
// is referenced before it is defined — ..."), as a plain message: the
// handle reader wraps it as its record's fault.
Result<AnyHandle> lookup(std::uint32_t id);

// Rebuilds the records in file order, then the roots in name order, in a
// fresh read scope removed from the thread whatever happens. Objects that
// no root reaches are released at the end.
Result<Objects> with_read(std::span<const RecordView> records, const EntryViewMap& roots);

}  // namespace ror::archive::scope
