// Loads arbitrary bytes as an `.ltx` file. The input may hold up to three
// files, split at fuzz_file_separator: f0.ltx is loaded, and its include
// lines can reach f1.ltx and f2.ltx (and each other, or themselves, which the
// loader must refuse as a cycle). The completed store is then checked for
// the invariants every reader of it relies on.
#include <algorithm>
#include <string>

#include "fuzz_util.h"
#include "ltx/ltx.h"

namespace {

std::string dir;

// Every line of the ordered view is found by its name, with the same value
// and the same origin, and names are unique in it.
void check_sect(const ltx_data_t& data, const ltx_sect_t& sect, bool inserted) {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < sect.count; ++i) {
    ltx_line_t line = ltx_line_at(sect, i);
    names.push_back(line.name);
    std::optional<ltx_line_t> found = ltx_find_line(sect, line.name);
    if (!found) fuzz_fail("line not found");
    if (found->value != line.value) fuzz_fail("line found with another value");
    if (found->inherited != line.inherited) fuzz_fail("line found with another origin");
  }
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) fuzz_fail("name twice");
  if (inserted && ltx_find_sect(data, ltx_sect_name(sect)) != &sect) fuzz_fail("section not found");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  dir = fuzz_make_private_dir() + "/";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz_write_files({dir + "f0.ltx", dir + "f1.ltx", dir + "f2.ltx"},
                   fuzz_split(fuzz_bytes(bytes, size), 3));
  ltx_data_t data;
  fuzz_load_store(data, {dir + "f0.ltx"});
  check_sect(data, *data.global, false);
  for (const auto& sect : data.sects) check_sect(data, *sect, true);
  if (data.sects.size() != data.count) fuzz_fail("section count wrong");
  ltx_clear_data(data);
  return 0;
}
