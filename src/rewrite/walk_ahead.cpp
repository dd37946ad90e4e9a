// Threads that record the rewrites of the pass's files ahead of it, so that
// the main thread only gives each new file what was recorded.
#include <algorithm>
#include <new>
#include <thread>

#include "platform/os_work_ahead.h"
#include "rewrite/rewrite.h"

namespace {

// How far the threads may record ahead of the rewrite pass: a few files,
// and not much more text than the largest game files hold.
constexpr std::size_t files_ahead = 16;
constexpr std::size_t bytes_ahead = std::size_t{2} << 20;
// Recording a file costs the main thread's walk; giving it costs a few
// system calls and the writes: four threads keep ahead of it on many small
// sections. One starts; another each time the pass finds its file not
// recorded yet. Many files ahead, but few bytes: waking a thread costs the
// pass more than a small file's walk.
constexpr unsigned largest_walker_count = 4;

}  // namespace

struct rewrite_ahead_t {
  std::vector<std::string> paths;
  std::unique_ptr<os_work_ahead_t<rewrite_tape_t, os_read_buffer_t>> recording;
};

void rewrite_ahead_deleter::operator()(rewrite_ahead_t* ahead) const {
  delete ahead;  // the walkers end first
}

rewrite_ahead_ptr start_rewrite_ahead(std::vector<std::string> paths, const ltx_data_t& data,
                                      unsigned walkers) {
  rewrite_ahead_ptr ahead(new rewrite_ahead_t);
  ahead->paths = std::move(paths);
  unsigned processors = std::thread::hardware_concurrency();
  unsigned count =
      walkers != 0 ? walkers : std::min(processors > 1 ? processors - 1 : 0, largest_walker_count);
  // A file named twice (one without sections loads twice) would be read
  // while the main thread removes and takes again its backup's name.
  if (walkers == 0 && os_open_files_hold_their_names()) count = 0;
  count = static_cast<unsigned>(std::min<std::size_t>(count, ahead->paths.size()));
  ahead->recording = std::make_unique<os_work_ahead_t<rewrite_tape_t, os_read_buffer_t>>(
      ahead->paths.size(), std::min(count, 1U), count, files_ahead, bytes_ahead,
      [paths = &ahead->paths, &data](std::size_t at, std::unique_ptr<rewrite_tape_t> /*spare*/,
                                     os_read_buffer_t& buffer) -> std::unique_ptr<rewrite_tape_t> {
        try {
          return record_rewrite((*paths)[at], data, buffer);
        } catch (const std::bad_alloc&) {
          return nullptr;  // the rewrite pass meets it again, where it reports it
        }
      },
      [](const rewrite_tape_t& tape) { return tape.tape.bytes.size(); });
  return ahead;
}

std::unique_ptr<rewrite_tape_t> take_rewrite_tape(rewrite_ahead_t& ahead, const std::string& path,
                                                  bool wait) {
  os_work_ahead_t<rewrite_tape_t, os_read_buffer_t>& recording = *ahead.recording;
  if (!recording.working()) return nullptr;
  std::size_t next = recording.next();
  if (next >= ahead.paths.size() || ahead.paths[next] != path) return nullptr;
  return recording.take(wait);
}
