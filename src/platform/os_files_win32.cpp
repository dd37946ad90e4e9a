// Reading files and their names on Windows. Every call that takes a path
// uses the wide-character form, through os_wide_path.
#include <algorithm>
#include <cerrno>

#include "platform/os_files.h"
#include "platform/os_win32.h"

namespace {

std::uint64_t joined(DWORD high, DWORD low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

// False, with `errno` set to EBADF, when the system does not tell.
bool stamp_of_handle(HANDLE handle, os_file_stamp_t& stamp) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    errno = EBADF;
    return false;
  }
  stamp.id = {info.dwVolumeSerialNumber, joined(info.nFileIndexHigh, info.nFileIndexLow)};
  stamp.size = joined(info.nFileSizeHigh, info.nFileSizeLow);
  stamp.modified = static_cast<std::int64_t>(
      joined(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  return true;
}

// Opens the existing file `path` for `access`, sharing it with others as
// `share` allows.
HANDLE open_existing(const std::string& path, DWORD access, DWORD share) {
  std::wstring wide = os_wide_path(path);
  if (!os_fits_the_system(wide)) return INVALID_HANDLE_VALUE;
  HANDLE handle = CreateFileW(wide.c_str(), access, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) os_fail_with_last_error();
  return handle;
}

// Reads from `handle` to its end into `bytes`, expecting about `expected`
// bytes. False on a read error, with `errno` set.
bool read_to_end(HANDLE handle, os_bytes_t& bytes, std::size_t expected) {
  std::size_t capacity = std::max<std::size_t>(expected + 1, 4096);
  bytes.buffer = std::make_unique_for_overwrite<char[]>(capacity);
  bytes.size = 0;
  for (;;) {
    if (bytes.size == capacity) os_grow_bytes(bytes, capacity);
    DWORD asked = static_cast<DWORD>(std::min<std::size_t>(capacity - bytes.size, 1U << 30));
    DWORD got = 0;
    if (!ReadFile(handle, bytes.buffer.get() + bytes.size, asked, &got, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) return true;  // a pipe's writer is done
      os_fail_with_last_error();
      return false;
    }
    if (got == 0) return true;
    bytes.size += got;
  }
}

}  // namespace

os_read_result os_read_file(const std::string& path, os_bytes_t& bytes, os_file_stamp_t& stamp) {
  // Shared as widely as a read allows: a program that holds the file open
  // for writing, or with the right to rename or delete it (an editor that
  // saves by renaming), must not keep it from being read. A file renamed or
  // deleted meanwhile is still the one the stamp, taken from this handle,
  // names; a later stamp of the path tells it from what is there then.
  HANDLE handle =
      open_existing(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (handle == INVALID_HANDLE_VALUE) return os_read_result::open_failed;
  bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  bool read = stamp_of_handle(handle, stamp) &&
              read_to_end(handle, bytes, disk ? static_cast<std::size_t>(stamp.size) : 0);
  int saved = errno;
  CloseHandle(handle);
  errno = saved;
  return read ? os_read_result::ok : os_read_result::read_failed;
}

int os_stamp_of(const std::string& path, os_file_stamp_t& stamp) {
  HANDLE handle = open_existing(path, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (handle == INVALID_HANDLE_VALUE) return 1;
  bool stamped = stamp_of_handle(handle, stamp);
  CloseHandle(handle);
  return stamped ? 0 : 1;
}

bool os_exists(const std::string& path) {
  return GetFileAttributesW(os_wide_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool os_is_plain_file(const std::string& path) {
  DWORD attributes = GetFileAttributesW(os_wide_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

int os_remove(const std::string& path) {
  std::wstring wide = os_wide_path(path);
  if (!os_fits_the_system(wide)) return 1;
  if (DeleteFileW(wide.c_str())) return 0;
  return os_fail_with_last_error();
}

int os_rename_noreplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
  std::wstring wide_from = os_wide_path(from);
  std::wstring wide_to = os_wide_path(to);
  if (!os_fits_the_system(wide_from) || !os_fits_the_system(wide_to)) return 1;
  if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), 0)) return 0;
  return os_fail_with_last_error();
}

std::string os_include_path(std::string_view including_dir, std::string_view include_name) {
  std::string path(including_dir);
  path += os_utf8_text(os_wide_text(include_name, CP_ACP));
  return path;
}
