#include "archive/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "archive/scope.hpp"
#include "core/file_io.hpp"
#include "core/format.hpp"

namespace ror::archive {

namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { ::close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A path that names no file: the system would read it only up to its first
// NUL character, which is another file.
Status check_path(const char* verb, const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return Error::io(fmt::format("{} {}: the path contains a NUL character, which no file name can hold", verb, path));
  return {};
}

Result<Bytes> read_whole(const std::string& path) {
  ROR_TRY(check_path("reading", path));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::os(errno, "reading", path);
  Descriptor guard(fd);
  Bytes data;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::os(errno, "reading", path);
    }
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
  }
  return data;
}

}  // namespace

Status save(const std::string& path, std::span<const NamedRoot> roots) {
  scope::Written written = ROR_TRY(scope::with_write(roots));
  Bytes file = encode_file(written.records, written.roots);
  written.records.clear();  // the payloads are in `file` now
  ROR_TRY(check_path("writing", path));
  return fileio::write_replacing(path, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

Result<Objects> load_bytes(ByteSpan file, std::string_view path) {
  BodyView body = ROR_TRY(decode_file(file, path));
  // Any writer version is read the same way.
  return scope::with_read(body.records, body.roots);
}

Result<Objects> load(const std::string& path) {
  Bytes file = ROR_TRY(read_whole(path));
  return load_bytes(file, path);
}

}  // namespace ror::archive
