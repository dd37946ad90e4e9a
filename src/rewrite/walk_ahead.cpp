// Threads that record the rewrites of the pass's files ahead of it, so that
// the main thread only gives each new file what was recorded.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "rewrite/rewrite.h"

namespace {

// How far the threads may record ahead of the rewrite pass: a few files,
// and not much more text than the largest game files hold.
constexpr std::size_t files_ahead = 4;
constexpr std::size_t bytes_ahead = std::size_t{16} << 20;
// Recording a file costs the main thread's walk; giving it costs a few
// system calls and the writes: four threads keep ahead of it.
constexpr unsigned largest_walker_count = 4;

}  // namespace

struct rewrite_ahead_t {
  std::vector<std::string> paths;
  const ltx_data_t* data = nullptr;
  // Per path, once `done`: the recorded rewrite, or none for one left to
  // the rewrite pass.
  std::vector<std::unique_ptr<rewrite_tape_t>> tapes;
  std::vector<bool> done;
  std::size_t next_to_record = 0;
  std::size_t next_to_take = 0;
  std::size_t bytes_waiting = 0;  // recorded, not yet taken
  bool closing = false;
  bool taker_waits = false;
  std::mutex mutex;
  std::condition_variable recorded;  // the rewrite pass waits on it
  std::condition_variable room;      // the walkers wait on it
  std::vector<os_worker_ptr> walkers;

  bool may_record_next() const {
    if (next_to_record >= paths.size()) return true;  // nothing left: the walker ends
    if (next_to_record <= next_to_take) return true;  // the pass waits for it
    return next_to_record - next_to_take < files_ahead && bytes_waiting < bytes_ahead;
  }

  void record_files() {
    os_read_buffer_t buffer;
    std::unique_lock lock(mutex);
    for (;;) {
      while (!closing && !may_record_next()) room.wait(lock);
      if (closing || next_to_record >= paths.size()) return;
      std::size_t at = next_to_record++;
      lock.unlock();
      std::unique_ptr<rewrite_tape_t> tape;
      try {
        tape = record_rewrite(paths[at], *data, buffer);
      } catch (const std::bad_alloc&) {
        tape = nullptr;  // the rewrite pass meets it again, where it reports it
      }
      lock.lock();
      if (tape) bytes_waiting += tape->tape.bytes.size();
      tapes[at] = std::move(tape);
      done[at] = true;
      if (taker_waits) recorded.notify_one();
    }
  }

  std::unique_ptr<rewrite_tape_t> take(const std::string& path) {
    std::unique_lock lock(mutex);
    if (walkers.empty() || next_to_take >= paths.size() || paths[next_to_take] != path)
      return nullptr;
    std::size_t at = next_to_take++;
    while (!done[at]) {
      taker_waits = true;
      recorded.wait(lock);
      taker_waits = false;
    }
    std::unique_ptr<rewrite_tape_t> tape = std::move(tapes[at]);
    if (tape) bytes_waiting -= tape->tape.bytes.size();
    room.notify_all();
    return tape;
  }
};

void rewrite_ahead_deleter::operator()(rewrite_ahead_t* ahead) const {
  {
    std::lock_guard lock(ahead->mutex);
    ahead->closing = true;
  }
  ahead->room.notify_all();
  ahead->walkers.clear();  // waits for them
  delete ahead;
}

rewrite_ahead_ptr start_rewrite_ahead(std::vector<std::string> paths, const ltx_data_t& data,
                                      unsigned walkers) {
  rewrite_ahead_ptr ahead(new rewrite_ahead_t);
  ahead->data = &data;
  ahead->tapes.resize(paths.size());
  ahead->done.assign(paths.size(), false);
  ahead->paths = std::move(paths);
  unsigned processors = std::thread::hardware_concurrency();
  unsigned count =
      walkers != 0 ? walkers : std::min(processors > 1 ? processors - 1 : 0, largest_walker_count);
  count = static_cast<unsigned>(std::min<std::size_t>(count, ahead->paths.size()));
  ahead->walkers.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    os_worker_ptr walker = os_start_worker([ahead = ahead.get()] { ahead->record_files(); });
    if (!walker) break;  // no room for a thread: those there are, or the pass, walk
    ahead->walkers.push_back(std::move(walker));
  }
  return ahead;
}

std::unique_ptr<rewrite_tape_t> take_rewrite_tape(rewrite_ahead_t& ahead, const std::string& path) {
  return ahead.take(path);
}
