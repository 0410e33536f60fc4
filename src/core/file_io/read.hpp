// Reading user files: the one entry every reader goes through (see
// core/file_io.hpp for the whole picture).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/function_ref.hpp"

namespace ror::fileio {

// One file being read, from its first byte on.
class InputFile {
 public:
  // The reader's check of the opening bytes: `head` holds the first bytes
  // asked for (fewer when the file is shorter), `size` the file's size when
  // it is a regular file.
  using HeadCheck = FunctionRef<Status(std::span<const char> head, std::optional<std::uint64_t> size)>;

  // Opens `path` (a directory is refused), reads its first `head_bytes` and
  // runs `check` on them; the file is handed out only when it passes.
  static Result<InputFile> open(const std::string& path, std::size_t head_bytes, HeadCheck check);
  InputFile(InputFile&& o) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  InputFile(const InputFile&) = delete;
  ~InputFile();

  const std::string& path() const { return path_; }
  // The size of a regular file; none for a pipe or a device.
  std::optional<std::uint64_t> size() const { return size_; }
  // Up to n bytes from the current position (reading starts again at the
  // first byte: the checked head comes first); fewer only at the end of the
  // file or after a failure, which `status` then reports.
  std::size_t read(char* dst, std::size_t n);
  // The first failure of a read, naming the path.
  Status status() const;
  // Everything from the current position to the end, appended to `out` (a
  // vector of bytes): a regular file in one allocation of its size, a pipe
  // piece by piece as its bytes arrive.
  template <class Vec>
  Status read_rest(Vec& out) {
    if (size_ && *size_ > consumed_) out.reserve(out.size() + static_cast<std::size_t>(*size_ - consumed_));
    char piece[1 << 16];
    for (;;) {
      const std::size_t room = out.capacity() - out.size();
      if (room >= sizeof piece) {  // straight into the reserved space
        const std::size_t at = out.size();
        out.resize(at + room);
        const std::size_t got = read(reinterpret_cast<char*>(out.data()) + at, room);
        out.resize(at + got);
        if (got < room) break;
        continue;
      }
      const std::size_t got = read(piece, sizeof piece);
      out.insert(out.end(), piece, piece + got);
      if (got < sizeof piece) break;
    }
    return status();
  }

 private:
  InputFile(int fd, std::string path, std::optional<std::uint64_t> size) : fd_(fd), path_(std::move(path)), size_(size) {}
  // Up to n bytes straight from the descriptor.
  std::size_t read_fd(char* dst, std::size_t n);
  int fd_;
  std::string path_;
  std::optional<std::uint64_t> size_;
  std::vector<char> head_;    // the checked opening bytes, served first
  std::size_t head_pos_ = 0;  // how many of them were read again
  std::uint64_t consumed_ = 0;
  int error_ = 0;
};

// The whole of a regular file in one buffer that is filled as its reader
// asks for more: the buffer is mapped for the file's size at once (address
// space only) and its pages are touched only as bytes are read into them,
// so a reader that stops early (a refused file) costs what it read, and
// views into the bytes read stay valid as more arrive. The mapping is made
// directly rather than through the allocator: a size that does not fit is
// a refusal naming the file, never the end of the process.
class FileBuffer {
 public:
  // Everything `file` has not delivered yet (it must be a regular file
  // read from its start).
  static Result<FileBuffer> of(InputFile& file);
  FileBuffer(FileBuffer&& o) noexcept;
  FileBuffer& operator=(FileBuffer&&) = delete;
  FileBuffer(const FileBuffer&) = delete;
  ~FileBuffer();

  // The bytes read so far, from the file's first byte.
  std::span<const std::uint8_t> filled() const { return {data_, filled_}; }
  // Bytes of the file not read yet.
  std::size_t unread() const { return size_ - filled_; }
  // Reads at least n more bytes (in pieces of at least 1 MiB, as far as the
  // file goes); fewer only when the file ends early, which then counts as
  // its end.
  Status fill(std::size_t n);

 private:
  FileBuffer(InputFile& file, std::uint8_t* data, std::size_t size) : file_(&file), data_(data), size_(size) {}
  InputFile* file_;
  std::uint8_t* data_;
  std::size_t size_;
  std::size_t filled_ = 0;
};

}  // namespace ror::fileio
