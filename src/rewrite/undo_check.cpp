// The undo's check: is a file exactly what a run wrote from its backup? The
// file itself tells which settings that run can have had (the suffixes and
// their count from its first weapon's variants, the factor from the
// weapons' numbers, the sections skipped from those that no variants
// follow); the backup is rendered with each such set by the rules every run
// follows, and the result compared with the file, byte for byte.
#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "rewrite/rewrite.h"
#include "text/c_numbers.h"
#include "text/chars.h"
#include "text/text_mode.h"

namespace {

// --- The variants a file holds ------------------------------------------------

// A section of the file, where it stands in it.
struct file_section_t {
  std::string name;
  std::string_view raw;
  std::size_t begin = 0;
};

// A section of the file whose header is that of a variant as a run writes
// it: "[<weapon><suffix>]:<weapon>".
struct written_variant_t {
  std::string_view suffix;  // what follows the weapon's name in the variant's name
  // Its fire_dispersion_base as printed, when the rest of the section is as
  // a run writes it too: the number, the quest line and a blank line.
  std::optional<std::string_view> number;
  std::size_t number_at = 0;
};

// The variants that follow a weapon in the file.
struct variant_block_t {
  std::size_t weapon = 0;  // the weapon's section, in the file's sections
  std::vector<written_variant_t> variants;
};

std::vector<file_section_t> sections_of(std::string_view file) {
  std::vector<file_section_t> sections;
  walk_sections(
      file, [](std::string_view) {},
      [&](const chunk_t& chunk) {
        sections.push_back(
            {chunk.name, chunk.raw, static_cast<std::size_t>(chunk.raw.data() - file.data())});
        return true;
      });
  return sections;
}

// `section` as a variant of the section named `weapon`.
std::optional<written_variant_t> as_variant(const file_section_t& section,
                                            std::string_view weapon) {
  std::optional<variant_text_t> text = as_written_variant(section.raw);
  if (!text || text->weapon != weapon) return std::nullopt;
  written_variant_t variant;
  variant.suffix = text->name.substr(weapon.size());
  variant.number = text->number;
  variant.number_at = section.begin + text->number_at;
  return variant;
}

// Every weapon of the file, as the store knows them now, with the variants
// that follow it.
std::vector<variant_block_t> variant_blocks(const std::vector<file_section_t>& sections,
                                            const ltx_data_t& data) {
  std::vector<variant_block_t> blocks;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const ltx_sect_t* sect = ltx_find_sect(data, sections[i].name);
    if (sect == nullptr || !weapon_dispersion(*sect)) continue;
    variant_block_t block{i, {}};
    for (std::size_t next = i + 1; next < sections.size(); ++next) {
      std::optional<written_variant_t> variant = as_variant(sections[next], sections[i].name);
      if (!variant) break;
      block.variants.push_back(*variant);
    }
    if (!block.variants.empty()) blocks.push_back(std::move(block));
  }
  return blocks;
}

// --- The factor -----------------------------------------------------------------
//
// A run writes a weapon's variants from its dispersion d, the factor f and
// N = num_sections: decr = (float)(f * d / N) in double, then each variant
// prints its dispersion with five decimals and the next takes dispersion -
// decr, in float. The later dispersions fall as decr grows, so the
// decrements that print a weapon's numbers form a range, and so do the
// factors that give them: found by halving, over the floats in their order.

// A finite float's place in the order of all floats.
std::uint32_t key_of(float value) {
  auto bits = std::bit_cast<std::uint32_t>(value);
  return (bits & 0x80000000U) != 0 ? ~bits : bits | 0x80000000U;
}

float float_at(std::uint32_t key) {
  return std::bit_cast<float>((key & 0x80000000U) != 0 ? key & ~0x80000000U : ~key);
}

// The floats from `lo` to `hi`, by key; empty when lo > hi.
struct float_range_t {
  std::uint32_t lo = key_of(-FLT_MAX);
  std::uint32_t hi = key_of(FLT_MAX);
  bool empty() const { return lo > hi; }
};

