// Micro-benchmarks of the parts whose cost grows with the data: the loader,
// section lookups in a large store, and the left-over variant test.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ltx/ltx.h"
#include "rewrite/rewrite.h"

namespace {

// One weapon-like section: aligned keys, ';' comments with CP1251 text,
// CR LF line ends, a parent from earlier in the file.
std::string weapon_section(int number, std::mt19937& rng) {
  std::string text = "[wpn_" + std::to_string(number) + "]";
  if (number > 0) text += ":wpn_" + std::to_string(number - 1);
  text += "\r\nammo_mag_size                  = 30\r\n";
  text += "fire_dispersion_base           = 0.35\r\n";
  for (int key = 0; key < 300; ++key) {
    std::string line = "key_" + std::to_string(rng() % 500);
    line.resize(31, ' ');
    line += "= " + std::to_string(rng() % 100000) + ", 0." + std::to_string(rng() % 1000);
    if (key % 2 == 0) {
      line.resize(63, ' ');
      line += "; \xF0\xE0\xE7\xE1\xF0\xEE\xF1 \xEF\xF0\xE8 \xF1\xF2\xF0\xE5\xEB\xFC\xE1\xE5";
    }
    text += line + "\r\n";
  }
  return text + "\r\n";
}

// A weapon-like file of about `megabytes` MB in the system's temp dir.
struct load_file_fixture {
  std::filesystem::path path;
  std::size_t size = 0;

  explicit load_file_fixture(int megabytes) {
    path = std::filesystem::temp_directory_path() / "velkinor_bench_load.ltx";
    std::mt19937 rng(6);
    std::string text;
    for (int number = 0; text.size() < static_cast<std::size_t>(megabytes) << 20; ++number)
      text += weapon_section(number, rng);
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
      std::perror(path.string().c_str());
      std::exit(1);
    }
    std::fclose(file);
    size = text.size();
  }
  ~load_file_fixture() { std::filesystem::remove(path); }
};

void loader_throughput(benchmark::State& state) {
  load_file_fixture fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ltx_data_t data;
    ltx_init_data(data);
    if (ltx_load_file(data, fixture.path.string()) != 0) state.SkipWithError("load failed");
    ltx_clear_data(data);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.size));
}
BENCHMARK(loader_throughput)->Arg(8)->Unit(benchmark::kMillisecond);

std::string item_name(std::size_t n) {
  return "item_" + std::to_string(n / 1000) + "_" + std::to_string(n % 1000);
}

// Looks up every section of a store of `state.range(0)` sections, in a
// shuffled order, so that the figure is the cost of one lookup.
void find_sect_in_store(benchmark::State& state) {
  auto count = static_cast<std::size_t>(state.range(0));
  ltx_data_t data;
  ltx_init_data(data);
  std::vector<std::string> names;
  for (std::size_t n = 0; n < count; ++n) {
    names.push_back(item_name(n));
    ltx_sect_t* sect = ltx_create_sect(data, names.back());
    ltx_add_line_to_sect(data, *sect, "cost = 10");
    ltx_insert_sect(data, *sect);
  }
  ltx_complete_data(data);
  std::shuffle(names.begin(), names.end(), std::mt19937(6));
  for (auto _ : state) {
    for (const std::string& name : names) benchmark::DoNotOptimize(ltx_find_sect(data, name));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
  ltx_clear_data(data);
}
BENCHMARK(find_sect_in_store)->Arg(25000)->Arg(200000)->Unit(benchmark::kMillisecond);

// Inserts `state.range(0)` sections into an empty store: each insertion
// looks for a section of the same name first.
void insert_sects(benchmark::State& state) {
  auto count = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> names;
  for (std::size_t n = 0; n < count; ++n) names.push_back(item_name(n));
  for (auto _ : state) {
    ltx_data_t data;
    ltx_init_data(data);
    for (const std::string& name : names) {
      ltx_sect_t* sect = ltx_create_sect(data, name);
      ltx_insert_sect(data, *sect);
    }
    ltx_clear_data(data);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(insert_sects)->Arg(25000)->Arg(200000)->Unit(benchmark::kMillisecond);

// The left-over test over names of the many-sections corpus, none of which
// carries a suffix, with num_sections = `state.range(0)`.
void leftover_test(benchmark::State& state) {
  suffix_format_t format;
  parse_suffix_format("_v%d", format);
  long long last = state.range(0) + 999;
  std::vector<std::string> names;
  for (std::size_t n = 0; n < 1000; ++n) names.push_back(item_name(n * 199));
  names.push_back("wpn_f00012_003_hud");
  names.push_back("wpn_vintorez_m1");
  for (auto _ : state) {
    for (const std::string& name : names)
      benchmark::DoNotOptimize(has_leftover_suffix(format, last, name));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}
BENCHMARK(leftover_test)->Arg(4)->Arg(100)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
