// The copy floor: what any in-place rewrite of the named files must at least
// cost. Reads every file whole and writes the same bytes back into it, with
// one buffer and plain stdio, and nothing else. Exit status 1 on any failure.
#include <cstdio>
#include <vector>

namespace {

// Reads the whole file at `path` into `bytes`. Returns 0 or 1.
int read_whole(const char* path, std::vector<char>& bytes) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return 1;
  bytes.clear();
  constexpr std::size_t block = 1 << 16;
  std::size_t got = 0;
  do {
    std::size_t old = bytes.size();
    bytes.resize(old + block);
    got = std::fread(bytes.data() + old, 1, block, file);
    bytes.resize(old + got);
  } while (got == block);
  bool failed = std::ferror(file) != 0;
  return (std::fclose(file) != 0 || failed) ? 1 : 0;
}

int write_whole(const char* path, const std::vector<char>& bytes) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return 1;
  bool failed = std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size();
  return (std::fclose(file) != 0 || failed) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char> bytes;
  for (int i = 1; i < argc; ++i) {
    if (read_whole(argv[i], bytes) != 0 || write_whole(argv[i], bytes) != 0) {
      std::perror(argv[i]);
      return 1;
    }
  }
  return 0;
}
