// Windows side of the operating-system layer.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "platform/os.h"

// Asks the MinGW-w64 C runtime to expand wildcards in the arguments before
// main runs, as a Windows user's shell does not.
extern "C" {
int _dowildcard = -1;
}

namespace {

// Maps the Win32 errors a rename or delete can meet onto errno values, so
// the message text comes from the same table as every other error.
int errno_from_win32(DWORD code) {
  switch (code) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EINVAL;
  }
}

}  // namespace

std::FILE* os_fopen_binary(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

int os_rename_noreplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
  if (MoveFileExA(from.c_str(), to.c_str(), 0)) return 0;
  errno = errno_from_win32(GetLastError());
  return 1;
}

int os_remove(const std::string& path) {
  if (DeleteFileA(path.c_str())) return 0;
  errno = errno_from_win32(GetLastError());
  return 1;
}

int os_file_id(const os_reader_t& reader, os_file_id_t& id) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(reader.file)));
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) {
    errno = EBADF;
    return 1;
  }
  id.device = info.dwVolumeSerialNumber;
  id.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return 0;
}

std::vector<std::string> os_arguments(int argc, char** argv) {
  return {argv, argv + argc};
}

void os_init_console() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}
