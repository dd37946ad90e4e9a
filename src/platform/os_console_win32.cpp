// The console and the command line on Windows: the wide command line with
// its wildcards expanded here, as the C runtime expanded them when the
// arguments were narrow, and the console window's code page and its close.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/os_console.h"
#include "platform/os_win32.h"

namespace {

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
  std::wstring wide = os_wide_path(pattern);
  if (!os_fits_the_system(wide)) return names;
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
  // Kept as it is, as a POSIX shell keeps it: the run names it once.
  if (names.empty()) {
    args.push_back(argument);
    return;
  }
  for (const std::wstring& name : names) args.push_back(directory + os_utf8_text(name));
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

std::vector<std::string> os_arguments(int argc, char** argv) {
  // The narrow `argv` holds each name in the ANSI code page, which spells
  // few scripts and turns letters it lacks into look-alikes ("é" into "e"):
  // the wide command line names every file exactly.
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    std::string argument = os_utf8_text(wide[i]);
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

std::string os_program_path() {
  // A program typed at a prompt and found through PATH gets its name as
  // typed, not its path: only the module's own file name says where it is.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return "";
    if (length < path.size()) {
      path.resize(length);
      return os_utf8_text(path);
    }
    if (path.size() >= 32768) return "";
    path.resize(path.size() * 2);
  }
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

bool os_stdout_is_terminal() {
  return is_console(STD_OUTPUT_HANDLE);
}

bool os_stdout_takes_colour() {
  HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(console, &mode) == 0) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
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
