/*
 * Replaces a file by writing a temporary beside it and renaming that over the target.
 * `ReplacingFile::open` resolves links, refuses targets that cannot be written and picks one of
 * two modes, which `temp_` records: a name there means a rename is still owed, an empty one that
 * the descriptor writes the target itself. `commit` closes before it renames, and the destructor
 * unlinks a temporary still named, so early error returns need no cleanup of their own.
 */
#include "core/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

namespace ror::fileio {

namespace {

// Shared by all threads: with the pid it keeps the names of concurrent temporaries apart. Only
// uniqueness matters, so relaxed order is enough.
std::atomic<unsigned> g_temp_counter{0};

}  // namespace

int write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

Result<std::string> link_target(const std::string& path) {
  constexpr int kMaxHops = 40;  // the system's own limit
  std::string p = path;
  for (int hop = 0; hop < kMaxHops; ++hop) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    // Some links, such as those under /proc, report a size of 0, hence the floor of 4096 bytes.
    std::string link(std::max<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, 4096), '\0');
    const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
    if (n < 0) return Error::os(errno, "writing", path);
    link.resize(static_cast<std::size_t>(n));
    if (link.empty()) return Error::os(ENOENT, "writing", path);
    if (link.front() != '/') {
      const std::size_t slash = p.rfind('/');
      // With p "out/cur.vtk" and link "run1.vtk", slash is 3 and the result "out/run1.vtk".
      if (slash != std::string::npos) link.insert(0, p, 0, slash + 1);
    }
    p = std::move(link);
  }
  return Error::os(ELOOP, "writing", path);
}

Result<ReplacingFile> ReplacingFile::open(const std::string& path) {
  // The system would read the name only up to its first NUL: another file.
  if (path.find('\0') != std::string::npos) return Error::os(EINVAL, "writing", path);
  std::string target = ROR_TRY(link_target(path));
  struct stat st;
  // A failed stat counts as no file yet; a missing folder then shows when the temporary is
  // created.
  const bool found = ::stat(target.c_str(), &st) == 0;
  if (found && S_ISDIR(st.st_mode)) return Error::os(EISDIR, "writing", path);
  if (found && !S_ISREG(st.st_mode)) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return Error::os(errno, "writing", path);
    return ReplacingFile(fd, path, std::move(target), {});
  }
  // An existing file is replaced only where opening it for writing would
  // succeed: renaming in a writable folder would otherwise replace a file
  // its owner made read-only.
  if (found && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return Error::os(errno, "writing", path);

  const std::size_t slash = target.rfind('/');
  // Keeps the slash, so "a/b.vtk" splits into "a/" and "b.vtk". The temporary must share the
  // target's folder because a rename cannot cross file systems.
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = dir + "." + base + ".tmp-" + std::to_string(::getpid()) + "-" +
                       std::to_string(g_temp_counter.fetch_add(1, std::memory_order_relaxed));
    // O_EXCL never opens a leftover of the same name; EEXIST moves on to the next counter value.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Error::os(errno, "writing", path);
    }
    // The umask trims the mode given to open but not fchmod, so the old bits arrive intact.
    if (found) (void)::fchmod(fd, st.st_mode & 07777);
    return ReplacingFile(fd, path, std::move(target), std::move(temp));
  }
  return Error::os(EEXIST, "writing", path);
}

// The source is left with -1 and an empty `temp_`, so its destructor neither closes nor unlinks
// what moved here.
ReplacingFile::ReplacingFile(ReplacingFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      path_(std::move(o.path_)),
      target_(std::move(o.target_)),
      temp_(std::exchange(o.temp_, {})) {}

ReplacingFile::~ReplacingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

Status ReplacingFile::write(std::string_view bytes) {
  if (const int err = write_all(fd_, bytes)) return error(err);
  return {};
}

void ReplacingFile::start_writeback(std::size_t offset, std::size_t length) {
  if (fd_ < 0 || length == 0) return;
  (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

void ReplacingFile::wait_writeback(std::size_t offset, std::size_t length) {
  if (fd_ < 0 || length == 0) return;
  (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
}

Status ReplacingFile::close() {
  if (fd_ < 0) return {};
  // A failed close reports a delayed write error: the file is incomplete.
  if (::close(std::exchange(fd_, -1)) != 0) return error(errno);
  return {};
}

Status ReplacingFile::commit() {
  ROR_TRY(close());
  if (temp_.empty()) return {};
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return error(errno);
  // Disarms the destructor's unlink and makes a second commit a no-op. After a failed rename the
  // name stays, so the temporary is still removed.
  temp_.clear();
  return {};
}

Status write_replacing(const std::string& path, std::string_view bytes) {
  ReplacingFile file = ROR_TRY(ReplacingFile::open(path));
  ROR_TRY(file.write(bytes));
  return file.commit();
}

}  // namespace ror::fileio
