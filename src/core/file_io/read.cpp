#include "core/file_io/read.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "core/format.hpp"

namespace ror::fileio {

// ---- InputFile -------------------------------------------------------------

Result<InputFile> InputFile::open(const std::string& path, std::size_t head_bytes, HeadCheck check) {
  // The system would read the name only up to its first NUL: another file.
  if (path.find('\0') != std::string::npos) return Error::os(EINVAL, "reading", path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::os(errno, "reading", path);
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
  InputFile file(fd, path, size);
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
      error_(o.error_) {}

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
  while (done < n && error_ == 0) {
    const ssize_t got = ::read(fd_, dst + done, std::min<std::size_t>(n - done, std::size_t{1} << 30));
    if (got < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      break;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

Status InputFile::status() const {
  if (error_ != 0) return Error::os(error_, "reading", path_);
  return {};
}

// ---- FileBuffer --------------------------------------------------------------

Result<FileBuffer> FileBuffer::of(InputFile& file) {
  const std::uint64_t size = file.size().value_or(0);
  if (size == 0) return FileBuffer(file, nullptr, 0);
  if (size > std::numeric_limits<std::size_t>::max() / 2)
    return Error::os(EFBIG, "reading", file.path(), fmt::format("the file's {} bytes cannot be held in memory", size));
  void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    const int err = errno;
    return Error::os(err, "reading", file.path(),
                     fmt::format("the file's {} bytes cannot be held in memory ({})", size, os_description(err)));
  }
  return FileBuffer(file, static_cast<std::uint8_t*>(p), static_cast<std::size_t>(size));
}

FileBuffer::FileBuffer(FileBuffer&& o) noexcept
    : file_(o.file_), data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), filled_(o.filled_) {}

FileBuffer::~FileBuffer() {
  if (data_) ::munmap(data_, size_);
}

Status FileBuffer::fill(std::size_t n) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const std::size_t want = std::min(unread(), std::max(n, kPiece));
  const std::size_t got = file_->read(reinterpret_cast<char*>(data_ + filled_), want);
  filled_ += got;
  ROR_TRY(file_->status());
  if (got < want) size_ = filled_;  // the file shrank while it was read
  return {};
}

}  // namespace ror::fileio
