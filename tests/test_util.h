// Helpers for tests that touch files: a fresh directory per test, entered
// for the test's duration, and raw-byte file access.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// Runs each test inside its own new temporary directory.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path dir;

 private:
  std::filesystem::path previous;
};

// Writes `bytes` to `name`, creating its directories.
void write_file(const std::string& name, const std::string& bytes);

// Returns the bytes of `name`, or "<missing>" when it cannot be read.
std::string read_file(const std::string& name);

bool file_exists(const std::string& name);

// Returns `prefix` followed by `n` in decimal, as in "k17". Tests build such
// names instead of writing `"k" + std::to_string(n)`, which g++ 12 wrongly
// reports as an overlapping copy in optimised builds (-Wrestrict, GCC bug
// 105329).
std::string numbered(std::string_view prefix, long long n);

// What a call printed.
struct captured_t {
  std::string out;
  std::string err;
};

// Runs `call` and returns what it printed on standard output and error.
captured_t capture_output(const std::function<void()>& call);
