// Loads arbitrary bytes as an `.ltx` file. The input may hold up to three
// files, split at fuzz_file_separator: f0.ltx is loaded, and its include
// lines can reach f1.ltx and f2.ltx (and each other, or themselves, which the
// loader must refuse as a cycle). The completed store is then checked for
// the invariants every reader of it relies on.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "ltx/ltx.h"

namespace {

std::string dir;

// Every line is reached once through its chains, at the number its place in
// the ordered view gives it.
void check_chains(const ltx_sect_t& sect) {
  std::vector<bool> seen(sect.count);
  for (std::size_t bucket = 0; bucket < ltx_line_bucket_count; ++bucket) {
    for (std::uint32_t n = ltx_chain_head(sect, bucket); n != 0;
         n = sect.lines[n - 1].link & ~ltx_inherited_bit) {
      if (n > sect.count || seen[n - 1]) fuzz_fail("chain link wrong");
      if (sect.lines[n - 1].hash % ltx_line_bucket_count != bucket)
        fuzz_fail("line in wrong chain");
      seen[n - 1] = true;
    }
  }
  if (std::find(seen.begin(), seen.end(), false) != seen.end()) fuzz_fail("line in no chain");
}

void check_sect(const ltx_data_t& data, const ltx_sect_t& sect, bool inserted) {
  if (sect.count > sect.capacity) fuzz_fail("more lines than room");
  for (std::size_t i = 0; i < sect.count; ++i) {
    ltx_line_t line = ltx_line_at(sect, i);
    if (line.index != i + 1) fuzz_fail("line numbers out of order");
    if (line.name_len > 0 && line.hash != ltx_hash(line.name, line.name_len))
      fuzz_fail("line hash wrong");
    if (line.name[line.name_len] != '\0' || std::strlen(line.name) != line.name_len)
      fuzz_fail("name length wrong");
    if ((line.value == nullptr) != (line.value_len == 0)) fuzz_fail("value and length differ");
    if (line.value != nullptr && std::strlen(line.value) != line.value_len)
      fuzz_fail("value length wrong");
    std::optional<ltx_line_t> found = ltx_find_line(sect, {line.name, line.name_len});
    if (!found || found->index != line.index) fuzz_fail("line not found");
  }
  check_chains(sect);
  if (inserted && ltx_find_sect(data, sect.name) != &sect) fuzz_fail("section not found");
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