// The first key of [lo, hi] at which `holds`, false then true over the
// range, is true; hi + 1 when there is none.
template <typename Holds>
std::uint64_t first_holding(std::uint64_t lo, std::uint64_t hi, Holds holds) {
  std::uint64_t end = hi + 1;
  while (lo < end) {
    std::uint64_t mid = lo + (end - lo) / 2;
    if (holds(static_cast<std::uint32_t>(mid))) {
      end = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// True for what format_fixed(x, 5) prints of a finite float.
bool is_printed_number(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  std::size_t point = text.find('.');
  if (point == 0 || point == std::string_view::npos || text.size() != point + 6) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || is_digit(c); });
}

// <0, 0 or >0 as the printed number `a` stands below, at or above `b`, both
// what is_printed_number takes or "inf" / "-inf"; "-0.00000" stands below
// "0.00000", as every float that prints so does.
int compare_printed(std::string_view a, std::string_view b) {
  auto rank = [](std::string_view t) { return t == "-inf" ? 0 : t == "inf" ? 2 : 1; };
  if (rank(a) != rank(b) || rank(a) != 1) return rank(a) - rank(b);
  bool negative = a.starts_with('-');
  if (negative != b.starts_with('-')) return negative ? -1 : 1;
  int magnitude = a.size() != b.size() ? (a.size() < b.size() ? -1 : 1) : a.compare(b);
  return negative ? -magnitude : magnitude;
}

// Where the numbers a run prints from `disp` with the decrement `decr`
// first part from `numbers`: 0 when they are the same, >0 when the run's
// stand above them there, <0 when below.
int compare_numbers(float disp, float decr, const std::vector<std::string_view>& numbers) {
  for (std::string_view number : numbers) {
    std::string printed = format_fixed(disp, 5);
    if (printed != number) return compare_printed(printed, number);
    disp = disp - decr;
  }
  return 0;
}

// The factors with which a run of `n` + 1 variants prints `numbers` (as
// many of its first numbers) from the dispersion `disp`; none when no
// finite factor does.
std::optional<float_range_t> factors_printing(float disp, int n,
                                              const std::vector<std::string_view>& numbers) {
  if (!std::isfinite(disp) || numbers.empty() || format_fixed(disp, 5) != numbers[0])
    return std::nullopt;
  if (!std::all_of(numbers.begin(), numbers.end(), [](std::string_view number) {
        return is_printed_number(number) || number == "inf" || number == "-inf";
      }))
    return std::nullopt;
  float_range_t all;
  std::uint64_t decr_lo = first_holding(all.lo, all.hi, [&](std::uint32_t key) {
    return compare_numbers(disp, float_at(key), numbers) <= 0;
  });
  std::uint64_t decr_end = first_holding(all.lo, all.hi, [&](std::uint32_t key) {
    return compare_numbers(disp, float_at(key), numbers) < 0;
  });
  if (decr_lo >= decr_end) return std::nullopt;
  float lowest = float_at(static_cast<std::uint32_t>(decr_lo));
  float highest = float_at(static_cast<std::uint32_t>(decr_end - 1));
  auto decrement = [&](std::uint32_t key) { return variant_decrement(float_at(key), disp, n); };
  // From a dispersion above zero the decrement grows with the factor; from
  // one below it falls; from zero it is zero whatever the factor.
  if (disp == 0.0F) {
    if (lowest <= 0.0F && 0.0F <= highest) return all;
    return std::nullopt;
  }
  bool rising = disp > 0.0F;
  std::uint64_t lo = first_holding(all.lo, all.hi, [&](std::uint32_t key) {
    return rising ? decrement(key) >= lowest : decrement(key) <= highest;
  });
  std::uint64_t end = first_holding(all.lo, all.hi, [&](std::uint32_t key) {
    return rising ? decrement(key) > highest : decrement(key) < lowest;
  });
  if (lo >= end) return std::nullopt;
  return float_range_t{static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(end - 1)};
}

// A weapon of the file: its dispersion as loaded now, and the numbers of
// its variants there.
struct weapon_numbers_t {
  float disp = 0.0F;
  std::vector<std::string_view> numbers;
};

std::vector<weapon_numbers_t> weapon_numbers(const std::vector<file_section_t>& sections,
                                             const std::vector<variant_block_t>& blocks,
                                             const ltx_data_t& data, int n) {
  std::vector<weapon_numbers_t> weapons;
  for (const variant_block_t& block : blocks) {
    weapon_numbers_t weapon;
    weapon.disp = *weapon_dispersion(*ltx_find_sect(data, sections[block.weapon].name));
    for (std::size_t i = 0; i < block.variants.size() && i <= static_cast<std::size_t>(n); ++i) {
      if (!block.variants[i].number) break;
      weapon.numbers.push_back(*block.variants[i].number);
    }
    weapons.push_back(std::move(weapon));
  }
  return weapons;
}

bool prints(const weapon_numbers_t& weapon, float factor, int n) {
  return compare_numbers(weapon.disp, variant_decrement(factor, weapon.disp, n), weapon.numbers) ==
         0;
}

// A float of `range` with few decimals, near its middle: the factor a
// settings file most likely gave.
float simplest_in(const float_range_t& range) {
  float middle = float_at(range.lo + (range.hi - range.lo) / 2);
  for (int digits = 0; digits < 9; ++digits) {
    char text[32];
    auto written =
        std::to_chars(text, text + sizeof text, middle, std::chars_format::scientific, digits);
    float shorter = 0.0F;
    if (!scan_float(std::string_view(text, static_cast<std::size_t>(written.ptr - text)), shorter))
      continue;
    if (key_of(shorter) >= range.lo && key_of(shorter) <= range.hi) return shorter;
  }
  return middle;
}

// The part of `ranges` that the most of them cover (the first such part);
// none when none is there.
std::optional<float_range_t> most_covered(const std::vector<float_range_t>& ranges) {
  // +1 where a range begins, -1 just after it ends; at one key the ends
  // come first.
  std::vector<std::pair<std::uint64_t, int>> edges;
  for (const float_range_t& range : ranges) {
    edges.emplace_back(range.lo, 1);
    edges.emplace_back(std::uint64_t{range.hi} + 1, -1);
  }
  std::sort(edges.begin(), edges.end());
  int covering = 0;
  int most = 0;
  std::optional<float_range_t> best;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    covering += edges[i].second;
    if (covering > most && i + 1 < edges.size()) {
      most = covering;
      best = float_range_t{static_cast<std::uint32_t>(edges[i].first),
                           static_cast<std::uint32_t>(edges[i + 1].first - 1)};
    }
  }
  return best;
}

