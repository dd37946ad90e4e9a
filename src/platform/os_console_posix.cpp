// The console and the command line on POSIX.
#include <unistd.h>

#include <climits>
#include <csignal>

#include "platform/os_console.h"

std::vector<std::string> os_arguments(int argc, char** argv) {
  return {argv, argv + argc};
}

std::string os_program_path() {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return "";
  return std::string(buffer, static_cast<std::size_t>(length));
}

void os_init_console() {
  // A closed console pipe (`velkinor ... | head -1`) must not kill the tool
  // halfway through a rewrite: without the signal, a message that cannot be
  // written is lost, and the file being rewritten is finished.
  std::signal(SIGPIPE, SIG_IGN);
}

void os_end_console() {}

bool os_stdout_is_terminal() {
  return isatty(STDOUT_FILENO) == 1;
}

bool os_stdout_takes_colour() {
  return os_stdout_is_terminal();
}
