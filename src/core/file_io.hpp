// The one way files are read and the one way they are written.
//
// Reading (`InputFile`): every reader of user files (archives, gmsh meshes)
// opens the file here, which reads its first bytes (a fixed, small count)
// and hands them, with the file's size, to the reader's check of its
// signature before a byte more is read. A file of the wrong kind is refused
// after that small read whatever its size (a device such as /dev/zero
// included); only a file that passes is read on, through a buffer of the
// file's size (a regular file) or grown piece by piece as its bytes arrive
// (a pipe).
//
// Writing (`ReplacingFile`): every writer of user files (archives, VTK files
// and series, figures) writes into a temporary file beside its target and
// renames it over the target only once every byte is written and the file
// is closed: a failed write (a full disk, a file-size limit, an interrupt)
// leaves the previous file as it was and no partial file behind. Hence a
// write needs a folder in which a file can be created; where none can, the
// refusal names the folder ("cannot create a file in '<folder>' (<reason>)").
//
// Temporary names are short and fixed in form, so any name the file system
// accepts for a target can be written:
//   .rr~<hash of the target's name, 16 hex>~<host, 8 hex>~<pid>~<process start, hex>~<n, hex>
// A writer killed before its rename leaves its temporary behind; the next
// successful write of the same target (same folder, same name hash)
// removes those whose process is gone (this host, pid dead or reused) or
// which are more than an hour old (written from another host).
//
// Errors name the path and keep the system's errno (`Error::os`).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"

namespace ror::fileio {

// Writes all of `bytes` to `fd` at its offset, again after an interruption;
// the errno of a failure, else 0.
int write_all(int fd, std::string_view bytes);

// The file a path names once symbolic links are followed one by one (a link
// whose file does not exist yet included: writing creates that file, as
// opening the link for writing would). A relative link is read from the
// directory that holds it. Errors name `path`.
Result<std::string> link_target(const std::string& path);

// ---- reading -------------------------------------------------------------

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

// ---- writing -------------------------------------------------------------

// One file being replaced. `open` checks the target (a directory, a file
// that opening for writing would refuse, or a name longer than the folder
// accepts is refused now, with the errno open() would give) and creates the
// temporary file; `commit` closes it and renames it over the target.
// Destroyed without a commit, it removes the temporary file. An existing
// file keeps its permission bits; a target that exists and is no regular
// file (a pipe, a device) is written in place (a rename would replace the
// special file with a regular one).
//
// `cancel` is polled between pieces of a write and once more just before
// the rename: an interrupt stops the write with its error, the temporary
// file is removed and the target stays as it was.
class ReplacingFile {
 public:
  static Result<ReplacingFile> open(const std::string& path, const Cancel& cancel = kNoCancel);
  ReplacingFile(ReplacingFile&& o) noexcept;
  ReplacingFile& operator=(ReplacingFile&&) = delete;
  ReplacingFile(const ReplacingFile&) = delete;
  ~ReplacingFile();

  int fd() const { return fd_; }
  // The path the caller gave (what errors name).
  const std::string& path() const { return path_; }
  // A regular temporary file (not a special file written in place).
  bool regular() const { return !temp_.empty(); }
  // Writes all of `bytes` at the current offset, in pieces, polling the
  // probe between them.
  Status write(std::string_view bytes);
  // The probe's verdict (the interrupt error, or nothing).
  Status poll() const { return cancel_->check(); }
  // The error of a failed write with this errno, naming the path.
  Error error(int err) const { return Error::os(err, "writing", path_); }
  // Closes the file (checked: a failed close is a delayed write error). A
  // series of files closes each as it is written and renames them all at
  // the end, so that it holds only one descriptor at a time.
  Status close();
  // Closes the file if still open, polls the probe, renames the file over
  // the target and removes stale temporaries of the target.
  Status commit();
  // The same for several files: all renamed (in order), then the folders
  // swept once.
  static Status commit_all(std::span<ReplacingFile> files);

 private:
  ReplacingFile(const Cancel& cancel, std::string path, std::string folder, std::string name)
      : cancel_(&cancel), path_(std::move(path)), folder_(std::move(folder)), name_(std::move(name)) {}
  // Closes the file and renames it over the target (polling the probe
  // first when asked); the folder stays open for the sweep.
  Status rename_over(bool poll_first);
  void close_folder();

  const Cancel* cancel_;
  int fd_ = -1;
  int dir_fd_ = -1;       // the target's folder while the file is open
  std::string path_;      // as given
  std::string folder_;    // the target's folder, once links are followed ("." for none)
  std::string name_;      // the target's name in that folder
  std::string temp_;      // the temporary file's name in that folder (empty: written in place)
};

// Writes `bytes` to `path` through a `ReplacingFile`.
Status write_replacing(const std::string& path, std::string_view bytes, const Cancel& cancel = kNoCancel);

}  // namespace ror::fileio
