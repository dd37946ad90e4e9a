// Stopping a run on POSIX: the signal handler carries out the undo plan and
// ends the process.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>

#include "platform/os_posix.h"
#include "platform/os_stop.h"

namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The undo plan as the signal handler needs it: native paths and both
// possible stop lines, all made before the plan takes effect.
struct prepared_plan_t {
  std::string remove[2];
  std::string move_from;
  std::string move_to;
  std::string restored_line;
  std::string failed_line;
};

// Replaced only as a whole, by one store, so that the handler sees either the
// old plan or the new one; `owned_plan` frees the old one once it cannot be
// in use.
std::atomic<const prepared_plan_t*> current_plan{nullptr};
static_assert(std::atomic<const prepared_plan_t*>::is_always_lock_free);
std::unique_ptr<const prepared_plan_t> owned_plan;

int defer_depth = 0;
sigset_t mask_before_defer;

void write_all(const char* text, std::size_t length) {
  while (length > 0) {
    ssize_t written = write(STDOUT_FILENO, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a closed terminal: nobody to tell
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

// Carries out `plan` with system calls only. True when every step did.
bool run_plan(const prepared_plan_t& plan) {
  bool done = true;
  for (const std::string& path : plan.remove) {
    if (!path.empty() && unlink(path.c_str()) != 0 && errno != ENOENT) done = false;
  }
  if (!plan.move_from.empty() &&
      !os_native_rename_noreplace(plan.move_from.c_str(), plan.move_to.c_str()))
    done = false;
  return done;
}

// Runs in the signal's own stack frame, with every stop signal blocked (so a
// second one cannot cut the undo short), and ends the process: the main
// thread may be blocked in a write that never returns.
extern "C" void on_stop_signal(int signal_number) {
  const prepared_plan_t* plan = current_plan.load();
  if (plan == nullptr) {
    constexpr char line[] = "\nStopped\n";
    write_all(line, sizeof line - 1);
  } else {
    const std::string& line = run_plan(*plan) ? plan->restored_line : plan->failed_line;
    write_all(line.data(), line.size());
  }
  _exit(128 + signal_number);
}

}  // namespace

sigset_t os_stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : stop_signals) sigaddset(&set, signal_number);
  return set;
}

void os_init_stop() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_mask = os_stop_signal_set();
  action.sa_flags = 0;
  for (int signal_number : stop_signals) {
    struct sigaction before {};
    // A signal ignored by whoever started the tool (nohup) stays ignored.
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
}

void os_defer_stop() {
  if (defer_depth++ > 0) return;
  sigset_t set = os_stop_signal_set();
  sigprocmask(SIG_BLOCK, &set, &mask_before_defer);
}

void os_resume_stop() {
  if (--defer_depth > 0) return;
  sigprocmask(SIG_SETMASK, &mask_before_defer, nullptr);
}

void os_set_undo_plan(const os_undo_plan_t* plan) {
  std::unique_ptr<const prepared_plan_t> next;
  if (plan != nullptr) {
    next = std::make_unique<const prepared_plan_t>(
        prepared_plan_t{{os_native_path(plan->remove[0]), os_native_path(plan->remove[1])},
                        os_native_path(plan->move_from),
                        os_native_path(plan->path),
                        os_stop_line(plan->path, true),
                        os_stop_line(plan->path, false)});
  }
  current_plan.store(next.get());
  // The handler runs on this thread: once the store is done, it can no
  // longer be looking at the previous plan.
  owned_plan = std::move(next);
}

void os_stop_reported() {}
