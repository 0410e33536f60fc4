#include "archive/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "archive/scope.hpp"
#include "core/format.hpp"

namespace ror::archive {

namespace {

Error io_error(const char* verb, std::string_view path, int err) {
  return Error::io(fmt::format("{} {}: {}", verb, path, Error::from_errno(err).payload()));
}

// Closes a descriptor and removes a temporary file unless released.
class TempFile {
 public:
  TempFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) ::unlink(name_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // Closes the descriptor, reporting a failed close (a delayed write error).
  int close() {
    int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 ? 0 : errno;
  }
  void keep() { name_.clear(); }

 private:
  int fd_;
  std::string name_;
};

std::atomic<unsigned> g_temp_counter{0};

// A path that names no file: the system would read it only up to its first
// NUL character, which is another file.
Status check_path(const char* verb, const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return Error::io(fmt::format("{} {}: the path contains a NUL character, which no file name can hold", verb, path));
  return {};
}

Status write_all(int fd, const std::string& path, ByteSpan bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error("writing", path, errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Writes into a file that exists and is no regular file (a pipe, a
// terminal, a device): there is no archive to keep, and a rename would
// replace the special file itself with a regular one.
Status write_in_place(const std::string& path, ByteSpan bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return io_error("writing", path, errno);
  TempFile file(fd, {});  // closes only
  ROR_TRY(write_all(file.fd(), path, bytes));
  if (int err = file.close()) return io_error("writing", path, err);
  return {};
}

// The path the data goes to: symbolic links followed one by one, a link
// whose file does not exist yet included (writing creates that file, as
// opening the link for writing would). A relative link is read from the
// directory that holds it.
Result<std::string> link_target(const std::string& path) {
  constexpr int kMaxHops = 40;  // the system's own limit
  std::string p = path;
  for (int hop = 0; hop < kMaxHops; ++hop) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::string link(std::max<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, 4096), '\0');
    const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
    if (n < 0) return io_error("writing", path, errno);
    link.resize(static_cast<std::size_t>(n));
    if (link.empty()) return io_error("writing", path, ENOENT);
    if (link.front() != '/') {
      const std::size_t slash = p.rfind('/');
      if (slash != std::string::npos) link.insert(0, p, 0, slash + 1);
    }
    p = std::move(link);
  }
  return io_error("writing", path, ELOOP);
}

// Writes all bytes to `path` through a temporary file in the same
// directory, renamed over the target only after every byte is written and
// the file is closed. A symbolic link is followed (the file it names is
// replaced or created, the link stays); an existing file keeps its
// permission bits.
Status write_replacing(const std::string& path, ByteSpan bytes) {
  ROR_TRY(check_path("writing", path));
  const std::string target = ROR_TRY(link_target(path));
  struct stat st;
  const bool found = ::stat(target.c_str(), &st) == 0;
  if (found && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return write_in_place(path, bytes);
  const bool existed = found && S_ISREG(st.st_mode);

  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  int fd = -1;
  std::string temp;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = fmt::format("{}.{}.tmp-{}-{}", dir, base, ::getpid(), g_temp_counter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return io_error("writing", path, errno);
  }
  if (fd < 0) return io_error("writing", path, EEXIST);
  TempFile file(fd, temp);

  if (existed) (void)::fchmod(file.fd(), st.st_mode & 07777);
  ROR_TRY(write_all(file.fd(), path, bytes));
  if (int err = file.close()) return io_error("writing", path, err);
  if (::rename(file.name().c_str(), target.c_str()) != 0) return io_error("writing", path, errno);
  file.keep();
  return {};
}

Result<Bytes> read_whole(const std::string& path) {
  ROR_TRY(check_path("reading", path));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error("reading", path, errno);
  TempFile guard(fd, {});  // closes only
  Bytes data;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error("reading", path, errno);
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
  return write_replacing(path, file);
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
