// The write and read scopes of one save or one load, over the per-thread
// id tables of handle_ids.hpp.
//
// Write scope: while `with_write` runs, every shared object reached from
// the roots gets one 32-bit id (first-sight order: roots by name, then
// depth first through each object's handles) and its record is produced
// exactly once, under the object's shared lock.
//
// Read scope: while `with_read` runs, every record is rebuilt in file
// order and registered under its id, so later records and the roots find
// it by id and share it: objects shared at save time are shared again.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "archive/file_format.hpp"
#include "archive/objects.hpp"
#include "codec/handle_ids.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"

namespace ror::archive::scope {

struct Written {
  std::vector<Record> records;  // completion order
  EntryMap roots;
};

// Runs a save's roots through a fresh write scope: roots sorted stably by
// name as bytes, a name given twice refused ("archive: \"{}\" is given
// twice"), each root's entry built in that order. The scope is removed
// from the thread whatever happens. `cancel` is polled after each root,
// where no object's lock is held (a poll runs the interpreter's signal
// handlers, which must not meet the shared locks a record is produced
// under); a record is produced whole, in tens of milliseconds for a
// mesh of millions of cells.
Result<Written> with_write(std::span<const NamedRoot> roots, const Cancel& cancel = kNoCancel);

// Rebuilds the records in file order, then the roots in name order, in a
// fresh read scope removed from the thread whatever happens. Objects that
// no root reaches are released at the end. An inline root of a type this
// build does not know is refused as `unknown_type` tells for the file's
// writer version.
Result<Objects> with_read(std::span<const RecordView> records, const EntryViewMap& roots,
                          std::string_view writer_version = kWriterVersion, const Cancel& cancel = kNoCancel);

// Nothing for a record type this build rebuilds, else an error: the body's
// decoder asks at each record, so a file whose records name no known type
// is refused at the first one (decode_body words the refusal).
Status check_record_type(std::string_view type_name);

}  // namespace ror::archive::scope
