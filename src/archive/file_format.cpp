/*
 * Turns records and named roots into the bytes of an archive and reads them back as views. The
 * layout is a raw signature and format number, the writer's version, then the counted records and
 * the counted roots. The encoders and decoders mirror each other field by field, so a change to
 * one side needs the same change on the other. While the body is decoded, serialization errors
 * gain the place they occurred, and the first failure ends the decoding.
 */
#include "archive/file_format.hpp"

#include "core/debug.hpp"
#include "core/format.hpp"

namespace ror::archive {

namespace {

// The alternative's index is itself written to the file, so reordering Entry or Value changes the
// format. Each decoder's `default` stands for the last index: a new alternative needs a higher
// count here and a case of its own.
constexpr std::uint32_t kEntryVariants = 3;
constexpr std::uint32_t kValueVariants = 8;

// A plain value carries two variant numbers, the entry's and then its own: an int64 root is
// written as 2, 1 and the integer.
void encode_entry(Writer& w, const Entry& e) {
  w.variant(static_cast<std::uint32_t>(e.index()));
  if (const auto* o = std::get_if<ObjectRef>(&e)) {
    w.u32(o->id);
  } else if (const auto* in = std::get_if<Inline>(&e)) {
    w.text(in->tag);
    w.bytes(in->payload);
  } else {
    encode_value(w, std::get<Value>(e));
  }
}

Result<EntryView> decode_entry(Reader& r) {
  switch (ROR_TRY(r.variant(kEntryVariants))) {
    case 0: return EntryView(ObjectRef{ROR_TRY(r.u32())});
    case 1: {
      std::string tag = ROR_TRY(r.text());
      // The tag is an owned string but the payload stays a span, so the bytes behind it must
      // outlive the view.
      ByteSpan payload = ROR_TRY(r.bytes());
      return EntryView(InlineView{std::move(tag), payload});
    }
    default: return EntryView(ROR_TRY(decode_value(r)));
  }
}

// A writer's version as `save` writes one: digits first, then digits,
// ASCII letters, ".", "+" and "-", at most 64 bytes.
bool reads_as_version(std::string_view v) {
  // The empty test comes first because v[0] is read in the same condition.
  if (v.empty() || v.size() > 64 || v[0] < '0' || v[0] > '9') return false;
  for (char c : v)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
          c == '-'))
      return false;
  return true;
}

// The numbers at the start of each dot-separated part ("0.10.0rc1" ->
// 0, 10, 0).
std::vector<std::uint64_t> version_numbers(std::string_view v) {
  std::vector<std::uint64_t> out;
  std::size_t i = 0;
  // The `<=` gives a trailing dot a last part of 0 ("1." -> 1, 0). Accumulation stops once n
  // reaches 2^56, so n * 10 + 9 cannot overflow 64 bits; digits left over, like a suffix such as
  // "rc1", are skipped by the search for the next dot.
  while (i <= v.size()) {
    std::uint64_t n = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9' && n < (std::uint64_t{1} << 56)) n = n * 10 + (v[i++] - '0');
    out.push_back(n);
    const std::size_t dot = v.find('.', i);
    if (dot == std::string_view::npos) break;
    i = dot + 1;
  }
  return out;
}

}  // namespace

bool newer_than_this_build(std::string_view writer_version) {
  if (!reads_as_version(writer_version)) return false;
  std::vector<std::uint64_t> theirs = version_numbers(writer_version), ours = version_numbers(kWriterVersion);
  // Padding with zeros makes "1.2" equal to "1.2.0"; otherwise the longer vector would compare
  // greater. The comparison is numeric, part by part, so 0.10 is newer than 0.9, while "0.10.0rc1"
  // equals "0.10.0".
  const std::size_t n = std::max(theirs.size(), ours.size());
  theirs.resize(n);
  ours.resize(n);
  return theirs > ours;
}

// The writer's version decides between a newer build and damage. The first message starts with
// "archive: " because about_file in archive.cpp looks for that prefix to put the path in its
// place.
Error unknown_type(std::string_view type_name, std::string_view writer_version) {
  if (newer_than_this_build(writer_version))
    return fail("archive: unknown object type \"{}\" — the file was written by a build that knows a type this one "
                "does not (version {}, this build is {})",
                type_name, writer_version, kWriterVersion);
  return Error::serialization(fmt::format(
      "the type name {} is none of the format's, and the writer's version {} is not newer than this build's",
      dbg::quoted_bytes(type_name), writer_version));
}

