// The console and the command line: the program's arguments and its own
// path, its messages on standard output and the system's error texts on
// standard error, and the console window of a Windows program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Returns the command line as the program's own path followed by its
// arguments, each as the tool's text for a path. On Windows it reads the
// wide command line (every name, whatever the ANSI code page spells) and
// expands '*' and '?' in every argument but an include or settings argument
// (`--include=`, `--settings=`), with the C runtime's rules: the matches of
// one argument sorted, hidden files among them, '.' and '..' not, each after
// the argument's own folder text; an argument that matches nothing is kept
// as it is, as a POSIX shell keeps it.
std::vector<std::string> os_arguments(int argc, char** argv);

// Returns the path of the running program's own file, for finding its
// settings when it was started by a bare name through PATH; empty where the
// system does not tell.
std::string os_program_path();

// Puts standard output and standard error in binary mode where the system
// has a text mode, so that messages are the same bytes everywhere (names as
// UTF-8; a Windows console shows them in its UTF-8 code page, which the
// prompt gets back when the run ends). On POSIX it ignores SIGPIPE: a write
// to a closed console pipe then fails instead of ending the run in the
// middle of a file.
void os_init_console();

// Ends the run's use of the console, just before `main` returns. On Windows
// a console window that the program has to itself (Explorer opened it for a
// drop) would close with the last message, so the program asks for Enter
// first. POSIX has nothing to do.
void os_end_console();

// True when the console window closes with the run: the program is the only
// process attached to it (`attached_processes`, 0 when there is no console)
// and both standard input and output are that console. From a prompt, a
// script or `cmd /k` another process shares the console; a redirected stream
// means nobody is looking at a window.
inline bool os_should_wait_for_enter(unsigned long attached_processes, bool input_is_console,
                                     bool output_is_console) {
  return attached_processes == 1 && input_is_console && output_is_console;
}

// True when standard output is a terminal (on Windows, a console): a person
// reads the messages, not a script or a file.
bool os_stdout_is_terminal();

// True when standard output is a terminal that shows colours (on Windows, a
// console that takes the escape codes, which it is asked to).
bool os_stdout_takes_colour();

// From now on, sends every message (standard output as the C library
// writes it) to standard error, and keeps standard output for the text of
// os_print_output alone: the output of the run, such as a diff, that a
// script redirects.
void os_send_messages_to_stderr();

// Writes `text` to standard output as it was before
// os_send_messages_to_stderr (or to standard output without it), at once.
// Returns 0, or 1 with `errno` set when it could not be written whole.
int os_print_output(std::string_view text);

// Prints `text` on standard output as it is.
void os_print(std::string_view text);

// The outcome of one file-system call: 0, or the `errno` value it failed with,
// saved right where it failed so that later calls cannot change it.
struct os_result_t {
  int error = 0;
  bool failed() const { return error != 0; }
};

// Turns the 0/1 result of a call of this layer into an `os_result_t`,
// taking the cause from `errno` at once.
os_result_t os_result(int status);

// Prints the formatted message, ": ", the text for `result.error` and a line
// break, one line on standard output. Used for every file-system failure.
void report_os_result(const os_result_t& result, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// report_os_result with the cause taken from `errno` at once.
void report_os_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
