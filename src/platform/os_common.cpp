// The parts of the operating-system layer that are the same on every system:
// path splitting, messages with the system's error texts, and the stop that
// the main thread handles itself.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/os_console.h"
#include "platform/os_files.h"
#include "platform/os_stop.h"

namespace {

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

os_path_parts_t os_split_path(std::string_view path) {
  os_path_parts_t parts;
  if (path.size() >= 2 && path[1] == ':' && is_ascii_letter(path[0])) {
    parts.drive = path.substr(0, 2);
    path.remove_prefix(2);
  }
  std::size_t last_sep = path.find_last_of("\\/");
  if (last_sep != std::string_view::npos) {
    parts.dir = path.substr(0, last_sep + 1);
    path.remove_prefix(last_sep + 1);
  }
  std::size_t dot = path.rfind('.');
  if (dot != std::string_view::npos) {
    parts.ext = path.substr(dot);
    path = path.substr(0, dot);
  }
  parts.name = path;
  return parts;
}

void os_grow_bytes(os_bytes_t& bytes, std::size_t& capacity) {
  capacity *= 2;
  auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
  std::memcpy(bigger.get(), bytes.buffer.get(), bytes.size);
  bytes.buffer = std::move(bigger);
}

void os_print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

namespace {

// Standard output as it was, once messages go to standard error.
std::FILE* output = nullptr;

}  // namespace

void os_send_messages_to_stderr() {
  std::fflush(stdout);
  int kept = dup(fileno(stdout));
  if (kept < 0) return;  // then the messages stay where they are
#ifdef _WIN32
  _setmode(kept, _O_BINARY);
#endif
  std::FILE* stream = fdopen(kept, "wb");
  if (stream == nullptr) {
    close(kept);
    return;
  }
  if (dup2(fileno(stderr), fileno(stdout)) < 0) {
    std::fclose(stream);
    return;
  }
  output = stream;
}

int os_print_output(std::string_view text) {
  std::FILE* stream = output != nullptr ? output : stdout;
  errno = 0;
  bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  if (std::fflush(stream) != 0) written = false;
  if (!written && errno == 0) errno = EIO;
  return written ? 0 : 1;
}

namespace {

// The message, ": " and the text for `error`, one line on standard output:
// a log of that stream then reads on its own.
__attribute__((format(printf, 2, 0))) void report(int error, const char* format,
                                                  std::va_list args) {
  std::vprintf(format, args);
  std::printf(": %s\n", std::strerror(error));
  std::fflush(stdout);
}

}  // namespace

os_result_t os_result(int status) {
  return {status == 0 ? 0 : (errno != 0 ? errno : EIO)};
}

void report_os_result(const os_result_t& result, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  report(result.error, format, args);
  va_end(args);
}

void report_os_error(const char* format, ...) {
  int saved = errno;
  std::va_list args;
  va_start(args, format);
  report(saved, format, args);
  va_end(args);
}

namespace {

// Set by a stop that the main thread must handle itself (Windows' console
// handler, or a test); a POSIX signal ends the run in its handler instead.
std::atomic<bool> stop_asked{false};

std::function<void()> stop_check_hook;

}  // namespace

// Defined in the system-specific files: told once the stop line is out.
void os_stop_reported();

bool os_stop_requested() {
  if (stop_check_hook) stop_check_hook();
  return stop_asked.load();
}

void os_set_stop_check_hook(std::function<void()> hook) {
  stop_check_hook = std::move(hook);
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
  os_stop_reported();
}

int os_stop_status() {
  return 1;
}

std::string os_stop_line(const std::string& path, bool restored) {
  if (path.empty()) return "\nStopped\n";
  if (restored) return "\nStopped: " + path + " restored\n";
  return "\nStopped: the rewrite of " + path + " could not be undone completely\n";
}
