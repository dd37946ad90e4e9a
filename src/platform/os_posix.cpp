// POSIX side of the operating-system layer. Data sets come from Windows, so a
// '\' in a path separates directories here too: `#include "weapons\w.ltx"`
// opens `weapons/w.ltx`. Messages keep the path as it was given.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>

#include "platform/os.h"

namespace {

std::string native_path(const std::string& path) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

// The no-replace rename on native paths. Only system calls, so that the
// stop handler can use it too.
bool rename_noreplace_by_link(const char* from, const char* to) {
  // A hard link claims the new name only when it is free; the old name is
  // dropped afterwards.
  if (linkat(AT_FDCWD, from, AT_FDCWD, to, 0) != 0) return false;
  if (unlink(from) != 0) {
    int saved = errno;
    unlink(to);
    errno = saved;
    return false;
  }
  return true;
}

bool rename_noreplace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  return rename_noreplace_by_link(from, to);
}

}  // namespace

std::FILE* os_fopen_binary(const std::string& path, const char* mode) {
  return std::fopen(native_path(path).c_str(), mode);
}

std::FILE* os_fopen_regular(const std::string& path) {
  // Even a moment's open of a named pipe could be taken by its writer for
  // the reader it waits for, so nothing but a regular file is opened; and
  // in case one is put in its place meanwhile, the open does not wait.
  std::string native = native_path(path);
  struct stat info {};
  if (stat(native.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  int fd = open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::FILE* file = nullptr;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && fcntl(fd, F_SETFL, 0) == 0)
    file = fdopen(fd, "rb");
  if (file == nullptr) close(fd);
  return file;
}

int os_rename_noreplace(const std::string& from, const std::string& to) {
  return rename_noreplace(native_path(from).c_str(), native_path(to).c_str()) ? 0 : 1;
}

int os_rename_noreplace_by_link(const std::string& from, const std::string& to) {
  return rename_noreplace_by_link(native_path(from).c_str(), native_path(to).c_str()) ? 0 : 1;
}

int os_remove(const std::string& path) {
  return unlink(native_path(path).c_str()) == 0 ? 0 : 1;
}

int os_link_noreplace(const std::string& from, const std::string& to) {
  // Without AT_SYMLINK_FOLLOW a symbolic link gets the second name itself,
  // as a rename would move the link, not the file it points to.
  return linkat(AT_FDCWD, native_path(from).c_str(), AT_FDCWD, native_path(to).c_str(), 0) == 0 ? 0
                                                                                                : 1;
}

bool os_link_unsupported(int error) {
  // EPERM: a file system without hard links (FAT), or the kernel's
  // protection against links to other users' files; EMLINK: the file has as
  // many names as it may. A rename needs neither.
  return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS ||
         error == EMLINK;
}

int os_replace(const std::string& from, const std::string& to) {
  return std::rename(native_path(from).c_str(), native_path(to).c_str()) == 0 ? 0 : 1;
}

bool os_exists(const std::string& path) {
  struct stat info {};
  return lstat(native_path(path).c_str(), &info) == 0;
}

int os_check_link_source(const std::string& path) {
  // A directory is there too: its link is refused as one without hard links
  // is, and the rewrite goes on to meet it where it reads it.
  return os_exists(path) ? 0 : 1;
}

namespace {

// A file system without permissions (FAT) refuses to change them; the new
// file then has what that file system gives every file, as the old one had.
bool permissions_unsupported(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP;
}

// Gives the new file the old one's owner and group where the process may;
// an ordinary user keeps the file as their own, as any editor would.
void copy_owner(int fd, const struct stat& original) {
  if (original.st_uid == geteuid() && original.st_gid == getegid()) return;
  if (fchown(fd, original.st_uid, original.st_gid) == 0) return;
  if (fchown(fd, static_cast<uid_t>(-1), original.st_gid) == 0) return;
}

// Closes and deletes a new file that cannot be used, keeping `errno` for
// the message about why.
void discard_new_file(int fd, const std::string& native) {
  int saved = errno;
  close(fd);
  unlink(native.c_str());
  errno = saved;
}

// Opens the new file and gives it the old one's permissions; -1 on failure.
int create_with_mode_of(const std::string& native, const struct stat& original) {
  // Private until its permissions are set, whatever the umask.
  int fd =
      open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return -1;
  copy_owner(fd, original);
  if (fchmod(fd, original.st_mode & 07777) != 0 && !permissions_unsupported(errno)) {
    discard_new_file(fd, native);
    return -1;
  }
  return fd;
}

}  // namespace

os_writer_ptr os_create_like(const std::string& path, const os_reader_t& original,
                             bool replace_leftover) {
  struct stat info {};
  if (fstat(fileno(original.file), &info) != 0) return nullptr;
  std::string native = native_path(path);
  if (replace_leftover && unlink(native.c_str()) != 0 && errno != ENOENT) return nullptr;
  int fd = create_with_mode_of(native, info);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    discard_new_file(fd, native);
    return nullptr;
  }
  return os_writer_from_file(file);
}

