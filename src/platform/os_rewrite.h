// The steps of a safe rewrite of a file: a second name for the old file, a
// new file beside it written and flushed to the disk, and the renames that
// put it in place, none of which ever replaces a file it must not.
//
// A rewrite keeps the file's own name on its complete old text until the new
// text is complete on the disk: the backup is a second name (a hard link) of
// the old file, the new text goes to a temporary file beside it, is flushed,
// and then takes the file's name in one rename. File systems without hard
// links write and flush the temporary file the same way, and only then
// rename the file to its backup name and the temporary file to the file's
// name. Failures return 1 and leave `errno` set to their cause.
#pragma once

#include <memory>
#include <string>
#include <string_view>

// Gives the existing file `from` the second name `to`, never replacing an
// existing file (fails with EEXIST when `to` exists). Returns 0 or 1.
int os_link_noreplace(const std::string& from, const std::string& to);

// True when `error`, from `os_link_noreplace`, says the file system (or the
// system's policy for this file) allows no hard link, rather than that the
// name or the folder is at fault.
bool os_link_unsupported(int error);

// Renames `from` to `to` in one step, replacing the file `to` if it exists.
// Returns 0 or 1.
int os_replace(const std::string& from, const std::string& to);

// Checks, changing nothing, what `os_link_noreplace` from `path` would find
// there: 0 when something is there to take a second name, 1 with `errno` set
// to the cause that step would fail with before it makes the link (no such
// file; on Windows also a file another program holds open without sharing
// its deletion). For a run that must not change the disk.
int os_check_link_source(const std::string& path);

// A new file being written.
struct os_new_file_t;
struct os_new_file_deleter {
  void operator()(os_new_file_t* file) const;  // closes it; errors are lost
};
using os_new_file_ptr = std::unique_ptr<os_new_file_t, os_new_file_deleter>;

// Creates `path` for writing, with the permission bits of the file at
// `original` (and its owner and group where the process may set them), set
// before any byte is written. With `replace_leftover`, whatever is at
// `path` (a file left by a run that was killed, or a symbolic link) is
// removed first and never followed; without it, an existing `path` fails
// with EEXIST. None on failure, with `errno` set.
os_new_file_ptr os_create_like(const std::string& path, const std::string& original,
                               bool replace_leftover);

// Writes all of `bytes` to `file`, in one system call where the system takes
// them all. Returns 0 or 1.
int os_write_new_file(os_new_file_t& file, std::string_view bytes);

// Closes `file`; with `synced`, first makes its bytes durable on the disk, so
// that a rename that follows never names a partial file after a power cut
// (a file system that cannot flush has nothing more to write). Returns 0 or
// 1, with `errno` set to the first cause.
int os_close_new_file(os_new_file_ptr file, bool synced);

// Makes the names in the folder `path` durable on the disk, so that a rename
// done in it survives a power cut. Returns 0, also where the system or the
// file system offers no such flush or the folder may not be opened for
// reading; 1 on an error of the disk or of the path, with `errno` set. POSIX
// opens the folder and syncs it; Windows does nothing, as it has no
// documented flush of a folder's entries.
int os_sync_folder(const std::string& path);
