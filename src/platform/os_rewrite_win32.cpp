// The steps of a safe rewrite on Windows. Every call that takes a path uses
// the wide-character form, through os_wide_path.
#include <cerrno>

#include "platform/os_rewrite.h"
#include "platform/os_win32.h"

namespace {

constexpr DWORD replace_flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

// Opens the file `path` for deleting it, as a link from it needs it: the new
// file will replace it, and the link must go again if the rewrite fails,
// both as the move that the link stands in for does. A file another program
// holds open without sharing that fails here, before anything changes.
HANDLE open_for_deleting(const std::wstring& path) {
  return CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

int os_check_link_source(const std::string& path) {
  HANDLE file = open_for_deleting(os_wide_path(path));
  if (file == INVALID_HANDLE_VALUE) return os_fail_with_last_error();
  CloseHandle(file);
  return 0;
}

int os_link_noreplace(const std::string& from, const std::string& to) {
  std::wstring wide_from = os_wide_path(from);
  HANDLE file = open_for_deleting(wide_from);
  if (file == INVALID_HANDLE_VALUE) return os_fail_with_last_error();
  bool linked = CreateHardLinkW(os_wide_path(to).c_str(), wide_from.c_str(), nullptr);
  DWORD code = GetLastError();
  CloseHandle(file);
  if (linked) return 0;
  // FAT and many network shares know no hard links; ENOSYS stands for that.
  bool unsupported =
      code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION || code == ERROR_TOO_MANY_LINKS;
  errno = unsupported ? ENOSYS : os_errno_from_win32(code);
  return 1;
}

bool os_link_unsupported(int error) {
  return error == ENOSYS;
}

int os_replace_read_only(const std::wstring& from, const std::wstring& to, DWORD attributes) {
  // The attribute belongs to the file, not to the name: a handle stays with
  // the old file under whatever name it keeps.
  HANDLE old_file = CreateFileW(to.c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (old_file == INVALID_HANDLE_VALUE) return os_fail_with_last_error();
  FILE_BASIC_INFO info{};
  info.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
  bool moved = SetFileInformationByHandle(old_file, FileBasicInfo, &info, sizeof info) &&
               MoveFileExW(from.c_str(), to.c_str(), replace_flags);
  DWORD code = GetLastError();
  info.FileAttributes = attributes;
  SetFileInformationByHandle(old_file, FileBasicInfo, &info, sizeof info);
  CloseHandle(old_file);
  if (moved) return 0;
  SetLastError(code);
  return os_fail_with_last_error();
}

int os_replace(const std::string& from, const std::string& to) {
  std::wstring wide_from = os_wide_path(from);
  std::wstring wide_to = os_wide_path(to);
  if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), replace_flags)) return 0;
  DWORD code = GetLastError();
  DWORD attributes = GetFileAttributesW(wide_to.c_str());
  // A read-only file is never replaced.
  if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return os_replace_read_only(wide_from, wide_to, attributes);
  SetLastError(code);
  return os_fail_with_last_error();
}

struct os_new_file_t {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

void os_new_file_deleter::operator()(os_new_file_t* file) const {
  if (file->handle != INVALID_HANDLE_VALUE) CloseHandle(file->handle);
  delete file;
}

os_new_file_ptr os_create_like(const std::string& path, const std::string& /*original*/,
                               bool replace_leftover) {
  // The new file takes the folder's permissions, as any new file does;
  // Windows keeps a file's read-only attribute with the backup.
  std::wstring wide = os_wide_path(path);
  if (!os_fits_the_system(wide)) return nullptr;
  if (replace_leftover && !DeleteFileW(wide.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    os_fail_with_last_error();
    return nullptr;
  }
  // Shared for deleting, so that a stop can remove it while it is open.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    os_fail_with_last_error();
    return nullptr;
  }
  os_new_file_ptr file(new os_new_file_t);
  file->handle = handle;
  return file;
}

int os_write_new_file(os_new_file_t& file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD asked = static_cast<DWORD>(bytes.size() < (1U << 30) ? bytes.size() : (1U << 30));
    DWORD written = 0;
    if (!WriteFile(file.handle, bytes.data(), asked, &written, nullptr))
      return os_fail_with_last_error();
    if (written == 0) {
      errno = EIO;
      return 1;
    }
    bytes.remove_prefix(written);
  }
  return 0;
}

int os_close_new_file(os_new_file_ptr file, bool synced) {
  int error = 0;
  if (synced && !FlushFileBuffers(file->handle)) {
    os_fail_with_last_error();
    error = errno;
  }
  if (!CloseHandle(file->handle) && error == 0) {
    os_fail_with_last_error();
    error = errno;
  }
  file->handle = INVALID_HANDLE_VALUE;
  errno = error;
  return error == 0 ? 0 : 1;
}

int os_sync_folder(const std::string&) {
  // FlushFileBuffers is documented for files and volumes, not folders, and
  // a volume needs an administrator: nothing is flushed.
  return 0;
}
