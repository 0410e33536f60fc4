#include "core/file_io/read.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <limits>
#include <utility>

#include "core/file_io/wait.hpp"
#include "core/format.hpp"

namespace ror::fileio {

// ---- InputFile -------------------------------------------------------------

Result<InputFile> InputFile::open(const std::string& path, std::size_t head_bytes, HeadCheck check,
                                  const Cancel& cancel) {
  // The system would read the name only up to its first NUL: another file.
  if (path.find('\0') != std::string::npos) return Error::os(EINVAL, "reading", path);
  // Opened without waiting (a pipe's writer is waited for by the first
  // read, which can be interrupted however the signal arrives); the lock
  // is let go for the open all the same (a slow file system).
  int fd, err;
  for (;;) {
    void* wait = cancel.begin_wait();
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    err = errno;
    cancel.end_wait(wait);
    if (fd >= 0 || err != EINTR) break;
    ROR_TRY(cancel.check());  // a signal: Ctrl-C ends the wait
  }
  if (fd < 0) return Error::os(err, "reading", path);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Error::os(err, "reading", path);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Error::os(EISDIR, "reading", path);
  }
  std::optional<std::uint64_t> size;
  if (S_ISREG(st.st_mode)) size = static_cast<std::uint64_t>(st.st_size);
  // Reads block again; each read of a pipe or device waits for its bytes
  // first (`wait_ready`), so none blocks beyond a wait slice.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  InputFile file(fd, path, size, cancel);
  file.head_.resize(size ? static_cast<std::size_t>(std::min<std::uint64_t>(*size, head_bytes)) : head_bytes);
  // These bytes are served again by the first reads.
  file.head_.resize(file.read_fd(file.head_.data(), file.head_.size()));
  ROR_TRY(file.status());
  ROR_TRY(check(file.head_, size));
  return file;
}

