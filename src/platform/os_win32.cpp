// Windows side of the operating-system layer.
//
// The tool holds every path as UTF-8 and hands it to the system only through
// `wide_path`, so any name a user can give works whatever the ANSI code page
// spells, and long paths take the extended-length form. The command line is
// read as wide text and its wildcards are expanded here, as the C runtime
// expanded them when the arguments were narrow.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/os.h"

namespace {

// Maps the Win32 errors of opening, listing, renaming and deleting onto
// errno values, so the message text comes from the same table as every other
// error. The C runtime's own table gives the value wherever it has one, but
// for a name too long and a write-protected medium (it says "No such file" and
// "Permission denied") and for invalid names (it says "Invalid argument", as
// for any error it does not know, though no file of that name can exist).
int errno_from_win32(DWORD code) {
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

// Sets `errno` from the calling thread's last Win32 error; returns 1, the
// result of a failed call of this layer.
int fail_with_last_error() {
  errno = errno_from_win32(GetLastError());
  return 1;
}

std::wstring wide_text(std::string_view text, UINT code_page) {
  if (text.empty()) return {};
  int size = static_cast<int>(text.size());
  int length = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string utf8_text(std::wstring_view wide) {
  if (wide.empty()) return {};
  int size = static_cast<int>(wide.size());
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

// The full path of `path` as the system resolves it (current directory,
// '.', '..', '/'), or empty when it cannot.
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

// The one place where a path of the tool becomes a path of the system: its
// UTF-16 form, or the extended-length form of its full path when the path is
// too long for the ordinary form.
std::wstring wide_path(const std::string& path) {
  std::wstring wide = wide_text(path, CP_UTF8);
  std::wstring full = full_path_of(wide);
  if (full.empty()) return wide;
  return os_long_path_form(wide, full);
}

// A path of the system holds at most 32,767 UTF-16 units, even in the
// extended-length form. Refused here, so that every system says so the same
// way (Wine cuts such a path and then finds no such folder).
bool fits_the_system(const std::wstring& path) {
  constexpr std::size_t longest_path = 32767;
  if (path.size() <= longest_path) return true;
  errno = ENAMETOOLONG;
  return false;
}

// Stand before the path of an include or settings argument, which is never
// expanded: it names one file, and no file name matches the whole argument.
constexpr std::string_view include_prefix = "--include=";
constexpr std::string_view settings_prefix = "--settings=";

// The order in which the C runtime listed the matches of one argument (it
// sorted them as _stricmp does): by UTF-16 unit, with ASCII capitals counted
// as small letters, so "w_b" comes before "Wa" ('_' before 'a').
bool runtime_order(const std::wstring& a, const std::wstring& b) {
  auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c + (L'a' - L'A') : c; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](wchar_t x, wchar_t y) { return fold(x) < fold(y); });
}

// The names of the files and directories that `pattern` matches, '.' and
// '..' left out, hidden ones kept, in the runtime's order.
std::vector<std::wstring> matching_names(const std::string& pattern) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  std::wstring wide = wide_path(pattern);
  if (!fits_the_system(wide)) return names;
  HANDLE search = FindFirstFileW(wide.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.emplace_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::stable_sort(names.begin(), names.end(), runtime_order);
  return names;
}

// Appends the files that `argument` (holding a '*' or '?') names to `args`,
// each with the argument's own drive and directory text; an argument that
// matches nothing stays as it is, to fail when it is loaded.
void expand_wildcards(const std::string& argument, std::vector<std::string>& args) {
  std::size_t wildcard = argument.find_first_of("*?");
  std::size_t separator = argument.find_last_of("\\/:", wildcard);
  std::string directory;
  std::vector<std::wstring> names;
  // A ':' other than a drive's ("a:b*") starts no directory: the runtime
  // left such an argument alone.
  if (separator == std::string::npos || argument[separator] != ':' || separator == 1) {
    if (separator != std::string::npos) directory = argument.substr(0, separator + 1);
    names = matching_names(argument);
  }
  if (names.empty()) {
    std::printf("No file matches '%s'\n", argument.c_str());
    args.push_back(argument);
    return;
  }
  for (const std::wstring& name : names) args.push_back(directory + utf8_text(name));
}

UINT saved_output_code_page = 0;

void restore_output_code_page() {
  if (saved_output_code_page != 0) SetConsoleOutputCP(saved_output_code_page);
}

// Ctrl-C, Ctrl-Break and closing the window end the process without running
// `atexit` functions; the prompt the user returns to keeps its code page.
// Returning FALSE passes the event on to the next handler.
BOOL WINAPI restore_code_page_on_console_event(DWORD) {
  restore_output_code_page();
  return FALSE;
}

bool is_console(DWORD std_handle) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(std_handle), &mode) != 0;
}

}  // namespace

