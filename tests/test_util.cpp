/*
 * Moves each test into a new, randomly named directory under the system's temporary one and back
 * out again, so relative names given to the file helpers land there. The helpers open files in
 * binary mode, so CR LF and NUL bytes pass unchanged on every platform.
 */
#include "test_util.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

void TempDirTest::SetUp() {
  std::random_device random;
  previous = fs::current_path();
  dir = fs::temp_directory_path() / ("velkinor-test-" + std::to_string(random()));
  fs::create_directories(dir);
  fs::current_path(dir);
}

void TempDirTest::TearDown() {
  // Left before it is removed, since Windows refuses to delete a process's current directory; an
  // error in the removal is dropped.
  fs::current_path(previous);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

void write_file(const std::string& name, const std::string& bytes) {
  fs::path path(name);
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary);
  file << bytes;
}

std::string read_file(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  if (!file) return "<missing>";
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

bool file_exists(const std::string& name) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(name, ignored));
}

std::string numbered(std::string_view prefix, long long n) {
  std::string text(prefix);
  text += std::to_string(n);
  return text;
}

captured_t capture_output(const std::function<void()>& call) {
  // Text still buffered from before the call goes out first, or it would count as captured.
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  call();
  std::fflush(stdout);
  captured_t captured;
  captured.out = ::testing::internal::GetCapturedStdout();
  captured.err = ::testing::internal::GetCapturedStderr();
  return captured;
}
