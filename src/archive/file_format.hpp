// The archive file: a 12-byte header ("RORORIDE", then the format number 1
// as 4 bytes little-endian) followed by the body, encoded by codec.hpp:
//
//   Body    writer_version: text ("0.10.0")
//           records: list of (id: u32, type name: text, payload: bytes),
//                    each object after every object its payload refers to
//           roots:   map of name (text) -> Entry, names in ascending byte
//                    order (a reader keeps the later of two equal names)
//   Entry   0 Object (u32 id) | 1 Inline (tag: text, payload: bytes) |
//           2 Value (Value)
//   Value   0 Bool | 1 Int (i64) | 2 Float (f64) | 3 Text | 4 Bools |
//           5 Ints | 6 Floats | 7 Texts
//
// A shared object (a registry, sub-mesh, sub-space, field zone, matrix
// block ...) is stored once as a record; references between objects are
// their record ids. A container (mesh, space, field, matrix) is stored
// inline under its root name as the list of its zones' ids.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/codec.hpp"
#include "codec/handle_ids.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"

namespace ror::archive {

inline constexpr char kSignature[8] = {'R', 'O', 'R', 'O', 'R', 'I', 'D', 'E'};
inline constexpr std::uint32_t kFormat = 1;
inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::string_view kWriterVersion = "0.10.0";

// A plain root value; the alternative's index is its variant index.
using Value = std::variant<bool, std::int64_t, double, std::string, std::vector<bool>, std::vector<std::int64_t>,
                           std::vector<double>, std::vector<std::string>>;

struct ObjectRef {
  std::uint32_t id;
};
// A container stored under a root: its type name and its encoded form.
struct Inline {
  std::string tag;
  Bytes payload;
};
// The same when read: the payload borrowed from the file's bytes.
struct InlineView {
  std::string tag;
  ByteSpan payload;
};

using Entry = std::variant<ObjectRef, Inline, Value>;
using EntryView = std::variant<ObjectRef, InlineView, Value>;
// Root name -> entry, in ascending byte order of the names (std::string
// compares its chars as unsigned bytes).
using EntryMap = std::map<std::string, Entry>;
using EntryViewMap = std::map<std::string, EntryView>;

// One record of a file being loaded, its payload borrowed from the file.
struct RecordView {
  std::uint32_t id;
  std::string type_name;
  ByteSpan payload;
};

struct BodyView {
  std::string writer_version;
  std::vector<RecordView> records;
  EntryViewMap roots;
};

void encode_value(Writer& w, const Value& v);
Result<Value> decode_value(Reader& r);

// The whole file: header and body, in one buffer.
Bytes encode_file(const std::vector<Record>& records, const EntryMap& roots);

// Checks the 12-byte header (the whole file's first bytes, or more):
// "{path} is not a rororide archive (bad signature)" or the format number's
// refusal.
Status check_header(ByteSpan head, std::string_view path);

// Decodes the body (what follows the header) and checks that nothing
// follows it. `check_type` is asked about each record's type name as soon
// as it is read (its refusal ends the decoding there).
//
// The body must be what a writer of this format writes: a writer's version
// that reads as one ("0.10.0": digits first, then digits, letters, ".",
// "+" and "-"), and no byte after its last root. A type name that this
// build does not know is blamed on a newer build only when the writer's
// version is newer than this build's; in a file written by this build or
// an older one it is damage (a flipped bit in "SubMesh"), a serialization
// error like every other fault of the body. The format has no checksum:
// damage that leaves every field well-formed (a changed coordinate, a
// changed id that names another object of the same kind) is not detected.
using TypeCheck = FunctionRef<Status(std::string_view type_name)>;
Result<BodyView> decode_body(Reader& r, TypeCheck check_type);

// Whether a writer's version is newer than this build's (kWriterVersion),
// comparing the numbers between its dots; a version that is not one is
// not newer.
bool newer_than_this_build(std::string_view writer_version);

// The refusal of a type name (of a record or an inline root) that this
// build does not know, given the writer's version: a newer build's type, or
// damage (a serialization error).
Error unknown_type(std::string_view type_name, std::string_view writer_version);

// Checks the header and decodes the body of a whole file; `path` names it
// in the header messages. A fault of the body is a serialization error
// that says where it lies ("record #3 (SubMesh): cut short: ...", "the
// list of roots: ...").
Result<BodyView> decode_file(ByteSpan file, std::string_view path, TypeCheck check_type);

// Where a fault lies: "record #{id} ({type})".
std::string record_place(std::uint32_t id, std::string_view type_name);
// A serialization error with its place in front ("{where}: {text}"); other
// errors pass unchanged.
Error located(Error e, std::string_view where);

}  // namespace ror::archive
