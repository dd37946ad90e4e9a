// Stopping a run: Ctrl-C, `kill`, a closed terminal; on Windows also
// Ctrl-Break and closing the console.
//
// A stop while a file is being changed on the disk undoes that change: the
// run's undo plan is carried out, one line naming the file is printed, and
// the run ends (POSIX: status 128 + the signal's number; Windows: 1). A stop
// at any other moment prints "Stopped" and ends the run the same way. On
// POSIX the undo runs in the signal handler, as the main thread may be
// blocked writing to a full pipe; on Windows the console handler asks the
// main thread to undo (see `os_stop_requested`) and undoes itself only when
// the main thread does not answer in time.
#pragma once

#include <functional>
#include <string>

// What a stop must do to put one file back: delete `remove` (each one that
// is set; missing ones are no fault), then, when `move_from` is set, rename
// it back to `path`.
struct os_undo_plan_t {
  std::string path;  // the file being rewritten, named in the stop message
  std::string remove[2];
  std::string move_from;
};

// Installs the stop handlers. Call once, before the first file is loaded.
void os_init_stop();

// Runs `step` with the stop deferred: a stop that arrives meanwhile is
// handled when it returns, with the plan it set, so a step and the plan that
// describes its result never come apart.
template <typename Step>
auto os_without_stop(Step step) -> decltype(step());

// Makes `plan` what a stop undoes from now on; none when no file is half
// rewritten. Call inside `os_without_stop` together with the step that
// changes the disk.
void os_set_undo_plan(const os_undo_plan_t* plan);

// True once a stop has been asked for and the main thread must undo the
// current change itself (Windows; on POSIX the handler never returns).
bool os_stop_requested();

// Asks for a stop as the console handler does, without ending the run: the
// next check of `os_stop_requested` sees it. For tests of the undo path.
void os_request_stop();

// Clears a stop asked for by `os_request_stop`.
void os_clear_stop();

// For tests of the undo path: `hook` runs at every later check of
// `os_stop_requested`, before it answers, so that a test can ask for a stop
// (or make a fault) at a known moment of a rewrite; an empty one ends this.
void os_set_stop_check_hook(std::function<void()> hook);

// Returns the stop line for the file `path`: "Stopped: PATH restored", or,
// when `restored` is false, that its rewrite could not be undone completely;
// "Stopped" alone when `path` is empty. It begins with a line break, as what
// was printed before may have been cut in the middle of a line (and a
// terminal shows "^C" there).
std::string os_stop_line(const std::string& path, bool restored);

// Prints `os_stop_line` on standard output.
void os_report_stop(const std::string& path, bool restored);

// The status a run ends with after a stop that the main thread handled.
int os_stop_status();

#ifdef _WIN32
// Ends the process for the console handler: writes `line` (none when empty)
// and exits with `status`.
using os_end_process_t = std::function<void(const std::string& line, unsigned status)>;

// What the console handler does at the console event `event`, with the end
// of the process left to `end`, which is called while stops are deferred, so
// that the main thread changes nothing after it. The stops are Ctrl-C,
// Ctrl-Break and closing the console; any other event returns false, doing
// nothing, for the next handler. A stop returns true: with no file half
// rewritten, `end` gets "Stopped"; otherwise the main thread is asked to
// undo (`os_stop_requested`), and when it has not reported its stop line
// (`os_report_stop`) since the plan was set and within `wait_ms`
// milliseconds, the plan is carried out here and `end` gets the stop line
// that says whether it was all done (none when the main thread cleared the
// plan meanwhile). `end` gets `os_stop_status()` as the status.
bool os_handle_console_stop(unsigned long event, unsigned long wait_ms,
                            const os_end_process_t& end);
#endif

// Defers and resumes stops; used by `os_without_stop`.
void os_defer_stop();
void os_resume_stop();

template <typename Step>
auto os_without_stop(Step step) -> decltype(step()) {
  struct resume_on_exit {
    ~resume_on_exit() { os_resume_stop(); }
  } resume;
  os_defer_stop();
  return step();
}