InputFile::InputFile(InputFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      path_(std::move(o.path_)),
      size_(o.size_),
      head_(std::move(o.head_)),
      head_pos_(o.head_pos_),
      consumed_(o.consumed_),
      cancel_(o.cancel_),
      error_(o.error_),
      interrupted_(o.interrupted_) {}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t InputFile::read(char* dst, std::size_t n) {
  const std::size_t k = std::min(n, head_.size() - head_pos_);
  std::copy_n(head_.data() + head_pos_, k, dst);
  head_pos_ += k;
  const std::size_t done = k + read_fd(dst + k, n - k);
  consumed_ += done;
  return done;
}

std::size_t InputFile::read_fd(char* dst, std::size_t n) {
  std::size_t done = 0;
  while (done < n && error_ == 0 && !interrupted_) {
    if (!size_) {
      // A pipe or a device: its bytes (or its end) waited for first, the
      // probe asked meanwhile.
      if (Status s = wait_ready(fd_, POLLIN, *cancel_, "reading", path_); !s.ok()) {
        if (s.error().kind() == ErrorKind::Interrupted) interrupted_ = true;
        else error_ = EIO;
        break;
      }
    }
    // The lock is let go for the wait: a pipe may take as long as its
    // sender likes, and the sender may be another thread of this program.
    void* wait = cancel_->begin_wait();
    const ssize_t got = ::read(fd_, dst + done, std::min<std::size_t>(n - done, std::size_t{1} << 30));
    const int err = errno;
    cancel_->end_wait(wait);
    if (got < 0) {
      if (err == EINTR) {
        // A signal: Ctrl-C ends the reading, anything else resumes it.
        interrupted_ = !cancel_->check().ok();
        continue;
      }
      error_ = err;
      break;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

Status InputFile::status() const {
  if (interrupted_) return Error::interrupted();
  if (error_ != 0) return Error::os(error_, "reading", path_);
  return {};
}

// ---- FileBuffer --------------------------------------------------------------

namespace {

// Pipes: their buffer grows by this much at a time (made writable as it
// is filled), and is never smaller than the first of these.
constexpr std::size_t kPipeGrowth = std::size_t{1} << 24;
constexpr std::size_t kPipeMinimum = std::size_t{1} << 26;

// What the buffer of a pipe may hold: half of what this process can still
// map (its address-space limit less what it maps now) and of the
// machine's memory, so that the objects the bytes decode to find room
// too.
std::size_t pipe_capacity() {
  const long page = ::sysconf(_SC_PAGESIZE);
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  std::uint64_t room = page > 0 && pages > 0 ? static_cast<std::uint64_t>(page) * static_cast<std::uint64_t>(pages)
                                             : std::uint64_t{1} << 34;
  struct rlimit rl;
  if (::getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
    std::uint64_t mapped = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "re")) {
      unsigned long long vm_pages = 0;
      if (std::fscanf(f, "%llu", &vm_pages) == 1 && page > 0) mapped = vm_pages * static_cast<std::uint64_t>(page);
      std::fclose(f);
    }
    const std::uint64_t limit = rl.rlim_cur;
    room = std::min<std::uint64_t>(room, limit > mapped ? limit - mapped : 0);
  }
  room = std::min<std::uint64_t>(room / 2, std::numeric_limits<std::size_t>::max() / 4);
  return std::max<std::size_t>(static_cast<std::size_t>(room) & ~(kPipeGrowth - 1), kPipeMinimum);
}

}  // namespace

Result<FileBuffer> FileBuffer::of(InputFile& file) {
  if (!file.size()) {
    // A pipe: its address range is set aside now and made writable as its
    // bytes arrive (a range set aside without access costs no memory).
    std::size_t capacity = pipe_capacity();
    void* p = MAP_FAILED;
    for (; capacity >= kPipeMinimum; capacity /= 2) {
      p = ::mmap(nullptr, capacity, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (p != MAP_FAILED) break;
    }
    if (p == MAP_FAILED)
      return Error::os(ENOMEM, "reading", file.path(), "no room to hold the bytes of a pipe in memory");
    return FileBuffer(file, static_cast<std::uint8_t*>(p), capacity, false);
  }
  const std::uint64_t size = *file.size();
  if (size == 0) return FileBuffer(file, nullptr, 0, true);
  if (size > std::numeric_limits<std::size_t>::max() / 2)
    return Error::os(EFBIG, "reading", file.path(), fmt::format("the file's {} bytes cannot be held in memory", size));
  void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    const int err = errno;
    return Error::os(err, "reading", file.path(),
                     fmt::format("the file's {} bytes cannot be held in memory ({})", size, os_description(err)));
  }
  return FileBuffer(file, static_cast<std::uint8_t*>(p), static_cast<std::size_t>(size), true);
}

FileBuffer::FileBuffer(FileBuffer&& o) noexcept
    : file_(o.file_),
      data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      mapped_(std::exchange(o.mapped_, 0)),
      filled_(o.filled_),
      writable_(o.writable_),
      sized_(o.sized_),
      ended_(o.ended_) {}

FileBuffer::~FileBuffer() {
  if (data_) ::munmap(data_, mapped_);
}

Status FileBuffer::fill(std::size_t n) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  if (ended_) return {};
  const std::size_t room = size_ - filled_;
  const std::size_t want = std::min(std::max(n, kPiece), room);
  if (!sized_ && filled_ + want > writable_) {
    // A pipe: its buffer made writable a few megabytes ahead of its bytes.
    const std::size_t grown = std::min(size_, (filled_ + want + kPipeGrowth - 1) / kPipeGrowth * kPipeGrowth);
    if (::mprotect(data_ + writable_, grown - writable_, PROT_READ | PROT_WRITE) != 0)
      return Error::os(ENOMEM, "reading", file_->path(),
                       fmt::format("the pipe's first {} bytes cannot be held in memory", grown));
    writable_ = grown;
  }
  const std::size_t got = file_->read(reinterpret_cast<char*>(data_ + filled_), want);
  filled_ += got;
  ROR_TRY(file_->status());
  if (got < want) {  // a pipe closed, or a file that shrank while it was read
    ended_ = true;
    size_ = filled_;
    return {};
  }
  if (!sized_ && filled_ == size_ && (n > room || want == 0)) {
    // The pipe's buffer is full and more was asked for: the pipe must end
    // here, or what it sends cannot be held.
    char probe;
    if (file_->read(&probe, 1) == 0) {
      ROR_TRY(file_->status());
      ended_ = true;
      return {};
    }
    return Error::os(ENOMEM, "reading", file_->path(),
                     fmt::format("the pipe sends more than the {} bytes this process can hold in memory", size_));
  }
  return {};
}

}  // namespace ror::fileio
