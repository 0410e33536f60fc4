// Writing user files: the one writer every function that writes goes
// through (see core/file_io.hpp for the whole picture).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/cancel.hpp"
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
  // probe between them; a large regular file's pieces are sent on to the
  // disk as it is written (64 MB behind), so that neither the rename nor
  // the removal after an interrupt has a whole file to write out after the
  // last poll. Every writer's bytes pass here.
  Status write(std::string_view bytes);
  // The write of one piece onto a pipe or device opened without blocking:
  // a full pipe is waited on (the lock let go, the probe asked every wait
  // slice), a signal polls the probe.
  Status write_waiting(std::string_view bytes);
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
  std::size_t offset_ = 0;  // bytes written so far through `write`
};

// Writes `bytes` to `path` through a `ReplacingFile`.
Status write_replacing(const std::string& path, std::string_view bytes, const Cancel& cancel = kNoCancel);

}  // namespace ror::fileio