namespace {

// A file system that cannot sync (some network and FUSE ones) has nothing
// more to write to the disk than it has written.
bool sync_unsupported(int error) {
  return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP;
}

}  // namespace

int os_sync_file(std::FILE* file) {
  if (fsync(fileno(file)) == 0) return 0;
  return sync_unsupported(errno) ? 0 : 1;
}

int os_sync_folder(const std::string& path) {
  int fd = open(native_path(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder one may write but not list (mode -wx) takes renames, yet
  // cannot be opened to be flushed: the system does not allow it.
  if (fd < 0) return errno == EACCES ? 0 : 1;
  // Some systems refuse fsync on a descriptor opened read-only (EBADF).
  int status = fsync(fd) == 0 || sync_unsupported(errno) || errno == EBADF ? 0 : 1;
  int saved = errno;
  close(fd);
  errno = saved;
  return status;
}

bool os_open_files_hold_their_names() {
  return false;
}

int os_file_stamp(const os_reader_t& reader, os_file_stamp_t& stamp) {
  struct stat info {};
  if (fstat(fileno(reader.file), &info) != 0) return 1;
  stamp.id = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  stamp.modified =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return 0;
}

std::vector<std::string> os_arguments(int argc, char** argv) {
  return {argv, argv + argc};
}

std::string os_program_path() {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return "";
  return std::string(buffer, static_cast<std::size_t>(length));
}

void os_init_console() {
  // A closed console pipe (`velkinor ... | head -1`) must not kill the tool
  // halfway through a rewrite: without the signal, a message that cannot be
  // written is lost, and the file being rewritten is finished.
  std::signal(SIGPIPE, SIG_IGN);
}

// --- Stopping a run ---------------------------------------------------------------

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

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : stop_signals) sigaddset(&set, signal_number);
  return set;
}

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
  if (!plan.move_from.empty() && !rename_noreplace(plan.move_from.c_str(), plan.move_to.c_str()))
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

void os_init_stop() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_mask = stop_signal_set();
  action.sa_flags = 0;
  for (int signal_number : stop_signals) {
    struct sigaction before {};
    // A signal ignored by whoever started the tool (nohup) stays ignored.
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
}

struct os_worker_t {
  pthread_t thread{};
  std::function<void()> work;
};

namespace {

// The work of a thread is a short loop over one file at a time; a small
// stack keeps the threads from taking address space a limit may count.
constexpr std::size_t worker_stack_size = std::size_t{512} << 10;

extern "C" void* run_worker(void* worker) {
  static_cast<os_worker_t*>(worker)->work();
  return nullptr;
}

}  // namespace

