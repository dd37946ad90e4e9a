// Files as the tool reads them, their identity, and their names: the part
// of the operating-system layer that loading, rewriting and undoing share.
// Everything that touches files goes through here and os_rewrite.h, so that
// the rest of the tool behaves the same, byte for byte, on POSIX and on
// Windows.
//
// Paths are the tool's text: UTF-8 on Windows too, where only this layer
// turns them into the system's UTF-16; on POSIX a '\' separates folders as
// '/' does, since data sets come from Windows (messages keep the path as it
// was given). Failures return 1 and leave `errno` set to their cause.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Identity of a file (device and inode, or volume and file index), so that
// two spellings of one file compare equal.
struct os_file_id_t {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const os_file_id_t&) const = default;
};

// A file as it stands: its identity, size and time of the last change of
// its bytes. Two equal stamps of one name taken apart in time mean that the
// file there is still the one seen the first time, unchanged.
struct os_file_stamp_t {
  os_file_id_t id;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // in the system's own units
  bool operator==(const os_file_stamp_t&) const = default;
};

// The bytes of a whole file: a buffer that is not cleared before the file
// is read into it, as clearing it would cost one more pass over its memory.
struct os_bytes_t {
  std::unique_ptr<char[]> buffer;
  std::size_t size = 0;
  std::string_view view() const { return {buffer.get(), size}; }
};

// Doubles `capacity` and gives `bytes` a buffer of that size, with its bytes.
void os_grow_bytes(os_bytes_t& bytes, std::size_t& capacity);

// How reading a whole file went; `errno` is set to the cause of a failure.
enum class os_read_result { ok, open_failed, read_failed };

// Reads every byte of the file at `path` into `bytes`, as it is on the disk
// (nothing translated), and its stamp.
os_read_result os_read_file(const std::string& path, os_bytes_t& bytes, os_file_stamp_t& stamp);

// Fills `stamp` for the file at `path` (a symbolic link is followed), as
// os_read_file would. Returns 0 or 1.
int os_stamp_of(const std::string& path, os_file_stamp_t& stamp);

// True when something exists at `path`, a dangling symbolic link included.
bool os_exists(const std::string& path);

// True when `path` names a file itself: no folder, and no symbolic link (or
// other reparse point) that would lead to one elsewhere.
bool os_is_plain_file(const std::string& path);

// Deletes the file `path`. Returns 0 or 1.
int os_remove(const std::string& path);

// Renames `from` to `to`, never replacing an existing file: fails with EEXIST
// when `to` exists. Returns 0 or 1.
int os_rename_noreplace(const std::string& from, const std::string& to);

#ifndef _WIN32
// The no-replace rename as it is done where the system has no atomic one: a
// hard link claims `to` only when it is free, then `from` is dropped: the
// way `os_rename_noreplace` falls back on, alone, where it can be tested.
int os_rename_noreplace_by_link(const std::string& from, const std::string& to);
#endif

// The four parts of a path, with '\' and '/' both separating folders.
struct os_path_parts_t {
  std::string drive;  // "C:" or empty
  std::string dir;    // up to and including the last separator, or empty
  std::string name;   // the file name without its extension
  std::string ext;    // from the file name's last '.', or empty
};

// Splits `path` into drive, folder, name and extension; pure text work, the
// same on every system.
os_path_parts_t os_split_path(std::string_view path);

// The path of an include: `including_dir` (the including file's drive and
// folder, the tool's text) followed by `include_name` (bytes of the file,
// written in the file's own 8-bit code page). Windows reads the name in the
// ANSI code page, as the narrow calls the game uses always found it; POSIX
// joins the bytes as they are.
std::string os_include_path(std::string_view including_dir, std::string_view include_name);

#ifdef _WIN32
// The form of a path that the wide file calls take: `given` itself while it
// and its full path `full` fit in MAX_PATH, `full` when only that fits (a
// long detour through '..'), otherwise the extended-length form of `full`
// ("\\?\C:\...", or "\\?\UNC\server\share\..." for a share). That form is
// taken literally, so `full` must already be resolved ('.', '..' and '/'
// gone), as GetFullPathNameW leaves it.
std::wstring os_long_path_form(std::wstring_view given, std::wstring_view full);
#endif