// The factor with which a run of `n` + 1 variants a weapon prints the most
// weapons' numbers whole: the run's, where a hand changed a few. Where no
// factor prints even one weapon's whole, one that prints the first weapon's
// numbers as far as any factor does, so that the file and the run part at
// the first number that no factor fits with the ones before it.
float factor_of(const std::vector<weapon_numbers_t>& weapons, int n) {
  float_range_t every;
  if (weapons.empty()) return simplest_in(every);
  // Mostly the first weapon's factors print every weapon's numbers.
  std::optional<float_range_t> first = factors_printing(weapons[0].disp, n, weapons[0].numbers);
  if (first) {
    float factor = simplest_in(*first);
    if (std::all_of(weapons.begin(), weapons.end(),
                    [&](const weapon_numbers_t& weapon) { return prints(weapon, factor, n); }))
      return factor;
  }
  std::vector<float_range_t> ranges;
  for (const weapon_numbers_t& weapon : weapons) {
    if (std::optional<float_range_t> range = factors_printing(weapon.disp, n, weapon.numbers))
      ranges.push_back(*range);
  }
  if (std::optional<float_range_t> best = most_covered(ranges)) return simplest_in(*best);
  weapon_numbers_t cut = weapons[0];
  while (cut.numbers.size() > 1) {
    cut.numbers.pop_back();
    if (std::optional<float_range_t> range = factors_printing(cut.disp, n, cut.numbers))
      return simplest_in(*range);
  }
  return simplest_in(every);
}

// --- The settings a run can have had -------------------------------------------

// The settings of a run that wrote `suffix` after each weapon's name for
// its variants 0 to `count` - 1 and skipped the sections `skipped`, and the
// factor 0.5 to be set.
variant_settings_t settings_with(const suffix_format_t& suffix, int count,
                                 const std::vector<std::string>& skipped) {
  variant_settings_t settings;
  settings.read = true;
  settings.suffix = suffix;
  settings.num_sections = count - 1;
  settings.dispersion_factor = 0.5F;
  settings.skipped = skipped;
  return settings;
}

