// The steps of a safe rewrite on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/os_files.h"
#include "platform/os_posix.h"
#include "platform/os_rewrite.h"

int os_link_noreplace(const std::string& from, const std::string& to) {
  // Without AT_SYMLINK_FOLLOW a symbolic link gets the second name itself,
  // as a rename would move the link, not the file it points to.
  std::string native_from = os_native_path(from);
  std::string native_to = os_native_path(to);
  return linkat(AT_FDCWD, native_from.c_str(), AT_FDCWD, native_to.c_str(), 0) == 0 ? 0 : 1;
}

bool os_link_unsupported(int error) {
  // EPERM: a file system without hard links (FAT), or the kernel's
  // protection against links to other users' files; EMLINK: the file has as
  // many names as it may. A rename needs neither.
  return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS ||
         error == EMLINK;
}

int os_replace(const std::string& from, const std::string& to) {
  return std::rename(os_native_path(from).c_str(), os_native_path(to).c_str()) == 0 ? 0 : 1;
}

int os_check_link_source(const std::string& path) {
  // A folder is there too: its link is refused as one without hard links
  // is, and the rewrite goes on to meet it where it reads it.
  return os_exists(path) ? 0 : 1;
}

struct os_new_file_t {
  int fd = -1;
};

void os_new_file_deleter::operator()(os_new_file_t* file) const {
  if (file->fd >= 0) close(file->fd);
  delete file;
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

// A file system that cannot sync (some network and FUSE ones) has nothing
// more to write to the disk than it has written.
bool sync_unsupported(int error) {
  return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP;
}

}  // namespace

os_new_file_ptr os_create_like(const std::string& path, const std::string& original,
                               bool replace_leftover) {
  struct stat info {};
  if (stat(os_native_path(original).c_str(), &info) != 0) return nullptr;
  std::string native = os_native_path(path);
  if (replace_leftover && unlink(native.c_str()) != 0 && errno != ENOENT) return nullptr;
  int fd = create_with_mode_of(native, info);
  if (fd < 0) return nullptr;
  os_new_file_ptr file(new os_new_file_t);
  file->fd = fd;
  return file;
}

int os_write_new_file(os_new_file_t& file, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(file.fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return 1;
    if (written == 0) {
      errno = EIO;
      return 1;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

int os_close_new_file(os_new_file_ptr file, bool synced) {
  int error = 0;
  if (synced && fsync(file->fd) != 0 && !sync_unsupported(errno)) error = errno;
  if (close(file->fd) != 0 && error == 0) error = errno;
  file->fd = -1;
  errno = error;
  return error == 0 ? 0 : 1;
}

int os_sync_folder(const std::string& path) {
  int fd = open(os_native_path(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
