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
  scope::Written written = ROR_TRY(scope::with_write(roots));
  Bytes file = encode_file(written.records, written.roots);
  written.records.clear();  // the payloads are in `file` now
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

}  // namespace

Result<Objects> load_bytes(ByteSpan file, std::string_view path) {
  Result<BodyView> body = decode_file(file, path);
  if (!body.ok()) return about_file(std::move(body).error(), path);
  // Any writer version is read the same way.
  Result<Objects> objects = scope::with_read(body->records, body->roots);
  if (!objects.ok()) return about_file(std::move(objects).error(), path);
  return objects;
}

Result<Objects> load(const std::string& path) {
  ROR_TRY(check_path("reading", path));
  // The header first: a file of another kind is refused after 12 bytes,
  // whatever its size.
  fileio::InputFile in = ROR_TRY(fileio::InputFile::open(
      path, kHeaderSize,
      [&](std::span<const char> head, std::optional<std::uint64_t>) {
        return check_header(ByteSpan(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()), path);
      }));
  Bytes file;
  ROR_TRY(in.read_rest(file));
  return load_bytes(file, path);
}

}  // namespace ror::archive