std::wstring os_long_path_form(std::wstring_view given, std::wstring_view full) {
  constexpr std::wstring_view extended = L"\\\\?\\";
  constexpr std::wstring_view device = L"\\\\.\\";
  if (full.starts_with(extended) || full.starts_with(device)) return std::wstring(given);
  if (full.size() < MAX_PATH) return std::wstring(given.size() < MAX_PATH ? given : full);
  if (full.starts_with(L"\\\\")) return std::wstring(L"\\\\?\\UNC\\").append(full.substr(2));
  return std::wstring(extended).append(full);
}

std::FILE* os_fopen_binary(const std::string& path, const char* mode) {
  // Shared as the C runtime's fopen shares a file: others may read and write
  // it, but not rename or delete it while it is open.
  std::wstring wide = wide_path(path);
  if (!fits_the_system(wide)) return nullptr;
  bool writing = mode[0] == 'w';
  HANDLE handle = CreateFileW(
      wide.c_str(), writing ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    fail_with_last_error();
    return nullptr;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                           (writing ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
  if (fd == -1) {
    CloseHandle(handle);
    errno = EMFILE;
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, mode);
  if (file == nullptr) {
    int saved = errno;
    _close(fd);
    errno = saved;
  }
  return file;
}

std::FILE* os_fopen_regular(const std::string& path) {
  // Opening a device or a pipe (\\.\ names) may be seen by its other end.
  if (path.starts_with("\\\\.\\") || path.starts_with("//./")) return nullptr;
  std::FILE* file = os_fopen_binary(path, "rb");
  if (file == nullptr) return nullptr;
  auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (GetFileType(handle) == FILE_TYPE_DISK) return file;
  std::fclose(file);
  return nullptr;
}

int os_rename_noreplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
  std::wstring wide_from = wide_path(from);
  std::wstring wide_to = wide_path(to);
  if (!fits_the_system(wide_from) || !fits_the_system(wide_to)) return 1;
  if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), 0)) return 0;
  return fail_with_last_error();
}

int os_remove(const std::string& path) {
  std::wstring wide = wide_path(path);
  if (!fits_the_system(wide)) return 1;
  if (DeleteFileW(wide.c_str())) return 0;
  return fail_with_last_error();
}

bool os_open_files_hold_their_names() {
  return true;
}

int os_file_stamp(const os_reader_t& reader, os_file_stamp_t& stamp) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(reader.file)));
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) {
    errno = EBADF;
    return 1;
  }
  auto joined = [](DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
  };
  stamp.id = {info.dwVolumeSerialNumber, joined(info.nFileIndexHigh, info.nFileIndexLow)};
  stamp.size = joined(info.nFileSizeHigh, info.nFileSizeLow);
  stamp.modified = static_cast<std::int64_t>(
      joined(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  return 0;
}

std::string os_include_path(std::string_view including_dir, std::string_view include_name) {
  std::string path(including_dir);
  path += utf8_text(wide_text(include_name, CP_ACP));
  return path;
}

std::vector<std::string> os_arguments(int argc, char** argv) {
  // The narrow `argv` holds each name in the ANSI code page, which spells
  // few scripts and turns letters it lacks into look-alikes ("é" into "e"):
  // the wide command line names every file exactly.
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    std::string argument = utf8_text(wide[i]);
    bool expands = i > 0 && argument.find_first_of("*?") != std::string::npos &&
                   !argument.starts_with(include_prefix) && !argument.starts_with(settings_prefix);
    if (expands) {
      expand_wildcards(argument, args);
    } else {
      args.push_back(std::move(argument));
    }
  }
  LocalFree(wide);
  return args;
}

