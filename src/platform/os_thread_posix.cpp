// Threads on POSIX.
#include <pthread.h>
#include <sched.h>

#include "platform/os_posix.h"
#include "platform/os_thread.h"

// Counts the processors open to this process and runs a given function on a pthread, whose heap
// record passes to the returned pointer; that pointer's deleter joins the thread.
unsigned os_processors() {
#if defined(__linux__)
  // The ones this process may run on, as `taskset` leaves them.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  // May be 0 when the count is unknown; os_threads_to_work_ahead then starts none, as with one
  // processor.
  return std::thread::hardware_concurrency();
}

struct os_thread_t {
  pthread_t thread{};
  std::function<void()> work;
};

namespace {

constexpr std::size_t stack_size = std::size_t{512} << 10;

extern "C" void* run_thread(void* thread) {
  static_cast<os_thread_t*>(thread)->work();
  return nullptr;
}

}  // namespace

os_thread_ptr os_start_thread(std::function<void()> work) {
  auto thread = std::make_unique<os_thread_t>();
  thread->work = std::move(work);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return nullptr;
  pthread_attr_setstacksize(&attributes, stack_size);
  // A new thread starts with its creator's signal mask.
  sigset_t set = os_stop_signal_set();
  sigset_t before;
  // Blocked before the create, so the new thread has no moment in which it could take a stop
  // signal.
  pthread_sigmask(SIG_BLOCK, &set, &before);
  int failed = pthread_create(&thread->thread, &attributes, run_thread, thread.get());
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
  // No thread uses the record here, so `thread` frees it without a join.
  if (failed != 0) return nullptr;
  return os_thread_ptr(thread.release());
}

void os_thread_joiner::operator()(os_thread_t* thread) const {
  // The thread runs `work` from inside the record, so the join comes before the delete.
  pthread_join(thread->thread, nullptr);
  delete thread;
}
