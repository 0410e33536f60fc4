#include "core/file_io/write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

#include "core/file_io/wait.hpp"
#include "core/format.hpp"

namespace ror::fileio {

namespace {

// Writes go out in pieces of this size, the probe polled between them: an
// interrupt is honoured within one piece's write time.
constexpr std::size_t kWritePiece = std::size_t{1} << 22;
// What a write leaves to the rename (which writes it out at once on ext4,
// a tenth of a second per 150 MB that no poll can split): the last 64 MB.
// Bytes further behind are sent on to the disk as the write goes, and
// those twice as far behind waited for, so that the removal of a
// temporary after an interrupt waits for little. A file smaller than that
// is left to the rename whole (measured: sending every piece of a 40 MB
// binary VTK file on at once made its export take twice as long).
constexpr std::size_t kLeftToRename = std::size_t{64} << 20;

// A temporary whose writer cannot be asked (another host, or a host
// restarted since) is taken for abandoned once it is this old: a live
// writer keeps its file's time fresh as it writes.
constexpr std::time_t kAbandonedSeconds = 3600;

std::atomic<unsigned> g_temp_counter{0};

// 64-bit FNV-1a: names the target in its temporaries' names.
std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ull;
  return h;
}

// The whole first line of a small system file, or empty.
std::string first_line(const char* path) {
  std::string out;
  if (std::FILE* f = std::fopen(path, "re")) {
    char buf[512];
    if (std::fgets(buf, sizeof buf, f)) out = buf;
    std::fclose(f);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The start time of a process (clock ticks since boot, field 22 of its
// stat line): with the pid it names the process across pid reuse. 0 when
// unknown.
std::uint64_t start_time_of(long pid) {
  const std::string line = first_line(fmt::format("/proc/{}/stat", pid).c_str());
  // The command name (field 2) may hold spaces and parentheses: count
  // from the last ')'.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::size_t at = close + 1;
  for (int field = 3; field < 22; ++field) {
    at = line.find(' ', at + 1);
    if (at == std::string::npos) return 0;
  }
  return std::strtoull(line.c_str() + at + 1, nullptr, 10);
}

// This host in this boot: a temporary made under another tag cannot be
// traced to a process here.
std::uint32_t host_tag() {
  static const std::uint32_t tag = [] {
    char host[256] = {};
    (void)::gethostname(host, sizeof host - 1);
    const std::uint64_t h = fnv1a(std::string(host) + "/" + first_line("/proc/sys/kernel/random/boot_id"));
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }();
  return tag;
}

// ".rr~<16 hex>~": the start of every temporary name of one target name.
std::string temp_prefix(std::string_view name) { return fmt::format(".rr~{:016x}~", fnv1a(name)); }

std::string temp_name(std::string_view name) {
  static const std::uint64_t self_start = start_time_of(::getpid());
  return fmt::format("{}{:08x}~{}~{:x}~{:x}", temp_prefix(name), host_tag(), ::getpid(), self_start,
                     g_temp_counter.fetch_add(1, std::memory_order_relaxed));
}

// Whether a temporary named `entry` (beginning with a target's prefix) was
// left by a writer that is gone: this host's process no longer running (or
// its pid now another process's), or another host's file untouched for an
// hour. A name that does not parse is left alone.
bool abandoned(int dir_fd, const std::string& entry, std::size_t prefix_size) {
  unsigned host = 0;
  long pid = 0;
  unsigned long long start = 0, n = 0;
  if (std::sscanf(entry.c_str() + prefix_size, "%8x~%ld~%llx~%llx", &host, &pid, &start, &n) != 4) return false;
  if (host == host_tag()) {
    if (pid <= 0) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    const std::uint64_t now = start_time_of(pid);
    return now != 0 && start != 0 && now != start;  // the pid was reused
  }
  struct stat st;
  if (::fstatat(dir_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  return std::time(nullptr) - st.st_mtime > kAbandonedSeconds;
}

// Removes, from the folder open as `dir_fd`, the abandoned temporaries of
// the given target names. Best effort: a folder that cannot be listed is
// left as it is.
void sweep(int dir_fd, std::span<const std::string> names) {
  std::vector<std::string> prefixes;
  for (const std::string& n : names) prefixes.push_back(temp_prefix(n));
  std::sort(prefixes.begin(), prefixes.end());
  prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  std::vector<std::string> doomed;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view entry(e->d_name);
    if (!entry.starts_with(".rr~")) continue;
    for (const std::string& p : prefixes)
      if (entry.starts_with(p) && abandoned(dir_fd, std::string(entry), p.size())) doomed.emplace_back(entry);
  }
  ::closedir(dir);
  for (const std::string& d : doomed) (void)::unlinkat(dir_fd, d.c_str(), 0);
}

// The folder a target lies in, for messages: as written, or the current
// folder's full path for a bare name.
std::string folder_for_message(const std::string& folder) {
  if (folder != ".") return folder;
  char cwd[PATH_MAX];
  return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : folder;
}

int open_folder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that may be searched but not listed still takes new files.
  if (fd < 0 && errno == EACCES) fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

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
    std::string link(std::max<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, 4096), '\0');
    const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
    if (n < 0) return Error::os(errno, "writing", path);
    link.resize(static_cast<std::size_t>(n));
    if (link.empty()) return Error::os(ENOENT, "writing", path);
    if (link.front() != '/') {
      const std::size_t slash = p.rfind('/');
      if (slash != std::string::npos) link.insert(0, p, 0, slash + 1);
    }
    p = std::move(link);
  }
  return Error::os(ELOOP, "writing", path);
}

// ---- ReplacingFile -----------------------------------------------------------

Result<ReplacingFile> ReplacingFile::open(const std::string& path, const Cancel& cancel) {
  // The system would read the name only up to its first NUL: another file.
  if (path.find('\0') != std::string::npos) return Error::os(EINVAL, "writing", path);
  const std::string target = ROR_TRY(link_target(path));
  const std::size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return Error::os(EISDIR, "writing", path);

  ReplacingFile file(cancel, path, std::move(folder), std::move(name));
  file.dir_fd_ = open_folder(file.folder_);
  if (file.dir_fd_ < 0) {
    const int err = errno;
    return Error::os(err, "writing", path,
                     fmt::format("cannot create a file in '{}' ({})", folder_for_message(file.folder_),
                                 os_description(err)));
  }
  const char* base = file.name_.c_str();
  struct stat st;
  const bool found = ::fstatat(file.dir_fd_, base, &st, 0) == 0;
  if (found && S_ISDIR(st.st_mode)) return Error::os(EISDIR, "writing", path);
  if (found && !S_ISREG(st.st_mode)) {
    // A pipe is opened without waiting for its reader: the open is tried
    // again every wait slice, the probe asked between tries, and every
    // write then waits for room the same way (`write`), so that Ctrl-C
    // ends a write onto a pipe nobody reads whichever thread it reaches.
    for (;;) {
      file.fd_ = ::openat(file.dir_fd_, base, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
      if (file.fd_ >= 0) break;
      const int err = errno;
      if (err != ENXIO && err != EINTR) return Error::os(err, "writing", path);
      ROR_TRY(wait_slice(cancel));
    }
    return file;
  }
  // A name longer than the folder takes is refused before anything is
  // written (the rename at the end would fail).
  const long name_max = ::fpathconf(file.dir_fd_, _PC_NAME_MAX);
  if (!found && name_max > 0 && file.name_.size() > static_cast<std::size_t>(name_max))
    return Error::os(ENAMETOOLONG, "writing", path);
  // An existing file is replaced only where opening it for writing would
  // succeed: renaming in a writable folder would otherwise replace a file
  // its owner made read-only.
  if (found && ::faccessat(file.dir_fd_, base, W_OK, AT_EACCESS) != 0) return Error::os(errno, "writing", path);

  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = temp_name(file.name_);
    file.fd_ = ::openat(file.dir_fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file.fd_ < 0) {
      if (errno == EEXIST) continue;
      const int err = errno;
      return Error::os(err, "writing", path,
                       fmt::format("cannot create a file in '{}' ({})", folder_for_message(file.folder_),
                                   os_description(err)));
    }
    file.temp_ = std::move(temp);
    if (found) (void)::fchmod(file.fd_, st.st_mode & 07777);
    return file;
  }
  return Error::os(EEXIST, "writing", path);
}

ReplacingFile::ReplacingFile(ReplacingFile&& o) noexcept
    : cancel_(o.cancel_),
      fd_(std::exchange(o.fd_, -1)),
      dir_fd_(std::exchange(o.dir_fd_, -1)),
      path_(std::move(o.path_)),
      folder_(std::move(o.folder_)),
      name_(std::move(o.name_)),
      temp_(std::exchange(o.temp_, {})),
      offset_(o.offset_) {}

ReplacingFile::~ReplacingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) {
    if (dir_fd_ < 0) dir_fd_ = open_folder(folder_);
    if (dir_fd_ >= 0) ::unlinkat(dir_fd_, temp_.c_str(), 0);
  }
  close_folder();
}

