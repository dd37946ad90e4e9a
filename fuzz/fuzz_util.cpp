/*
 * Gives the fuzz targets a sandbox of files and a switch that confines opens to it. Setup creates
 * the directory, stores its resolved path in a global and proves that the guard works before any
 * input runs. For each input, a target splits the bytes, writes the pieces as files and loads them
 * with the guard on. The wrapped open consults the two globals on every call, so the directory
 * must exist before the guard is useful.
 */
#include "fuzz_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/os_files.h"

namespace {

std::string private_dir;
bool guard_on = false;

// The real path of the directory part of `path` ("." when it has none).
std::string real_dir_of(const char* path) {
  // Only the directory part is resolved, so the file itself need not exist: "/tmp/a/../b/f0.ltx"
  // gives "/tmp/b" if both directories are real, and "/x" gives "/".
  std::string text = path;
  std::size_t slash = text.rfind('/');
  std::string dir = slash == std::string::npos ? "." : text.substr(0, slash);
  if (dir.empty()) dir = "/";
  char resolved[PATH_MAX];
  // The empty result for an unresolvable directory differs from the private path, so a guarded
  // open is refused.
  if (realpath(dir.c_str(), resolved) == nullptr) return {};
  return resolved;
}

// Empties and removes the private directory when the fuzzer exits.
void remove_private_dir() {
  if (DIR* dir = opendir(private_dir.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string path = private_dir;
      path.append("/").append(name);
      std::remove(path.c_str());
    }
    closedir(dir);
  }
  rmdir(private_dir.c_str());
}

}  // namespace

// The linker sends the tool's calls of open here (-Wl,--wrap=open), and
// __real_open to the C library's; --wrap fixes both names.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" int __real_open(const char* path, int flags, ...);
extern "C" int __wrap_open(const char* path, int flags, ...) {
  if (guard_on && real_dir_of(path) != private_dir) {
    errno = ENOENT;
    return -1;
  }
  mode_t mode = 0;
  // The mode argument is read only with O_CREAT, since callers may leave it out otherwise and
  // reading an absent argument is undefined.
  if ((flags & O_CREAT) != 0) {
    std::va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return __real_open(path, flags, mode);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

std::vector<std::string_view> fuzz_split(std::string_view data, std::size_t max_parts) {
  std::vector<std::string_view> parts;
  // One place is reserved for the remainder: with `max_parts` 3, at most two cuts are made.
  while (parts.size() + 1 < max_parts) {
    std::size_t at = data.find(fuzz_file_separator);
    if (at == std::string_view::npos) break;
    parts.push_back(data.substr(0, at));
    data.remove_prefix(at + fuzz_file_separator.size());
  }
  // Pushed even when empty, so callers can rely on at least one piece.
  parts.push_back(data);
  return parts;
}

std::string fuzz_make_private_dir() {
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/velkinor-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) fuzz_fail("cannot make a private dir");
  char resolved[PATH_MAX];
  if (realpath(pattern, resolved) == nullptr) fuzz_fail("cannot resolve the private dir");
  private_dir = resolved;
  std::atexit(remove_private_dir);
  // Should the platform layer stop opening files through open, the guard
  // would no longer hold: stop at once rather than fuzz the whole disk.
  fuzz_guard_opens(true);
  // /dev/null can normally be opened, so a failure here shows that the guard intercepted the call.
  os_bytes_t bytes;
  os_file_stamp_t stamp;
  bool escaped = os_read_file("/dev/null", bytes, stamp) != os_read_result::open_failed;
  fuzz_guard_opens(false);
  if (escaped) fuzz_fail("the open guard does not cover os_read_file");
  return private_dir;
}

void fuzz_write_file(const std::string& name, std::string_view bytes) {
  std::ofstream file(name, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) fuzz_fail("cannot write an input file");
}

std::string fuzz_read_file(const std::string& name, bool& exists) {
  std::ifstream file(name, std::ios::binary);
  exists = static_cast<bool>(file);
  if (!exists) return {};
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void fuzz_write_files(const std::vector<std::string>& names,
                      const std::vector<std::string_view>& pieces) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i < pieces.size()) {
      fuzz_write_file(names[i], pieces[i]);
    } else {
      fuzz_remove_file(names[i]);
    }
  }
}

bool fuzz_load_store(ltx_data_t& data, const std::vector<std::string>& paths) {
  ltx_init_data(data);
  fuzz_guard_opens(true);
  bool loaded = true;
  // The load stands left of `&&` so that it still runs after an earlier path failed.
  for (const std::string& path : paths) loaded = ltx_load_file(data, path) == 0 && loaded;
  fuzz_guard_opens(false);
  ltx_complete_data(data);
  return loaded;
}

void fuzz_remove_file(const std::string& name) {
  std::remove(name.c_str());
}

void fuzz_guard_opens(bool on) {
  guard_on = on;
}

void fuzz_fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  // Abort skips atexit handlers, so the private directory stays on disk with the failing input's
  // files.
  std::abort();
}
