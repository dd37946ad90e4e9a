// Threads that record the rewrites of the pass's files ahead of it, so that
// the main thread only gives each new file what was recorded.
#include <algorithm>
#include <new>

#include "platform/os_work_ahead.h"
#include "rewrite/rewrite.h"

namespace {

// How far the threads may record ahead of the rewrite pass: many small
// files, as waking a thread costs the pass more than a small file's walk,
// but little memory, as the records are the files' whole new texts (1 MiB
// keeps the peak memory of 200,000 small sections within twice their size).
constexpr std::size_t files_ahead = 16;
constexpr std::size_t bytes_ahead = std::size_t{1} << 20;
// Recording a file costs the main thread's walk; giving it costs a few
// system calls and the writes: four threads keep ahead of it on many small
// sections. One starts; another each time the pass finds its file not
// recorded yet.
constexpr unsigned largest_walker_count = 4;

// The memory a record holds.
std::size_t tape_memory(const os_tape_t& tape) {
  return tape.bytes.capacity() + tape.entries.capacity() * sizeof(os_tape_entry_t);
}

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
  unsigned count = os_threads_to_work_ahead(walkers, largest_walker_count);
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
      [](const rewrite_tape_t& tape) { return tape_memory(tape.tape); });
  return ahead;
}

std::unique_ptr<rewrite_tape_t> take_rewrite_tape(rewrite_ahead_t& ahead, const std::string& path,
                                                  bool wait) {
  return ahead.recording->take_named(ahead.paths, path, wait);
}
