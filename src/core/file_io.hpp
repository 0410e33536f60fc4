// Files written whole or not at all.
//
// Every writer of user files (archives, VTK files and series, figures)
// writes into a temporary file beside its target and renames it over the
// target only once every byte is written and the file is closed: a failed
// write (a full disk, a file-size limit, an interrupt) leaves the previous
// file as it was and no partial file behind. Errors name the path and keep
// the system's errno (`Error::os`).
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace ror::fileio {

// Writes all of `bytes` to `fd` at its offset, again after an interruption;
// the errno of a failure, else 0.
int write_all(int fd, std::string_view bytes);

// The file a path names once symbolic links are followed one by one (a link
// whose file does not exist yet included: writing creates that file, as
// opening the link for writing would). A relative link is read from the
// directory that holds it. Errors name `path`.
Result<std::string> link_target(const std::string& path);

// One file being replaced. `open` checks the target (a directory or a file
// that opening for writing would refuse is refused now, with the errno
// open() would give) and creates the temporary file; `commit` closes it and
// renames it over the target. Destroyed without a commit, it removes the
// temporary file. An existing file keeps its permission bits; a target
// that exists and is no regular file (a pipe, a device) is written in place
// (a rename would replace the special file with a regular one).
class ReplacingFile {
 public:
  static Result<ReplacingFile> open(const std::string& path);
  ReplacingFile(ReplacingFile&& o) noexcept;
  ReplacingFile& operator=(ReplacingFile&&) = delete;
  ReplacingFile(const ReplacingFile&) = delete;
  ~ReplacingFile();

  int fd() const { return fd_; }
  // The path the caller gave (what errors name).
  const std::string& path() const { return path_; }
  // A regular temporary file (not a special file written in place).
  bool regular() const { return !temp_.empty(); }
  // Writes all of `bytes` at the current offset.
  Status write(std::string_view bytes);
  // Starts writing the bytes at [offset, offset + length) out to the disk
  // and returns without waiting (advisory: a failure is left for close and
  // commit to report). A caller that writes a large file in pieces and
  // polls for interruption between them calls it after each piece: a
  // rename over an existing file makes some file systems (ext4) write the
  // whole file out inside the rename, a tenth of a second per 150 MB that
  // no poll could split.
  void start_writeback(std::size_t offset, std::size_t length);
  // Waits until the bytes at [offset, offset + length) are out on the
  // disk (advisory too). Waiting for the pieces a few behind the last one
  // bounds what is in flight, which the removal of the temporary file
  // after an interruption has to wait for.
  void wait_writeback(std::size_t offset, std::size_t length);
  // The error of a failed write with this errno, naming the path.
  Error error(int err) const { return Error::os(err, "writing", path_); }
  // Closes the file (checked: a failed close is a delayed write error). A
  // series of files closes each as it is written and renames them all at
  // the end, so that it holds only one descriptor at a time.
  Status close();
  // Closes the file if still open and renames it over the target.
  Status commit();

 private:
  ReplacingFile(int fd, std::string path, std::string target, std::string temp)
      : fd_(fd), path_(std::move(path)), target_(std::move(target)), temp_(std::move(temp)) {}
  int fd_;
  std::string path_, target_, temp_;
};

// Writes `bytes` to `path` through a `ReplacingFile`.
Status write_replacing(const std::string& path, std::string_view bytes);

}  // namespace ror::fileio