void ReplacingFile::close_folder() {
  if (dir_fd_ >= 0) ::close(std::exchange(dir_fd_, -1));
}

Status ReplacingFile::write(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += kWritePiece) {
    ROR_TRY(poll());
    const std::string_view piece = bytes.substr(at, kWritePiece);
    if (regular()) {
      if (const int err = write_all(fd_, piece)) return error(err);
    } else {
      ROR_TRY(write_waiting(piece));
    }
    // Out to the disk as the write goes, kLeftToRename behind it: a rename
    // over an existing file would otherwise write the whole file out at
    // once, after the last poll.
    offset_ += piece.size();
    if (regular() && offset_ > kLeftToRename) {
      start_writeback(offset_ - kLeftToRename - piece.size(), piece.size());
      if (offset_ > 2 * kLeftToRename) wait_writeback(offset_ - 2 * kLeftToRename - piece.size(), piece.size());
    }
  }
  return {};
}

Status ReplacingFile::write_waiting(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    const int err = errno;
    if (err == EINTR) {
      ROR_TRY(poll());
    } else if (err == EAGAIN) {
      // A pipe that is full: room waited for, the probe asked meanwhile.
      ROR_TRY(wait_ready(fd_, POLLOUT, *cancel_, "writing", path_));
    } else {
      return error(err);
    }
  }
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
  // A closed file of a series holds no descriptor at all: the folder is
  // opened again for the rename.
  if (!temp_.empty()) close_folder();
  if (fd_ < 0) return {};
  // A failed close reports a delayed write error: the file is incomplete.
  if (::close(std::exchange(fd_, -1)) != 0) return error(errno);
  return {};
}

