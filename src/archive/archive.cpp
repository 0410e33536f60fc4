#include "archive/archive.hpp"


#include "archive/scope.hpp"
#include "core/file_io.hpp"
#include "core/format.hpp"

namespace ror::archive {

namespace {

// A path that names no file: the system would read it only up to its first
// NUL character, which is another file.
Status check_path(const char* verb, const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return Error::io(fmt::format("{} {}: the path contains a NUL character, which no file name can hold", verb, path));
  return {};
}

}  // namespace

Status save(const std::string& path, std::span<const NamedRoot> roots, const Cancel& cancel) {
  scope::Written written = ROR_TRY(scope::with_write(roots, cancel));
  Bytes file = encode_file(written.records, written.roots);
  written.records.clear();  // the payloads are in `file` now
  ROR_TRY(cancel.check());
  ROR_TRY(check_path("writing", path));
  return fileio::write_replacing(path, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()),
                                 cancel);
}

namespace {

// A fault of the body, told with the file's name: a body that does not
// decode is "damaged or truncated"; an unknown type names the file too.
Error about_file(Error e, std::string_view path) {
  if (e.kind() == ErrorKind::Serialization)
    return Error::message(fmt::format("{}: damaged or truncated archive: {}", path, e.payload()));
  constexpr std::string_view kPrefix = "archive: ";
  if (e.kind() == ErrorKind::Message && e.payload().starts_with(kPrefix))
    return Error::message(fmt::format("{}: {}", path, e.payload().substr(kPrefix.size())));
  return e;
}

// The body of a file read as it is decoded (after its header).
// The probe is asked before each piece is read.
class FileSource final : public Source {
 public:
  FileSource(fileio::FileBuffer& buffer, const Cancel& cancel) : buffer_(buffer), cancel_(cancel) {}
  std::size_t unread() const override { return buffer_.unread(); }
  Result<ByteSpan> extend(std::size_t n) override {
    ROR_TRY(cancel_.check());
    ROR_TRY(buffer_.fill(n));
    return body();
  }
  ByteSpan body() const { return buffer_.filled().subspan(kHeaderSize); }

 private:
  fileio::FileBuffer& buffer_;
  const Cancel& cancel_;
};

// Decodes the body and rebuilds what it holds.
Result<Objects> load_body(Reader& r, std::string_view path, const Cancel& cancel = kNoCancel) {
  Result<BodyView> body = decode_body(r, [](std::string_view type) { return scope::check_record_type(type); });
  if (!body.ok()) return about_file(std::move(body).error(), path);
  // Any writer version is read the same way; it only tells an unknown
  // type of a newer build from damage.
  ROR_TRY(cancel.check());
  Result<Objects> objects = scope::with_read(body->records, body->roots, body->writer_version, cancel);
  if (!objects.ok()) return about_file(std::move(objects).error(), path);
  return objects;
}

}  // namespace

Result<Objects> load_bytes(ByteSpan file, std::string_view path) {
  ROR_TRY(check_header(file, path));
  Reader r(file.subspan(kHeaderSize));
  return load_body(r, path);
}

Result<Objects> load(const std::string& path, const Cancel& cancel) {
  ROR_TRY(check_path("reading", path));
  // The decoders of the records poll it too.
  const CancelScope scope(cancel);
  // The header first: a file of another kind is refused after 12 bytes,
  // whatever its size.
  fileio::InputFile in = ROR_TRY(fileio::InputFile::open(
      path, kHeaderSize,
      [&](std::span<const char> head, std::optional<std::uint64_t>) {
        return check_header(ByteSpan(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()), path);
      },
      cancel));
  // The body is decoded as it is read, a regular file and a pipe alike:
  // every declared size is checked against a file's size before more is
  // read, and a body that goes wrong is refused after the bytes it took
  // (a pipe sending a header and then zeros, at its first bytes).
  fileio::FileBuffer buffer = ROR_TRY(fileio::FileBuffer::of(in));
  ROR_TRY(buffer.fill(kHeaderSize));
  if (buffer.filled().size() < kHeaderSize) return fail("{} is not a rororide archive (bad signature)", path);
  FileSource source(buffer, cancel);
  Reader r(source.body(), nullptr, &source);
  Result<Objects> objects = load_body(r, path, cancel);
  // A failed read (or an interrupted wait) is what went wrong, not the
  // bytes it left out.
  ROR_TRY(in.status());
  return objects;
}

}  // namespace ror::archive
