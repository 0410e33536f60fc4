// Reading user files: the one entry every reader goes through (see
// core/file_io.hpp for the whole picture).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/cancel.hpp"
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
  // Every read of the descriptor is a wait for input: `cancel` lets the
  // interpreter lock go around it, and an interrupted wait (a signal)
  // polls `cancel`, whose interrupt ends the reading (`status`).
  static Result<InputFile> open(const std::string& path, std::size_t head_bytes, HeadCheck check,
                                const Cancel& cancel = kNoCancel);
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
  // The first failure of a read, naming the path, or the interrupt.
  Status status() const;

 private:
  InputFile(int fd, std::string path, std::optional<std::uint64_t> size, const Cancel& cancel)
      : fd_(fd), path_(std::move(path)), size_(size), cancel_(&cancel) {}
  // Up to n bytes straight from the descriptor.
  std::size_t read_fd(char* dst, std::size_t n);
  int fd_;
  std::string path_;
  std::optional<std::uint64_t> size_;
  std::vector<char> head_;    // the checked opening bytes, served first
  std::size_t head_pos_ = 0;  // how many of them were read again
  std::uint64_t consumed_ = 0;
  const Cancel* cancel_;
  int error_ = 0;
  bool interrupted_ = false;
};

// The whole of a file in one buffer that is filled as its reader asks for
// more: the buffer is mapped at once (address space only) and its pages
// are touched only as bytes are read into them, so a reader that stops
// early (a refused file) costs what it read, and views into the bytes read
// stay valid as more arrive. A regular file is mapped for its size; a pipe
// or a device, whose size nobody knows, for as much as this process can
// hold beside the objects its bytes decode to (half of the address space
// and memory left), and a pipe that sends more is refused with an OSError
// naming it (ENOMEM), never read on until an allocation fails. The
// mapping is made directly rather than through the allocator: a size that
// does not fit is a refusal naming the file, never the end of the process.
class FileBuffer {
 public:
  // Everything `file` has not delivered yet (read from its start).
  static Result<FileBuffer> of(InputFile& file);
  FileBuffer(FileBuffer&& o) noexcept;
  FileBuffer& operator=(FileBuffer&&) = delete;
  FileBuffer(const FileBuffer&) = delete;
  ~FileBuffer();

  // The bytes read so far, from the file's first byte.
  std::span<const std::uint8_t> filled() const { return {data_, filled_}; }
  // Bytes of the file not read yet: for a pipe that has not ended, none
  // is known and this is kUnknown.
  std::size_t unread() const { return ended_ ? 0 : sized_ ? size_ - filled_ : kUnknown; }
  // Reads at least n more bytes (in pieces of at least 1 MiB, as far as the
  // file goes); fewer only when the file ends early, which then counts as
  // its end. A pipe's bytes beyond what the buffer can hold are refused.
  Status fill(std::size_t n);

  static constexpr std::size_t kUnknown = std::size_t{1} << 62;

 private:
  FileBuffer(InputFile& file, std::uint8_t* data, std::size_t size, bool sized)
      : file_(&file), data_(data), size_(size), mapped_(size), sized_(sized) {}
  InputFile* file_;
  std::uint8_t* data_;
  std::size_t size_;            // the file's size, or what a pipe's buffer can hold
  std::size_t mapped_;          // the mapping's length
  std::size_t filled_ = 0;
  std::size_t writable_ = 0;    // a pipe's buffer: the bytes made writable so far
  bool sized_;                  // a regular file, whose size is known
  bool ended_ = false;          // the file ended (a pipe closed, a file shrank)
};

}  // namespace ror::fileio