Status ReplacingFile::rename_over(bool poll_first) {
  ROR_TRY(close());
  if (temp_.empty()) return {};
  if (poll_first) ROR_TRY(poll());
  if (dir_fd_ < 0) dir_fd_ = open_folder(folder_);
  if (dir_fd_ < 0) return error(errno);
  if (::renameat(dir_fd_, temp_.c_str(), dir_fd_, name_.c_str()) != 0) return error(errno);
  temp_.clear();
  return {};
}

Status ReplacingFile::commit() {
  const bool regular_file = regular();
  ROR_TRY(rename_over(true));
  if (regular_file && dir_fd_ >= 0) sweep(dir_fd_, std::span<const std::string>(&name_, 1));
  close_folder();
  return {};
}

Status ReplacingFile::commit_all(std::span<ReplacingFile> files) {
  // Renamed one by one, each folder descriptor closed again at once (a
  // series may hold thousands of files), then one sweep per folder for
  // every name written there.
  // The probe is asked once, before the first rename: an interrupt never
  // leaves some of the files replaced and others not.
  for (ReplacingFile& f : files) ROR_TRY(f.close());
  if (!files.empty()) ROR_TRY(files.front().poll());
  std::vector<std::pair<std::string, std::string>> written;  // (folder, name)
  for (ReplacingFile& f : files) {
    const bool regular_file = f.regular();
    ROR_TRY(f.rename_over(false));
    f.close_folder();
    if (regular_file) written.emplace_back(f.folder_, f.name_);
  }
  std::sort(written.begin(), written.end());
  for (std::size_t i = 0; i < written.size();) {
    std::size_t j = i;
    std::vector<std::string> names;
    for (; j < written.size() && written[j].first == written[i].first; ++j) names.push_back(written[j].second);
    const int dir_fd = open_folder(written[i].first);
    if (dir_fd >= 0) {
      sweep(dir_fd, names);
      ::close(dir_fd);
    }
    i = j;
  }
  return {};
}

Status write_replacing(const std::string& path, std::string_view bytes, const Cancel& cancel) {
  ReplacingFile file = ROR_TRY(ReplacingFile::open(path, cancel));
  ROR_TRY(file.write(bytes));
  return file.commit();
}

}  // namespace ror::fileio
