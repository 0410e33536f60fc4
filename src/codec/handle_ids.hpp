// The ids of shared objects inside one save or one load, kept per thread.
//
// Write side: while a `WriteIds` lives on a thread, every shared object
// reached from the roots gets one 32-bit id (first-sight order) and its
// record is produced exactly once; identity is the handle's block address,
// so copies of one handle share an id. Records finish in post-order: every
// record follows the records it refers to.
//
// Read side: while a `ReadIds` lives on a thread, every rebuilt object is
// registered under its record's id, so later records and the roots find it
// by id and share it.
//
// Each table is thread-local and filled only during one save or load; a
// save and a load on different threads never see each other's ids. No
// table entry is held while an object's bytes are produced or decoded, so
// nested handles can be interned or resolved from there. The record
// writers and readers of the kinds reach these tables through the typed
// handle writer and reader (portable.hpp); the archive installs them
// (scope.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codec/codec.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"
#include "core/handle.hpp"

namespace ror::archive {

// One finished record of a save.
struct Record {
  Bytes payload;
  std::string type_name;
  std::uint32_t id;
};

}  // namespace ror::archive

namespace ror::archive::scope {

// "a Handle can only be serialized inside an archive: ..."
Error no_scope_error();

// The id of the object at `address` in the running save, producing its
// record with `produce` the first time (intern_handle of portable.hpp is
// the typed form). Fails outside a save, on a cycle (an object met again
// while its own bytes are produced; `display` names it), past 2^32
// objects, or with produce's own error.
Result<std::uint32_t> intern(const void* address, const char* type_name, FunctionRef<std::string()> display,
                             FunctionRef<Result<Bytes>()> produce);

// Registers a rebuilt object under its id (a repeated id replaces the
// earlier registration). Fails outside a load.
Status publish(std::uint32_t id, std::string type_name, AnyHandle object);

// The object registered under `id`, with its record's type name. Fails
// outside a load and for an id not registered yet ("object #{}
// is referenced before it is defined — ..."), as a plain message: the
// handle reader wraps it as its record's fault.
Result<AnyHandle> lookup(std::uint32_t id);

// The write table of one save, installed on this thread for the lifetime
// of this object and removed whatever happens (a table left behind by an
// earlier run is replaced).
class WriteIds {
 public:
  WriteIds();
  ~WriteIds();
  WriteIds(const WriteIds&) = delete;
  WriteIds& operator=(const WriteIds&) = delete;

  // The finished records in completion order, moved out of the table.
  std::vector<Record> take_records();
};

// The read table of one load, installed like `WriteIds`.
class ReadIds {
 public:
  ReadIds();
  ~ReadIds();
  ReadIds(const ReadIds&) = delete;
  ReadIds& operator=(const ReadIds&) = delete;

  // The record type name and object registered under `id`, or null.
  const std::pair<std::string, AnyHandle>* find(std::uint32_t id) const;
};

}  // namespace ror::archive::scope
