#include "archive/file_format.hpp"

#include "core/format.hpp"

namespace ror::archive {

namespace {

constexpr std::uint32_t kEntryVariants = 3;
constexpr std::uint32_t kValueVariants = 8;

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
      ByteSpan payload = ROR_TRY(r.bytes());
      return EntryView(InlineView{std::move(tag), payload});
    }
    default: return EntryView(ROR_TRY(decode_value(r)));
  }
}

Result<BodyView> decode_body(Reader& r) {
  BodyView body;
  body.writer_version = ROR_TRY(r.text());
  // Counts grow with the records actually read, never from the declared
  // number alone.
  const std::uint64_t n_records = ROR_TRY(r.u64());
  for (std::uint64_t i = 0; i < n_records; ++i) {
    RecordView rec;
    rec.id = ROR_TRY(r.u32());
    rec.type_name = ROR_TRY(r.text());
    rec.payload = ROR_TRY(r.bytes());
    body.records.push_back(std::move(rec));
  }
  const std::uint64_t n_roots = ROR_TRY(r.u64());
  for (std::uint64_t i = 0; i < n_roots; ++i) {
    std::string name = ROR_TRY(r.text());
    EntryView e = ROR_TRY(decode_entry(r));
    body.roots.insert_or_assign(std::move(name), std::move(e));  // a repeated name keeps the later entry
  }
  return body;
}

}  // namespace

void encode_value(Writer& w, const Value& v) {
  w.variant(static_cast<std::uint32_t>(v.index()));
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

Result<BodyView> decode_file(ByteSpan file, std::string_view path) {
  if (file.size() < kHeaderSize || std::memcmp(file.data(), kSignature, sizeof kSignature) != 0)
    return fail("{} is not a rororide archive (bad signature)", path);
  std::uint32_t format;
  std::memcpy(&format, file.data() + sizeof kSignature, sizeof format);
  if (format != kFormat)
    return fail("{} is in archive format {}, this build reads format {}. Before version 1.0.0 no conversion is offered.",
                path, format, kFormat);
  Reader r(file.subspan(kHeaderSize));
  return decode_body(r);
}

}  // namespace ror::archive
