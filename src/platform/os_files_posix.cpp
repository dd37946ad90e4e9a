// Reading files and their names on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/os_files.h"
#include "platform/os_posix.h"

// Works on a copy, so the caller's text stays as given for messages: "weapons\w.ltx" is opened as
// "weapons/w.ltx".
std::string os_native_path(const std::string& path) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

namespace {

// Takes native paths. linkat fails with EEXIST when `to` is taken, and until the unlink both names
// lead to the same file, so it is never without a name.
bool rename_noreplace_by_link(const char* from, const char* to) {
  if (linkat(AT_FDCWD, from, AT_FDCWD, to, 0) != 0) return false;
  // When the old name cannot be dropped, the new one is taken back; that second unlink may change
  // `errno`, so the first cause is kept.
  if (unlink(from) != 0) {
    int saved = errno;
    unlink(to);
    errno = saved;
    return false;
  }
  return true;
}

}  // namespace

bool os_native_rename_noreplace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  // These two errors mean that the flag is not supported here, so the link way is tried; any
  // other, such as EEXIST, is the final answer.
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  return rename_noreplace_by_link(from, to);
}

namespace {

void fill_stamp(const struct stat& info, os_file_stamp_t& stamp) {
  stamp.id = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  // Nanoseconds in one number: 2 s and 5 ns give 2000000005.
  stamp.modified =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// Reads from `fd` to its end into `bytes`, expecting about `expected` bytes
// (a pipe says 0). False on a read error.
bool read_to_end(int fd, os_bytes_t& bytes, std::size_t expected) {
  // One byte more than expected, so that the read that finds the end needs
  // no more room.
  std::size_t capacity = std::max<std::size_t>(expected + 1, 4096);
  bytes.buffer = std::make_unique_for_overwrite<char[]>(capacity);
  bytes.size = 0;
  for (;;) {
    // A full buffer must grow first: a read of zero bytes returns 0, which would pass for the end
    // and cut short a file that has grown since its size was taken.
    if (bytes.size == capacity) os_grow_bytes(bytes, capacity);
    ssize_t got = read(fd, bytes.buffer.get() + bytes.size, capacity - bytes.size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes.size += static_cast<std::size_t>(got);
  }
}

}  // namespace

os_read_result os_read_file(const std::string& path, os_bytes_t& bytes, os_file_stamp_t& stamp) {
  int fd = open(os_native_path(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_read_result::open_failed;
  struct stat info {};
  bool read = fstat(fd, &info) == 0;
  if (read) {
    fill_stamp(info, stamp);
    // The stamp comes from the open descriptor, before the bytes, so it describes the file being
    // read even if the name is given to another meanwhile. Only a regular file's size is used as a
    // hint.
    read = read_to_end(fd, bytes, S_ISREG(info.st_mode) ? stamp.size : 0);
  }
  // close may overwrite the cause of a failed read.
  int saved = errno;
  close(fd);
  errno = saved;
  return read ? os_read_result::ok : os_read_result::read_failed;
}

int os_stamp_of(const std::string& path, os_file_stamp_t& stamp) {
  struct stat info {};
  if (stat(os_native_path(path).c_str(), &info) != 0) return 1;
  fill_stamp(info, stamp);
  return 0;
}

bool os_exists(const std::string& path) {
  struct stat info {};
  return lstat(os_native_path(path).c_str(), &info) == 0;
}

bool os_is_plain_file(const std::string& path) {
  struct stat info {};
  // lstat looks at a link itself, so a link fails S_ISREG, as do folders, pipes and devices.
  return lstat(os_native_path(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int os_remove(const std::string& path) {
  return unlink(os_native_path(path).c_str()) == 0 ? 0 : 1;
}

int os_rename_noreplace_by_link(const std::string& from, const std::string& to) {
  return rename_noreplace_by_link(os_native_path(from).c_str(), os_native_path(to).c_str()) ? 0 : 1;
}

int os_rename_noreplace(const std::string& from, const std::string& to) {
  return os_native_rename_noreplace(os_native_path(from).c_str(), os_native_path(to).c_str()) ? 0
                                                                                              : 1;
}

std::string os_include_path(std::string_view including_dir, std::string_view include_name) {
  // No separator is added, so the folder must end in its own; a '\' in the name stays until the
  // path is opened.
  std::string path(including_dir);
  path.append(include_name);
  return path;
}
