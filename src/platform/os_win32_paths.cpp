// Paths, text and errors on Windows (see os_win32.h).
#include <cerrno>

#include "platform/os_files.h"
#include "platform/os_win32.h"

int os_errno_from_win32(DWORD code) {
  // The C runtime's own table gives the value wherever it has one, but for a
  // name too long and a write-protected medium (it says "No such file" and
  // "Permission denied") and for invalid names (it says "Invalid argument",
  // as for any error it does not know, though no file of that name can
  // exist).
  switch (code) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_FAIL_I24:
    case ERROR_DRIVE_LOCKED:
    case ERROR_NOT_LOCKED:
    case ERROR_LOCK_FAILED:
      return EACCES;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NOT_ENOUGH_QUOTA:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_BROKEN_PIPE:
      return EPIPE;
    default:
      // Drive not ready, sharing and lock violations and the rest of that
      // block are all refusals, as the C runtime counts them.
      if (code >= ERROR_WRITE_PROTECT && code <= ERROR_SHARING_BUFFER_EXCEEDED) return EACCES;
      return EINVAL;
  }
}

int os_fail_with_last_error() {
  errno = os_errno_from_win32(GetLastError());
  return 1;
}

std::wstring os_wide_text(std::string_view text, UINT code_page) {
  if (text.empty()) return {};
  int size = static_cast<int>(text.size());
  int length = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string os_utf8_text(std::wstring_view wide) {
  if (wide.empty()) return {};
  int size = static_cast<int>(wide.size());
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

namespace {

// The full path of `path` as the system resolves it (current folder, '.',
// '..', '/'), or empty when it cannot.
std::wstring full_path_of(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return {};
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // too small: `length` counts the terminating NUL
  }
}

}  // namespace

std::wstring os_wide_path(const std::string& path) {
  std::wstring wide = os_wide_text(path, CP_UTF8);
  std::wstring full = full_path_of(wide);
  if (full.empty()) return wide;
  return os_long_path_form(wide, full);
}

bool os_fits_the_system(const std::wstring& path) {
  constexpr std::size_t longest_path = 32767;
  if (path.size() <= longest_path) return true;
  errno = ENAMETOOLONG;
  return false;
}

std::wstring os_long_path_form(std::wstring_view given, std::wstring_view full) {
  constexpr std::wstring_view extended = L"\\\\?\\";
  constexpr std::wstring_view device = L"\\\\.\\";
  if (full.starts_with(extended) || full.starts_with(device)) return std::wstring(given);
  if (full.size() < MAX_PATH) return std::wstring(given.size() < MAX_PATH ? given : full);
  if (full.starts_with(L"\\\\")) return std::wstring(L"\\\\?\\UNC\\").append(full.substr(2));
  return std::wstring(extended).append(full);
}
