// Work on a list of items done ahead of its user by threads of the tool's
// own, in the list's order: the loader's files read ahead, and the rewrite
// pass's files recorded ahead.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os.h"

// The threads worth starting to work ahead: `asked`, or for 0 one fewer
// than the processors, at most `most` (none with one processor).
inline unsigned os_threads_to_work_ahead(unsigned asked, unsigned most) {
  if (asked != 0) return asked;
  unsigned processors = std::thread::hardware_concurrency();
  return std::min(processors > 1 ? processors - 1 : 0, most);
}

// Item i of `items` is worked on while the user takes the results of the
// items before it, at most `items_ahead` items and about `bytes_ahead`
// bytes of results ahead of the user. It starts `first_threads` threads,
// and one more, up to `threads`, each time the user takes a result not
// ready yet: a few small items need no more than one. Each thread keeps a
// `State` of its own from item to item. Results the user is done with may
// be given back, for the threads to fill again: memory once found is not
// given back and found again for every item. Ending it waits for the
// threads.
template <typename Result, typename State>
class os_work_ahead_t {
 public:
  // The result of item `item`, or none when the user is to do it itself;
  // `spare` is a result given back, or none.
  using work_t = std::function<std::unique_ptr<Result>(
      std::size_t item, std::unique_ptr<Result> spare, State& state)>;
  using bytes_t = std::function<std::size_t(const Result&)>;

  os_work_ahead_t(std::size_t items, unsigned first_threads, unsigned threads,
                  std::size_t items_ahead, std::size_t bytes_ahead, work_t work, bytes_t bytes)
      : items_(items),
        most_threads_(threads),
        items_ahead_(items_ahead),
        bytes_ahead_(bytes_ahead),
        work_(std::move(work)),
        bytes_(std::move(bytes)),
        results_(items),
        done_(items, false) {
    threads_.reserve(threads);
    while (threads_.size() < std::min(first_threads, threads) && start_thread()) {
    }
  }
  os_work_ahead_t(const os_work_ahead_t&) = delete;
  os_work_ahead_t& operator=(const os_work_ahead_t&) = delete;
  ~os_work_ahead_t() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    room_.notify_all();
    threads_.clear();  // waits for them
  }

  // False when no thread works ahead: the user does every item itself.
  bool working() const { return !threads_.empty(); }

  // The item whose result `take` hands out next.
  std::size_t next() const {
    std::lock_guard lock(mutex_);
    return next_to_take_;
  }

  // `take(wait)` when `key` names the next item among `keys` (the items'
  // names, in order) and threads work ahead; none otherwise, and the user
  // does that item itself.
  template <typename Key>
  std::unique_ptr<Result> take_named(const std::vector<Key>& keys, const Key& key, bool wait) {
    if (!working()) return nullptr;
    std::size_t at = next();
    if (at >= keys.size() || keys[at] != key) return nullptr;
    return take(wait);
  }

  // The result of the next item; none when there is no next item, or its
  // work gave none. With `wait`, it waits for the work; without, an item
  // not done yet gives none at once, and the user does it itself: its work
  // ahead, begun or not, is dropped.
  std::unique_ptr<Result> take(bool wait = true) {
    std::unique_lock lock(mutex_);
    if (next_to_take_ >= items_) return nullptr;
    std::size_t at = next_to_take_++;
    if (!done_[at] && threads_.size() < most_threads_ && !no_more_threads_) {
      lock.unlock();
      no_more_threads_ = !start_thread();
      lock.lock();
    }
    if (!wait && !done_[at]) given_up_ = at + 1;
    while (wait && !done_[at]) {
      taker_waits_ = true;
      done_work_.wait(lock);
      taker_waits_ = false;
    }
    std::unique_ptr<Result> result = std::move(results_[at]);
    if (result) bytes_waiting_ -= bytes_(*result);
    if (threads_waiting_ > 0 && room_for_a_batch()) room_.notify_all();
    return result;
  }

  void give_back(std::unique_ptr<Result> result) {
    std::lock_guard lock(mutex_);
    if (spare_.size() < most_threads_) spare_.push_back(std::move(result));
  }

 private:
  // False when there is no room for another thread: those there are, or
  // the user, work.
  bool start_thread() {
    os_worker_ptr thread = os_start_worker([this] { run(); });
    if (!thread) return false;
    threads_.push_back(std::move(thread));
    return true;
  }

  bool may_work_on_next() const {
    if (next_to_work_ >= items_) return true;         // nothing left: the thread ends
    if (next_to_work_ <= next_to_take_) return true;  // the user comes to it next
    return next_to_work_ - next_to_take_ < items_ahead_ && bytes_waiting_ < bytes_ahead_;
  }

  // Threads that wait are woken when there is room for several items, not
  // for each one the user takes: each wake costs the user a system call.
  bool room_for_a_batch() const {
    return next_to_work_ - next_to_take_ <= items_ahead_ / 2 && bytes_waiting_ <= bytes_ahead_ / 2;
  }

  void run() {
    State state;
    std::unique_lock lock(mutex_);
    for (;;) {
      while (!closing_ && !may_work_on_next()) {
        ++threads_waiting_;
        room_.wait(lock);
        --threads_waiting_;
      }
      // Items the user did not wait for are its own.
      next_to_work_ = std::max(next_to_work_, given_up_);
      if (closing_ || next_to_work_ >= items_) return;
      std::size_t at = next_to_work_++;
      std::unique_ptr<Result> spare;
      if (!spare_.empty()) {
        spare = std::move(spare_.back());
        spare_.pop_back();
      }
      lock.unlock();
      std::unique_ptr<Result> result = work_(at, std::move(spare), state);
      lock.lock();
      if (at < given_up_) {
        if (result && spare_.size() < most_threads_) spare_.push_back(std::move(result));
        continue;  // not waited for: the user did it
      }
      if (result) bytes_waiting_ += bytes_(*result);
      results_[at] = std::move(result);
      done_[at] = true;
      if (taker_waits_) done_work_.notify_one();
    }
  }

  const std::size_t items_;
  const unsigned most_threads_;
  bool no_more_threads_ = false;
  const std::size_t items_ahead_;
  const std::size_t bytes_ahead_;
  const work_t work_;
  const bytes_t bytes_;
  // Per item, once `done_`: its result, or none.
  std::vector<std::unique_ptr<Result>> results_;
  std::vector<bool> done_;
  std::vector<std::unique_ptr<Result>> spare_;
  std::size_t next_to_work_ = 0;
  std::size_t next_to_take_ = 0;
  std::size_t given_up_ = 0;       // the items before it not waited for are the user's
  std::size_t bytes_waiting_ = 0;  // results worked out, not yet taken
  bool closing_ = false;
  // Who waits, so that nobody is woken for nothing.
  bool taker_waits_ = false;
  unsigned threads_waiting_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable done_work_;   // the user waits on it
  std::condition_variable room_;        // the threads wait on it
  std::vector<os_worker_ptr> threads_;  // last: they end before the rest goes
};
