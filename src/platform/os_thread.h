// Threads of the tool's own, for work done ahead of the main thread on a
// large input: the very functions the main thread would run, on the items
// after the one it is at, each item's results handed over in their order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// The number of processors the program may run on.
unsigned os_processors();

// The threads worth starting to work ahead of the main thread: one fewer
// than the processors, at most `most`; 0 with one processor.
inline unsigned os_threads_to_work_ahead(unsigned most) {
  unsigned processors = os_processors();
  return processors < 2 ? 0 : (most < processors - 1 ? most : processors - 1);
}

// Work is done ahead of the main thread, on threads, only for files of at
// least this many bytes in all: below, the threads take little wall time off
// the run for the time they cost (measured in bench/README.md).
inline constexpr std::uint64_t os_least_bytes_for_threads = std::uint64_t{4} << 20;

// A thread of the tool's own, waited for when it goes.
struct os_thread_t;
struct os_thread_joiner {
  void operator()(os_thread_t* thread) const;  // waits for its work to end
};
using os_thread_ptr = std::unique_ptr<os_thread_t, os_thread_joiner>;

// Starts `work`, which must not throw, on a thread with a small stack (its
// work is a loop over files, and an address-space limit counts the stack)
// that never takes a stop signal: a stop is the main thread's, which alone
// knows what to undo. None when no thread can be started.
os_thread_ptr os_start_thread(std::function<void()> work);

// Items 0 to `count` - 1 worked on ahead of the caller by `threads` threads,
// each item by one of them at a time, at most `items_ahead` items past the
// one the caller is at. `make(item, emit)` works on an item, calling `emit`
// for each part of its result in turn; `emit` waits while `parts_ahead` parts
// of that item wait to be taken, and returns false once they are no longer
// wanted, and `make` then returns. The caller takes each item's parts in
// order, the items in order. Ending it waits for the threads.
template <typename Part>
class os_work_ahead_t {
 public:
  using emit_t = std::function<bool(Part)>;
  using make_t = std::function<void(std::size_t item, const emit_t& emit)>;

  // `working()` is false when not even one thread could be started.
  os_work_ahead_t(std::size_t count, unsigned threads, std::size_t items_ahead,
                  std::size_t parts_ahead, make_t make)
      : items_(count),
        items_ahead_(items_ahead),
        parts_ahead_(parts_ahead),
        make_(std::move(make)) {
    for (unsigned i = 0; i < threads; ++i) {
      os_thread_ptr thread = os_start_thread([this] { run(); });
      if (!thread) break;  // the threads there are do the work
      threads_.push_back(std::move(thread));
    }
  }
  os_work_ahead_t(const os_work_ahead_t&) = delete;
  os_work_ahead_t& operator=(const os_work_ahead_t&) = delete;
  ~os_work_ahead_t() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    threads_.clear();  // waits for them
  }

  bool working() const { return !threads_.empty(); }

  // The next part of item `item`, waiting for it; none once the item has
  // no more, or past the last item. `item` is the one the caller is at, or a
  // later one: the items before it are no longer wanted.
  std::optional<Part> take(std::size_t item) {
    std::unique_lock lock(mutex_);
    if (item >= items_.size()) return std::nullopt;
    if (item != at_) {
      for (; at_ < item; ++at_) items_[at_].parts.clear();
      changed_.notify_all();
    }
    item_t& wanted = items_[item];
    changed_.wait(lock, [&] { return !wanted.parts.empty() || wanted.done; });
    if (wanted.parts.empty()) return std::nullopt;
    Part part = std::move(wanted.parts.front());
    wanted.parts.pop_front();
    changed_.notify_all();
    return part;
  }

 private:
  struct item_t {
    std::deque<Part> parts;
    bool done = false;
  };

  void run() {
    for (;;) {
      std::size_t item = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] {
          return closing_ || next_ == items_.size() || next_ < at_ + items_ahead_;
        });
        if (closing_ || next_ == items_.size()) return;
        item = next_++;
      }
      make_(item, [this, item](Part part) { return emit(item, std::move(part)); });
      std::lock_guard lock(mutex_);
      items_[item].done = true;
      changed_.notify_all();
    }
  }

  bool emit(std::size_t item, Part part) {
    std::unique_lock lock(mutex_);
    changed_.wait(
        lock, [&] { return closing_ || item < at_ || items_[item].parts.size() < parts_ahead_; });
    if (closing_ || item < at_) return false;
    items_[item].parts.push_back(std::move(part));
    changed_.notify_all();
    return true;
  }

  std::vector<item_t> items_;
  const std::size_t items_ahead_;
  const std::size_t parts_ahead_;
  const make_t make_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;  // the next item a thread takes up
  std::size_t at_ = 0;    // the item the caller is at
  bool closing_ = false;
  std::vector<os_thread_ptr> threads_;  // last: they start once the rest is there
};
