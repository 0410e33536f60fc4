// The one way files are read and the one way they are written.
//
// Reading (`InputFile`): every reader of user files (archives, gmsh meshes)
// opens the file here, which reads its first bytes (a fixed, small count)
// and hands them, with the file's size, to the reader's check of its
// signature before a byte more is read. A file of the wrong kind is refused
// after that small read whatever its size (a device such as /dev/zero
// included); only a file that passes is read on, into a buffer mapped for
// the file's size and touched only as the reader asks for more
// (`FileBuffer`, a regular file) or grown piece by piece as its bytes
// arrive (a pipe).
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
// Errors name the path and keep the system's errno (`Error::os`). The two
// halves live in file_io/read and file_io/write; this header includes both.
#pragma once

#include "core/file_io/read.hpp"
#include "core/file_io/write.hpp"