os_worker_ptr os_start_worker(std::function<void()> work) {
  auto worker = std::make_unique<os_worker_t>();
  worker->work = std::move(work);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return nullptr;
  pthread_attr_setstacksize(&attributes, worker_stack_size);
  // A new thread starts with its creator's signal mask.
  sigset_t set = stop_signal_set();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &set, &before);
  int failed = pthread_create(&worker->thread, &attributes, run_worker, worker.get());
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
  if (failed != 0) return nullptr;
  return os_worker_ptr(worker.release());
}

void os_worker_deleter::operator()(os_worker_t* worker) const {
  pthread_join(worker->thread, nullptr);
  delete worker;
}

// --- Making pages present --------------------------------------------------------

namespace {

#if defined(MADV_POPULATE_WRITE)
constexpr int populate_write = MADV_POPULATE_WRITE;
#else
constexpr int populate_write = 23;  // Linux 5.14
#endif

// Pages are made present a few at a time: the system holds the process's
// map of its memory while it does, and an allocation elsewhere waits for it.
constexpr std::size_t populate_step = std::size_t{64} << 10;

// Makes the whole pages of [at, at + size) present. False when the system
// cannot.
bool populate(const char* at, std::size_t size) {
  auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::size_t into = reinterpret_cast<std::uintptr_t>(at) % page;
  const char* start = into == 0 ? at : at + (page - into);
  const char* end = at + size - reinterpret_cast<std::uintptr_t>(at + size) % page;
  if (end <= start) return true;
  auto total = static_cast<std::size_t>(end - start);
  for (std::size_t done = 0; done < total; done += populate_step) {
    std::size_t length = std::min(populate_step, total - done);
    // The pages' bytes stay as they are: the memory is only made present.
    if (madvise(const_cast<char*>(start + done), length, populate_write) != 0 && errno == EINVAL)
      return false;
  }
  return true;
}

}  // namespace

struct os_prefaulter_t {
  std::mutex mutex;
  std::condition_variable asked;
  std::deque<std::pair<const char*, std::size_t>> ranges;
  bool waiting = false;
  bool closing = false;
  os_worker_ptr worker;

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      while (!closing && ranges.empty()) {
        waiting = true;
        asked.wait(lock);
        waiting = false;
      }
      if (closing) return;
      auto [at, size] = ranges.front();
      ranges.pop_front();
      lock.unlock();
      bool can = populate(at, size);
      lock.lock();
      if (!can) closing = true;  // asking again is no use
    }
  }
};

os_prefaulter_ptr os_start_prefaulter() {
  os_prefaulter_ptr prefaulter(new os_prefaulter_t);
  prefaulter->worker = os_start_worker([at = prefaulter.get()] { at->run(); });
  if (!prefaulter->worker) return nullptr;
  return prefaulter;
}

void os_prefault(os_prefaulter_t& prefaulter, const char* at, std::size_t size) {
  std::lock_guard lock(prefaulter.mutex);
  if (prefaulter.closing) return;
  prefaulter.ranges.emplace_back(at, size);
  if (prefaulter.waiting) prefaulter.asked.notify_one();
}

void os_prefaulter_deleter::operator()(os_prefaulter_t* prefaulter) const {
  {
    std::lock_guard lock(prefaulter->mutex);
    prefaulter->closing = true;
  }
  prefaulter->asked.notify_one();
  prefaulter->worker.reset();  // waits for it
  delete prefaulter;
}

void os_defer_stop() {
  if (defer_depth++ > 0) return;
  sigset_t set = stop_signal_set();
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
        prepared_plan_t{{native_path(plan->remove[0]), native_path(plan->remove[1])},
                        plan->move_from.empty() ? "" : native_path(plan->move_from),
                        native_path(plan->path),
                        os_stop_line(plan->path, true),
                        os_stop_line(plan->path, false)});
  }
  current_plan.store(next.get());
  // The handler runs on this thread: once the store is done, it can no
  // longer be looking at the previous plan.
  owned_plan = std::move(next);
}

void os_stop_reported() {}
