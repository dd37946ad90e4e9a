// Helpers for tests that touch files: a fresh directory per test, entered
// for the test's duration, and raw-byte file access.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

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

// What a call printed.
struct captured_t {
  std::string out;
  std::string err;
};

// Runs `call` and returns what it printed on standard output and error.
captured_t capture_output(const std::function<void()>& call);
