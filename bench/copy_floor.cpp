// The copy floor: what any in-place rewrite of the named files must at least
// cost. For each file it does what the tool's rewrite does to keep a backup
// and replace the file safely, and nothing else: hard-links FILE.bak to FILE
// (never replacing an existing one), writes the file's bytes to
// FILE.velkinor.tmp beside it, flushes that to disk, and renames it over
// FILE. The bytes are moved with read(2) and write(2) in blocks of 4 MiB, no
// stdio and no per-line work. Prints the bytes copied and the rate.
//
//   copy_floor [--no-fsync] FILE...
//
// --no-fsync leaves out the flush, for comparison with a tool that does not
// flush. Exit status 1, after the system's error text, on any failure.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr std::size_t block_size = 4 << 20;

struct fd_closer {
  int fd;
  ~fd_closer() {
    if (fd >= 0) ::close(fd);
  }
};

bool write_all(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t done = ::write(fd, bytes, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

// Copies every byte of `in` to `out`; adds them to `copied`.
bool copy_bytes(int in, int out, char* block, std::size_t& copied) {
  for (;;) {
    ssize_t got = ::read(in, block, block_size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!write_all(out, block, static_cast<std::size_t>(got))) return false;
    copied += static_cast<std::size_t>(got);
  }
}

// The tool's file operations for one file. Returns the path that failed, or
// an empty string.
std::string rewrite_file(const std::string& path, bool flush, char* block, std::size_t& copied) {
  std::string backup = path + ".bak";
  std::string temp = path + ".velkinor.tmp";
  if (::link(path.c_str(), backup.c_str()) != 0) return backup;
  fd_closer in{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return path;
  fd_closer out{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
  if (out.fd < 0) return temp;
  if (!copy_bytes(in.fd, out.fd, block, copied)) return temp;
  if (flush && ::fsync(out.fd) != 0) return temp;
  int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) return temp;
  if (::rename(temp.c_str(), path.c_str()) != 0) return path;
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  bool flush = true;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--no-fsync") == 0) {
    flush = false;
    first = 2;
  }
  auto block = std::make_unique_for_overwrite<char[]>(block_size);
  std::size_t copied = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = first; i < argc; ++i) {
    std::string failed = rewrite_file(argv[i], flush, block.get(), copied);
    if (!failed.empty()) {
      std::perror(failed.c_str());
      return 1;
    }
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  double megabytes = static_cast<double>(copied) / 1e6;
  std::printf("%.1f MB in %.3f s: %.0f MB/s\n", megabytes, took.count(),
              took.count() > 0 ? megabytes / took.count() : 0.0);
  return 0;
}