// Each field read through `at`, which puts the place of a fault in front
// of it.
Result<BodyView> decode_body(Reader& r, TypeCheck check_type) {
  // `where` is a callable so that the place is formatted only on failure. Both returns have type
  // R, as the lambda's deduced return type requires.
  auto at = [](auto&& result, auto&& where) {
    using R = std::decay_t<decltype(result)>;
    if (result.ok()) return std::move(result);
    return R(located(std::move(result).error(), where()));
  };
  BodyView body;
  body.writer_version = ROR_TRY(at(r.text(), [] { return std::string("the writer's version"); }));
  // A zero-filled body reads as an empty version, no record and no root.
  if (!reads_as_version(body.writer_version))
    return Error::serialization(
        fmt::format("the writer's version {} is not a version", dbg::quoted_bytes(body.writer_version)));
  // Counts grow with the records actually read, never from the declared
  // number alone.
  const std::uint64_t n_records = ROR_TRY(at(r.u64(), [] { return std::string("the number of records"); }));
  for (std::uint64_t i = 0; i < n_records; ++i) {
    auto nth = [&] { return fmt::format("record {} of {}", i + 1, n_records); };
    RecordView rec;
    rec.id = ROR_TRY(at(r.u32(), nth));
    rec.type_name = ROR_TRY(at(r.text(), nth));
    // Checked before the payload is read, so an unknown type is reported ahead of any fault in its
    // payload. The checker's own error is replaced by unknown_type's, which also weighs the
    // writer's version.
    if (Status known = check_type(rec.type_name); !known.ok())
      return located(unknown_type(rec.type_name, body.writer_version), nth());
    // The id and type are known by now, so a fault is placed by them instead of by position.
    rec.payload = ROR_TRY(at(r.bytes(), [&] { return record_place(rec.id, rec.type_name); }));
    body.records.push_back(std::move(rec));
  }
  const std::uint64_t n_roots = ROR_TRY(at(r.u64(), [] { return std::string("the number of roots"); }));
  for (std::uint64_t i = 0; i < n_roots; ++i) {
    std::string name = ROR_TRY(at(r.text(), [&] { return fmt::format("root {} of {}", i + 1, n_roots); }));
    EntryView e = ROR_TRY(at(decode_entry(r), [&] { return fmt::format("root \"{}\"", name); }));
    body.roots.insert_or_assign(std::move(name), std::move(e));  // a repeated name keeps the later entry
  }
  // Nothing after the last root: leftover bytes (text, a second copy of
  // the archive, zeros) are damage, not a part of the archive to ignore.
  if (!ROR_TRY(r.at_end())) {
    // The byte count is told only when the reader knows how much is left; otherwise the message
    // does without it.
    const std::size_t left = r.remaining();
    if (left < Reader::kUnknownRemaining)
      return Error::serialization(fmt::format("{} {} the last root", left, left == 1 ? "byte follows" : "bytes follow"));
    return Error::serialization("bytes follow the last root");
  }
  return body;
}

void encode_value(Writer& w, const Value& v) {
  w.variant(static_cast<std::uint32_t>(v.index()));
  // The branch is chosen by type, but decode_value chooses by the index written above, so its
  // cases must follow the order of Value's alternatives. The last `else` takes the vector of
  // strings.
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) w.boolean(x);
        else if constexpr (std::is_same_v<T, std::int64_t>) w.i64(x);
        else if constexpr (std::is_same_v<T, double>) w.f64(x);
        else if constexpr (std::is_same_v<T, std::string>) w.text(x);
        else if constexpr (std::is_same_v<T, std::vector<bool>>) w.bools(x);
        else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) w.i64s(x);
        else if constexpr (std::is_same_v<T, std::vector<double>>) w.f64s(x);
        else w.texts(x);
      },
      v);
}

Result<Value> decode_value(Reader& r) {
  switch (ROR_TRY(r.variant(kValueVariants))) {
    case 0: return Value(ROR_TRY(r.boolean()));
    case 1: return Value(ROR_TRY(r.i64()));
    case 2: return Value(ROR_TRY(r.f64()));
    case 3: return Value(ROR_TRY(r.text()));
    case 4: return Value(ROR_TRY(r.bools()));
    case 5: return Value(ROR_TRY(r.i64s()));
    case 6: return Value(ROR_TRY(r.f64s()));
    default: return Value(ROR_TRY(r.texts()));
  }
}

Bytes encode_file(const std::vector<Record>& records, const EntryMap& roots) {
  // An estimate rather than the exact size: a 1000-byte payload with a 10-byte type name adds
  // 1026, and roots are not summed.
  std::size_t payloads = 0;
  for (const Record& rec : records) payloads += rec.payload.size() + rec.type_name.size() + 16;
  Writer w(4096 + payloads);
  w.raw(kSignature, sizeof kSignature);
  w.raw(&kFormat, sizeof kFormat);
  w.text(kWriterVersion);
  w.u64(records.size());
  for (const Record& rec : records) {
    w.u32(rec.id);
    w.text(rec.type_name);
    w.bytes(rec.payload);
  }
  w.u64(roots.size());
  for (const auto& [name, entry] : roots) {
    w.text(name);
    encode_entry(w, entry);
  }
  return w.take();
}

std::string record_place(std::uint32_t id, std::string_view type_name) {
  return fmt::format("record #{} ({})", id, type_name);
}

Error located(Error e, std::string_view where) {
  // Other kinds pass unchanged, so an interrupted or failed read is not reported as damage. Nested
  // calls put the outermost place first.
  if (e.kind() != ErrorKind::Serialization) return e;
  return Error::serialization(fmt::format("{}: {}", where, e.payload()));
}

Status check_header(ByteSpan head, std::string_view path) {
  // The size test must come first: it keeps memcmp and the memcpy below inside the span. A file
  // shorter than the header is therefore reported as a bad signature.
  if (head.size() < kHeaderSize || std::memcmp(head.data(), kSignature, sizeof kSignature) != 0)
    return fail("{} is not a rororide archive (bad signature)", path);
  std::uint32_t format;
  // Copied out because the bytes in the span need not be aligned for a uint32.
  std::memcpy(&format, head.data() + sizeof kSignature, sizeof format);
  if (format != kFormat)
    return fail("{} is in archive format {}, this build reads format {}. Before version 1.0.0 no conversion is offered.",
                path, format, kFormat);
  return {};
}

// decode_body expects to start at the writer's version, hence the subspan past the header. Keep
// `file` alive while the result is in use, since inline payloads are read as spans.
Result<BodyView> decode_file(ByteSpan file, std::string_view path, TypeCheck check_type) {
  ROR_TRY(check_header(file, path));
  Reader r(file.subspan(kHeaderSize));
  return decode_body(r, check_type);
}

}  // namespace ror::archive
