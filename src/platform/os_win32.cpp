// Windows side of the operating-system layer.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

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

// --- Rewriting a file safely, stopping a run ------------------------------------
//
// Every call here that takes a path uses the wide-character form, through
// `wide_path`.

namespace {

std::wstring wide_path(const std::string& path) {
  if (path.empty()) return std::wstring();
  int size = static_cast<int>(path.size());
  int length = MultiByteToWideChar(CP_ACP, 0, path.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.data(), size, wide.data(), length);
  return wide;
}

int fail_with_last_error() {
  errno = errno_from_win32(GetLastError());
  return 1;
}

}  // namespace

int os_link_noreplace(const std::string& from, const std::string& to) {
  std::wstring wide_from = wide_path(from);
  // The new file will replace `from`, and the link `to` must go again if the
  // rewrite fails: both need the file free for deleting, as the move that
  // this link stands in for does. A file another program holds open
  // without sharing that is refused here, before anything changes.
  HANDLE file =
      CreateFileW(wide_from.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail_with_last_error();
  bool linked = CreateHardLinkW(wide_path(to).c_str(), wide_from.c_str(), nullptr);
  DWORD code = GetLastError();
  CloseHandle(file);
  if (linked) return 0;
  // FAT and many network shares know no hard links; ENOSYS stands for that.
  bool unsupported =
      code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION || code == ERROR_TOO_MANY_LINKS;
  errno = unsupported ? ENOSYS : errno_from_win32(code);
  return 1;
}

bool os_link_unsupported(int error) {
  return error == ENOSYS;
}

int os_replace(const std::string& from, const std::string& to) {
  std::wstring wide_from = wide_path(from);
  std::wstring wide_to = wide_path(to);
  constexpr DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), flags)) return 0;
  DWORD code = GetLastError();
  DWORD attributes = GetFileAttributesW(wide_to.c_str());
  if (code != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
    SetLastError(code);
    return fail_with_last_error();
  }
  // A read-only file is never replaced. Its attribute belongs to the file,
  // not to the name, and the file lives on as the backup: lift it for the
  // move through a handle that stays with the file, then put it back.
  HANDLE old_file = CreateFileW(wide_to.c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (old_file == INVALID_HANDLE_VALUE) return fail_with_last_error();
  FILE_BASIC_INFO info{};
  info.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
  bool moved = SetFileInformationByHandle(old_file, FileBasicInfo, &info, sizeof info) &&
               MoveFileExW(wide_from.c_str(), wide_to.c_str(), flags);
  code = GetLastError();
  info.FileAttributes = attributes;
  SetFileInformationByHandle(old_file, FileBasicInfo, &info, sizeof info);
  CloseHandle(old_file);
  if (moved) return 0;
  SetLastError(code);
  return fail_with_last_error();
}

bool os_exists(const std::string& path) {
  return GetFileAttributesW(wide_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

os_writer_ptr os_create_like(const std::string& path, const os_reader_t& original,
                             bool replace_leftover) {
  // The new file takes the folder's permissions, as any new file does;
  // Windows keeps a file's read-only attribute with the backup.
  (void)original;
  std::wstring wide = wide_path(path);
  if (replace_leftover && !DeleteFileW(wide.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    fail_with_last_error();
    return nullptr;
  }
  // Shared for deleting, so that a stop can remove it while it is open.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    fail_with_last_error();
    return nullptr;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  std::FILE* file = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    int saved = errno;
    if (fd >= 0) {
      _close(fd);
    } else {
      CloseHandle(handle);
    }
    DeleteFileW(wide.c_str());
    errno = saved;
    return nullptr;
  }
  return os_writer_from_file(file);
}

int os_sync_file(std::FILE* file) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle)) return 0;
  return fail_with_last_error();
}

std::string os_program_path() {
  return "";  // Windows passes the program's full path as its first argument
}

namespace {

// The undo plan in the form the console handler needs.
struct prepared_plan_t {
  std::wstring remove[2];
  std::wstring move_from;
  std::wstring move_to;
  std::string restored_line;
  std::string failed_line;
};

// Guards the plan: the console handler runs on a thread of its own.
std::recursive_mutex& stop_lock() {
  static std::recursive_mutex lock;
  return lock;
}
prepared_plan_t* current_plan = nullptr;
std::atomic<bool> stop_asked{false};
HANDLE stop_handled = nullptr;  // set once the main thread has undone and told

// How long the handler waits for the main thread; closing the console
// leaves a process five seconds in all.
constexpr DWORD main_thread_wait_ms = 3000;

void write_console(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

bool run_plan(const prepared_plan_t& plan) {
  bool done = true;
  for (const std::wstring& path : plan.remove) {
    if (!path.empty() && !DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
      done = false;
  }
  if (!plan.move_from.empty() && !MoveFileExW(plan.move_from.c_str(), plan.move_to.c_str(), 0))
    done = false;
  return done;
}

// Asks the main thread to stop writing and undo; undoes what it can itself
// only when the main thread does not answer in time (blocked on a full pipe).
BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  {
    std::lock_guard<std::recursive_mutex> guard(stop_lock());
    if (current_plan == nullptr) {
      write_console(os_stop_line("", true));
      ExitProcess(1);
    }
    stop_asked.store(true);
  }
  if (WaitForSingleObject(stop_handled, main_thread_wait_ms) == WAIT_OBJECT_0) return TRUE;
  std::lock_guard<std::recursive_mutex> guard(stop_lock());
  if (current_plan != nullptr) {
    bool done = run_plan(*current_plan);
    write_console(done ? current_plan->restored_line : current_plan->failed_line);
  }
  ExitProcess(1);
}

}  // namespace

void os_init_stop() {
  stop_handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void os_defer_stop() {
  stop_lock().lock();
}

void os_resume_stop() {
  stop_lock().unlock();
}

void os_set_undo_plan(const os_undo_plan_t* plan) {
  prepared_plan_t* next = nullptr;
  if (plan != nullptr) {
    next = new prepared_plan_t{{wide_path(plan->remove[0]), wide_path(plan->remove[1])},
                               wide_path(plan->move_from),
                               wide_path(plan->path),
                               os_stop_line(plan->path, true),
                               os_stop_line(plan->path, false)};
  }
  std::lock_guard<std::recursive_mutex> guard(stop_lock());
  delete current_plan;
  current_plan = next;
}

bool os_stop_requested() {
  return stop_asked.load();
}

void os_request_stop() {
  stop_asked.store(true);
}

void os_clear_stop() {
  stop_asked.store(false);
}

void os_report_stop(const std::string& path, bool restored) {
  std::fputs(os_stop_line(path, restored).c_str(), stdout);
  std::fflush(stdout);
  if (stop_handled != nullptr) SetEvent(stop_handled);
}

int os_stop_status() {
  return 1;
}
