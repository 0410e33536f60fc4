// Saving and loading whole object graphs.
//
// `save` runs the roots through a write scope (scope.hpp), encodes the
// file in memory (format.hpp) and writes it to a temporary file beside the
// target, renamed over it only once every byte is written (core/file_io):
// a save that fails at any point, or is interrupted, leaves an existing
// archive as it was. A target that exists and is no regular file (a pipe,
// a device) is written in place. A path holding a NUL character names no
// file and is refused.
//
// `load` reads the 12-byte header first and refuses a file whose signature
// or format number is not ours before reading more (core/file_io); then
// it decodes the body as the rest is read and rebuilds the records and
// roots in a read scope. A body that is not what `save` writes (one that
// does not decode, a zero-filled one, bytes after its last root, a type
// name that no build up to this one writes) is refused as "{path}: damaged
// or truncated archive: {where}: {what}", where names the record (or root)
// that failed. Every loaded object is
// new; objects shared at save time are shared again. Nothing in a file is
// trusted: every count, index, size and id is checked before it is used.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "archive/file_format.hpp"
#include "archive/objects.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"

namespace ror::archive {

// I/O errors: "writing {path}: {system message}". `cancel` is polled while
// the file is written and before it replaces the target.
Status save(const std::string& path, std::span<const NamedRoot> roots, const Cancel& cancel = kNoCancel);

// I/O errors: "reading {path}: {system message}". The file is decoded as
// it is read, a pipe included: a body that goes wrong is refused after the
// bytes it took, and a pipe that sends more than can be held is refused
// (OSError ENOMEM) rather than read on. `cancel` lets the interpreter lock
// go while the read waits for input, and a Ctrl-C during that wait ends it.
Result<Objects> load(const std::string& path, const Cancel& cancel = kNoCancel);

// The same from bytes already in memory; `path` only names the data in
// the messages.
Result<Objects> load_bytes(ByteSpan file, std::string_view path);

}  // namespace ror::archive
