// Stopping a run on Windows: the console handler asks the main thread to
// undo, and undoes itself only when the main thread does not answer in time.
#include <memory>
#include <mutex>

#include "platform/os_stop.h"
#include "platform/os_win32.h"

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

// Set once the main thread has undone and reported its stop line; made on
// first use, so that tests that never install the handler see it too.
HANDLE stop_reported_event() {
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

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

void end_process(const std::string& line, unsigned status) {
  if (!line.empty()) write_console(line);
  ExitProcess(status);
}

BOOL WINAPI on_console_event(DWORD event) {
  return os_handle_console_stop(event, main_thread_wait_ms, end_process) ? TRUE : FALSE;
}

}  // namespace

bool os_handle_console_stop(unsigned long event, unsigned long wait_ms,
                            const os_end_process_t& end) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return false;
  {
    std::lock_guard<std::recursive_mutex> guard(stop_lock());
    if (current_plan == nullptr) {
      end(os_stop_line("", true), static_cast<unsigned>(os_stop_status()));
      return true;
    }
    os_request_stop();
  }
  if (WaitForSingleObject(stop_reported_event(), wait_ms) == WAIT_OBJECT_0) return true;
  std::lock_guard<std::recursive_mutex> guard(stop_lock());
  std::string line;
  if (current_plan != nullptr)
    line = run_plan(*current_plan) ? current_plan->restored_line : current_plan->failed_line;
  end(line, static_cast<unsigned>(os_stop_status()));
  return true;
}

void os_init_stop() {
  stop_reported_event();  // before any handler waits for it
  SetConsoleCtrlHandler(on_console_event, TRUE);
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
        prepared_plan_t{{os_wide_path(plan->remove[0]), os_wide_path(plan->remove[1])},
                        os_wide_path(plan->move_from),
                        os_wide_path(plan->path),
                        os_stop_line(plan->path, true),
                        os_stop_line(plan->path, false)});
  }
  std::lock_guard<std::recursive_mutex> guard(stop_lock());
  current_plan = std::move(next);
  // A report belongs to the plan it undid: a later plan is not yet undone.
  ResetEvent(stop_reported_event());
}

void os_stop_reported() {
  // The console handler waits for this before it lets the process end.
  SetEvent(stop_reported_event());
}