// The sections of the file that the run can have skipped: every one that is
// no variant of a weapon and that no variants follow. Skipped, they are kept
// as they are, as the file has them; the sections the run left out are not
// in the file, and stay left out.
std::vector<std::string> skipped_in(const std::vector<file_section_t>& sections,
                                    const std::vector<variant_block_t>& blocks) {
  std::vector<bool> written(sections.size(), false);
  for (const variant_block_t& block : blocks)
    std::fill_n(written.begin() + static_cast<std::ptrdiff_t>(block.weapon),
                block.variants.size() + 1, true);
  std::vector<std::string> skipped;
  for (std::size_t i = 0; i < sections.size(); ++i)
    if (!written[i]) skipped.push_back(sections[i].name);
  return skipped;
}

// How many of `block`'s variants, from the first, `suffix` names.
int variants_named_by(const suffix_format_t& suffix, const variant_block_t& block) {
  int count = 0;
  for (const written_variant_t& variant : block.variants) {
    if (format_suffix(suffix, count) != variant.suffix) break;
    ++count;
    // A pattern without a number names one variant only.
    if (!suffix.has_conversion) break;
  }
  return count;
}

// Which sections of `backup` a run with `settings` leaves out.
std::vector<bool> left_out_by(const variant_settings_t& settings,
                              const std::vector<const ltx_sect_t*>& backup_sects) {
  std::vector<bool> left_out;
  left_out.reserve(backup_sects.size());
  for (const ltx_sect_t* sect : backup_sects)
    left_out.push_back(sect != nullptr && is_left_out(settings, ltx_sect_name(*sect)));
  return left_out;
}

// Weapons whose first variant's suffix the settings are taken from: the
// first few, so that one weapon's variants edited by hand still leave the
// others to tell.
constexpr std::size_t weapons_told_from = 3;

// How many variants of the file a run with `settings` names: those of each
// weapon that shows as many as it writes, with its suffixes.
std::size_t variants_explained_by(const variant_settings_t& settings,
                                  const std::vector<variant_block_t>& blocks) {
  std::size_t named = 0;
  for (const variant_block_t& block : blocks) {
    int count = variants_named_by(settings.suffix, block);
    if (count == settings.num_sections + 1) named += static_cast<std::size_t>(count);
  }
  return named;
}

// The settings a run can have written the file with, but for the factor,
// the likeliest first: those that name the most of the file's variants,
// then those of more variants a weapon. For the suffixes of the first weapons'
// variants, every pattern that writes them with the count the weapon shows,
// one of each that leaves out the same sections of the backup; without a
// weapon's variants, a run that writes none and leaves out nothing.
std::vector<variant_settings_t> settings_candidates(const std::vector<variant_block_t>& blocks,
                                                    const std::vector<std::string>& skipped,
                                                    const std::vector<const ltx_sect_t*>& backup) {
  // What a rendering with the settings depends on: the suffixes of the
  // block (the first two tell two blocks apart), their count, and the
  // sections left out.
  using shape_t = std::tuple<std::string, int, std::vector<bool>>;
  std::vector<shape_t> seen;
  std::vector<std::pair<variant_settings_t, std::size_t>> found;
  for (std::size_t b = 0; b < blocks.size() && b < weapons_told_from; ++b) {
    for (const suffix_format_t& suffix : suffix_formats_writing(blocks[b].variants[0].suffix)) {
      variant_settings_t settings =
          settings_with(suffix, variants_named_by(suffix, blocks[b]), skipped);
      std::string suffixes = format_suffix(suffix, 0);
      if (settings.num_sections >= 1) suffixes.append("\n").append(format_suffix(suffix, 1));
      shape_t shape{std::move(suffixes), settings.num_sections, left_out_by(settings, backup)};
      if (std::find(seen.begin(), seen.end(), shape) != seen.end()) continue;
      seen.push_back(std::move(shape));
      std::size_t explained = variants_explained_by(settings, blocks);
      found.emplace_back(std::move(settings), explained);
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first.num_sections > b.first.num_sections;
  });
  std::vector<variant_settings_t> candidates;
  candidates.reserve(found.size() + 1);
  for (auto& [settings, explained] : found) candidates.push_back(std::move(settings));
  if (candidates.empty()) {
    suffix_format_t none;
    parse_suffix_format("_v%d", none);
    // num_sections + 999 below 0: no name is an earlier run's variant.
    candidates.push_back(settings_with(none, -999, skipped));
  }
  return candidates;
}

