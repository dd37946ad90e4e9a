// Threads on Windows.
#include <windows.h>

#include <bit>

#include "platform/os_thread.h"

// Counts processors from the process's affinity mask and wraps std::thread so that a failed start
// gives null and letting go of the pointer joins.
unsigned os_processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  // One bit per processor: a mask of 1011 in binary gives 3.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  return std::thread::hardware_concurrency();
}

struct os_thread_t {
  std::thread thread;
};

os_thread_ptr os_start_thread(std::function<void()> work) {
  // The console's stop events come on a thread of the system's own.
  auto thread = std::make_unique<os_thread_t>();
  try {
    thread->thread = std::thread(std::move(work));
  } catch (const std::system_error&) {
    return nullptr;
  }
  return os_thread_ptr(thread.release());
}

void os_thread_joiner::operator()(os_thread_t* thread) const {
  // Destroying a std::thread still joinable would end the program.
  thread->thread.join();
  delete thread;
}
