// Helpers shared by the fuzz targets: a private directory for the files a
// target writes, raw-byte file access, splitting one input into several
// files, and a guard that keeps the tool's file opens inside that directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ltx/ltx.h"

// The line that separates the files packed into one fuzz input.
inline constexpr std::string_view fuzz_file_separator = "\n#FILE\n";

// Returns the pieces of `data` between separators, at most `max_parts`; the
// last piece keeps any further separators.
std::vector<std::string_view> fuzz_split(std::string_view data, std::size_t max_parts);

// Views the fuzzer's input as bytes of text.
inline std::string_view fuzz_bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Creates a fresh empty directory, removed again at exit, and returns its real
// path. Called once per process, from LLVMFuzzerInitialize. The working
// directory stays, so that libFuzzer's relative corpus paths keep working.
std::string fuzz_make_private_dir();

// Writes `bytes` to the file `name`; aborts when that fails.
void fuzz_write_file(const std::string& name, std::string_view bytes);

// Returns the bytes of `name`, or nothing with `exists` false.
std::string fuzz_read_file(const std::string& name, bool& exists);

// Removes the file `name` if it exists.
void fuzz_remove_file(const std::string& name);

// While on, every open outside the private directory fails with ENOENT, so
// that an include line of a fuzz input never reaches /dev/zero, a FIFO or the
// user's files. Off, open works as usual (libFuzzer reads its corpus).
void fuzz_guard_opens(bool on);

// Writes the input's files: `names[i]` gets `pieces[i]`, and a name without a
// piece is removed, so that nothing of an earlier input is left under it.
void fuzz_write_files(const std::vector<std::string>& names,
                      const std::vector<std::string_view>& pieces);

// Initialises `data` and loads `paths` into it in order, as the driver does,
// with file opens guarded. A failing load does not end it: the store then
// holds what loaded, which reaches more of the code that reads it. Returns
// true when every file loaded, as a run needs before it rewrites anything.
bool fuzz_load_store(ltx_data_t& data, const std::vector<std::string>& paths);

// Prints `what` and aborts, so that libFuzzer keeps the input as a crash.
[[noreturn]] void fuzz_fail(const char* what);
