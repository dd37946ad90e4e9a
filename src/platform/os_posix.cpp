// POSIX side of the operating-system layer. Data sets come from Windows, so a
// '\' in a path separates directories here too: `#include "weapons\w.ltx"`
// opens `weapons/w.ltx`. Messages keep the path as it was given.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/os.h"

namespace {

std::string native_path(const std::string& path) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

}  // namespace

std::FILE* os_fopen_binary(const std::string& path, const char* mode) {
  return std::fopen(native_path(path).c_str(), mode);
}

int os_rename_noreplace(const std::string& from, const std::string& to) {
  std::string native_from = native_path(from);
  std::string native_to = native_path(to);
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, native_from.c_str(), AT_FDCWD, native_to.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return 1;
#endif
  // Without an atomic no-replace rename, a hard link claims the new name
  // only when it is free; the old name is dropped afterwards.
  if (link(native_from.c_str(), native_to.c_str()) != 0) return 1;
  if (unlink(native_from.c_str()) != 0) {
    int saved = errno;
    unlink(native_to.c_str());
    errno = saved;
    return 1;
  }
  return 0;
}

int os_remove(const std::string& path) {
  return unlink(native_path(path).c_str()) == 0 ? 0 : 1;
}

int os_file_id(const os_reader_t& reader, os_file_id_t& id) {
  struct stat info {};
  if (fstat(fileno(reader.file), &info) != 0) return 1;
  id.device = static_cast<std::uint64_t>(info.st_dev);
  id.file = static_cast<std::uint64_t>(info.st_ino);
  return 0;
}

std::vector<std::string> os_arguments(int argc, char** argv) {
  return {argv, argv + argc};
}

void os_init_console() {
  // A closed console pipe (`velkinor ... | head -1`) must not kill the tool
  // halfway through a rewrite: without the signal, a message that cannot be
  // written is lost, and the file being rewritten is finished.
  std::signal(SIGPIPE, SIG_IGN);
}