// The store's section of each section of `backup`, none where it has none.
std::vector<const ltx_sect_t*> backup_sections(std::string_view backup, const ltx_data_t& data) {
  std::vector<const ltx_sect_t*> sects;
  walk_sections(
      backup, [](std::string_view) {},
      [&](const chunk_t& chunk) {
        sects.push_back(ltx_find_sect(data, chunk.name));
        return true;
      });
  return sects;
}

// --- What differs ----------------------------------------------------------------

// True when `sect` gives the line `key` itself: then no other file makes
// it differ from what the run read.
bool gives_itself(const ltx_sect_t& sect, std::string_view key) {
  const ltx_line_t* line = ltx_find_line(sect, key);
  return line != nullptr && !line->inherited;
}

// Why the weapon whose variants stand, or should stand, at byte `at` of the
// file does not give them as loaded now, when what it inherits (or fails to)
// explains it; empty otherwise.
std::string weapon_note(std::string_view file, const std::vector<file_section_t>& sections,
                        const ltx_data_t& data, std::size_t at) {
  const std::string load =
      ": what it inherits from is not what the run loaded (the same --include= files, as they were "
      "then)";
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const file_section_t& section = sections[i];
    const ltx_sect_t* sect = ltx_find_sect(data, section.name);
    if (sect == nullptr) continue;
    bool own_disp = gives_itself(*sect, "fire_dispersion_base");
    if (own_disp && gives_itself(*sect, "ammo_mag_size")) continue;
    std::optional<float> disp = weapon_dispersion(*sect);
    std::optional<written_variant_t> first;
    if (i + 1 < sections.size()) first = as_variant(sections[i + 1], section.name);
    if (first && first->number && disp && !own_disp && at >= first->number_at &&
        at <= first->number_at + first->number->size() && format_fixed(*disp, 5) != *first->number)
      return section.name + " inherits fire_dispersion_base " +
             std::string(value_of(*sect, "fire_dispersion_base").value_or("")) +
             " as loaded now, but its variants begin at " + std::string(*first->number) + load;
    // On the line where its variants begin, or would.
    std::size_t end = section.begin + section.raw.size();
    std::size_t line_end = std::min(file.find('\n', end), file.size());
    if (at < end || at > line_end) continue;
    if (first && !disp)
      return section.name + " has variants, but as loaded now it is no weapon" + load;
  }
  return {};
}

}  // namespace

run_output_check_t check_run_output(std::string_view backup, std::string_view file,
                                    const ltx_data_t& data) {
  std::vector<file_section_t> sections = sections_of(text_data(file));
  std::vector<variant_block_t> blocks = variant_blocks(sections, data);
  std::vector<const ltx_sect_t*> backup_sects = backup_sections(backup, data);
  run_output_check_t check;
  bool first_candidate = true;
  std::string made;
  std::vector<std::string> skipped = skipped_in(sections, blocks);
  for (variant_settings_t& settings : settings_candidates(blocks, skipped, backup_sects)) {
    // The factor only counts for more than one variant; the infinite ones,
    // and NaN, were taken by runs of earlier versions.
    std::vector<float> factors{0.5F};
    if (settings.num_sections >= 1) {
      int n = settings.num_sections;
      factors = {factor_of(weapon_numbers(sections, blocks, data, n), n),
                 std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                 std::numeric_limits<float>::quiet_NaN()};
    }
    for (float factor : factors) {
      settings.dispersion_factor = factor;
      make_rendered_text(render_file(backup, data, settings), made);
      if (made == file) return {true, settings, file.size(), {}};
      // Where the likeliest run parts from the file is where it changed.
      if (first_candidate) {
        auto differ = std::mismatch(made.begin(), made.end(), file.begin(), file.end());
        check.first_change = static_cast<std::size_t>(differ.second - file.begin());
        first_candidate = false;
      }
    }
  }
  check.weapon_note = weapon_note(file, sections, data, check.first_change);
  return check;
}