void os_init_console() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Messages hold names as UTF-8: the console shows them right in its UTF-8
  // code page, which the prompt gets back when the run ends.
  UINT code_page = GetConsoleOutputCP();
  if (code_page != 0 && code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    saved_output_code_page = code_page;
    std::atexit(restore_output_code_page);
    SetConsoleCtrlHandler(restore_code_page_on_console_event, TRUE);
  }
}

void os_end_console() {
  DWORD processes[2];
  DWORD attached = GetConsoleProcessList(processes, 2);
  if (!os_should_wait_for_enter(attached, is_console(STD_INPUT_HANDLE),
                                is_console(STD_OUTPUT_HANDLE)))
    return;
  std::fputs("Press Enter to close this window.", stdout);
  std::fflush(stdout);
  int c = 0;
  while (c != '\n' && c != EOF) c = std::getchar();
}

// --- Rewriting a file safely, stopping a run ------------------------------------
//
// Every call here that takes a path uses the wide-character form, through
// `wide_path`.

namespace {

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
  HANDLE file = open_for_deleting(wide_path(path));
  if (file == INVALID_HANDLE_VALUE) return fail_with_last_error();
  CloseHandle(file);
  return 0;
}

int os_link_noreplace(const std::string& from, const std::string& to) {
  std::wstring wide_from = wide_path(from);
  HANDLE file = open_for_deleting(wide_from);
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

int os_sync_folder(const std::string&) {
  // FlushFileBuffers is documented for files and volumes, not folders, and
  // a volume needs an administrator: nothing is flushed.
  return 0;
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
std::unique_ptr<prepared_plan_t> current_plan;  // guarded by stop_lock()
HANDLE stop_handled = nullptr;                  // set once the main thread has undone and told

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
    os_request_stop();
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

struct os_worker_t {
  std::thread thread;
};

os_worker_ptr os_start_worker(std::function<void()> work) {
  // The console's stop events come on a thread of the system's own.
  auto worker = std::make_unique<os_worker_t>();
  try {
    worker->thread = std::thread(std::move(work));
  } catch (const std::system_error&) {
    return nullptr;
  }
  return os_worker_ptr(worker.release());
}

void os_worker_deleter::operator()(os_worker_t* worker) const {
  worker->thread.join();
  delete worker;
}

// Windows has no call that makes pages present without writing them.
struct os_prefaulter_t {};

os_prefaulter_ptr os_start_prefaulter() {
  return nullptr;
}

void os_prefault(os_prefaulter_t& /*prefaulter*/, const char* /*at*/, std::size_t /*size*/) {}

void os_prefaulter_deleter::operator()(os_prefaulter_t* prefaulter) const {
  delete prefaulter;
}

void os_defer_stop() {
  stop_lock().lock();
}

void os_resume_stop() {
  stop_lock().unlock();
}

void os_set_undo_plan(const os_undo_plan_t* plan) {
  std::unique_ptr<prepared_plan_t> next;
  if (plan != nullptr) {
    next = std::make_unique<prepared_plan_t>(
        prepared_plan_t{{wide_path(plan->remove[0]), wide_path(plan->remove[1])},
                        wide_path(plan->move_from),
                        wide_path(plan->path),
                        os_stop_line(plan->path, true),
                        os_stop_line(plan->path, false)});
  }
  std::lock_guard<std::recursive_mutex> guard(stop_lock());
  current_plan = std::move(next);
}

void os_stop_reported() {
  // The console handler waits for this before it lets the process end.
  if (stop_handled != nullptr) SetEvent(stop_handled);
}
