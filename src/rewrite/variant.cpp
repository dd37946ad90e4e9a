// The variant generator and the rendering of a file's new text: decides,
// for each section, what goes into the new file.
#include <climits>
#include <cmath>
#include <cstdio>

#include "rewrite/rewrite.h"
#include "text/c_numbers.h"
#include "text/text_mode.h"

namespace {

// `num_sections` + 1000 must still be an int.
constexpr int largest_num_sections = INT_MAX - 1000;

// The value of a line of `sect`, or none when the line is missing or empty.
std::optional<std::string_view> value_of(const ltx_sect_t& sect, std::string_view key) {
  const ltx_line_t* line = ltx_find_line(sect, key);
  if (!line || ltx_line_value(*line).empty()) return std::nullopt;
  return ltx_line_value(*line);
}

// Settings that are not read, with the line each section prints for them.
variant_settings_t refused(std::string line) {
  variant_settings_t settings;
  settings.refusal = std::move(line) + "\n";
  return settings;
}

}  // namespace

variant_settings_t read_settings(const ltx_data_t& data) {
  const ltx_sect_t* config = ltx_find_sect(data, "velkinor");
  if (config == nullptr) return refused("ERROR: can't find setting config section");
  std::optional<std::string_view> suffix_format = value_of(*config, "suffix_format");
  if (!suffix_format) return refused("ERROR: can't find suffix_format");
  std::optional<std::string_view> num_sections = value_of(*config, "num_sections");
  if (!num_sections) return refused("ERROR: can't find num_sections");
  std::optional<std::string_view> dispersion_factor = value_of(*config, "dispersion_factor");
  if (!dispersion_factor) return refused("ERROR: can't find dispersion_factor");
  variant_settings_t settings;
  if (!parse_suffix_format(*suffix_format, settings.suffix))
    return refused("ERROR: bad suffix_format '" + std::string(*suffix_format) + "'");
  scan_int_result scanned = scan_integer(*num_sections, settings.num_sections);
  if (scanned == scan_int_result::out_of_range || settings.num_sections > largest_num_sections)
    return refused("ERROR: bad num_sections '" + std::string(*num_sections) + "'");
  if (scanned == scan_int_result::no_number) settings.num_sections = 0;
  // Without a number in it, every variant of a weapon would get the same
  // name, and the file would no longer load.
  if (!settings.suffix.has_conversion && settings.num_sections > 0)
    return refused("ERROR: bad suffix_format '" + std::string(*suffix_format) + "'");
  scan_float(*dispersion_factor, settings.dispersion_factor);
  // Past 1 the last variants spread less than nothing: a negative
  // dispersion; a factor that is no finite number writes "nan" and "inf".
  float factor = settings.dispersion_factor;
  if (!std::isfinite(factor) || factor > 1.0F)
    return refused("ERROR: bad dispersion_factor '" + std::string(*dispersion_factor) + "'");
  settings.read = true;
  return settings;
}

std::string settings_as_given(const ltx_data_t& data) {
  const ltx_sect_t* config = ltx_find_sect(data, "velkinor");
  if (config == nullptr) return "no section [velkinor]";
  std::string text;
  for (std::string_view key : {"suffix_format", "num_sections", "dispersion_factor"}) {
    if (!text.empty()) text += ", ";
    std::optional<std::string_view> value = value_of(*config, key);
    text += std::string(key) + (value ? " = " + std::string(*value) : " missing");
  }
  return text;
}

std::string settings_line(const variant_settings_t& settings) {
  return "dispersion_factor = " + format_fixed(settings.dispersion_factor, 6) + "\n";
}

namespace {

// Reads the weapon's dispersion; false when the section is no weapon.
bool weapon_dispersion(const ltx_sect_t& sect, float& disp) {
  std::optional<std::string_view> ammo = value_of(sect, "ammo_mag_size");
  if (!ammo || atoi_saturating(*ammo) == 0) return false;
  std::optional<std::string_view> dispersion = value_of(sect, "fire_dispersion_base");
  // A value that is no number gives no dispersion to grade: no variants.
  return dispersion && scan_float(*dispersion, disp);
}

void add_variant(std::string& out, const std::string& name, const std::string& suffix, float disp) {
  out += '[';
  out += name;
  out += suffix;
  out += "]:";
  out += name;
  out += "\r\n";
  out += variant_dispersion_key;
  out += format_fixed(disp, 5);
  out += "\r\n";
  out += variant_quest_line;
  out += "\r\n\r\n";
}

void add_run(rendered_file_t& out, render_run_t run) {
  if (run.begin == run.end) return;
  if (!out.runs.empty()) {
    render_run_t& last = out.runs.back();
    if (last.added == run.added && last.end == run.begin) {
      last.end = run.end;
      return;
    }
  }
  out.runs.push_back(run);
}

void write_variants(const chunk_t& chunk, const variant_settings_t& settings, float disp,
                    rendered_file_t& out) {
  float decr = variant_decrement(settings.dispersion_factor, disp, settings.num_sections);
  out.messages += "disp_decr = " + format_fixed(decr, 5) + "\n";
  std::size_t begin = out.added.size();
  // Every variant begins on a line of its own, also after the last line of
  // a file that has no final line break.
  if (!chunk.raw.empty() && chunk.raw.back() != '\n') out.added += "\r\n";
  for (int n = 0; n <= settings.num_sections; ++n) {
    add_variant(out.added, chunk.name, format_suffix(settings.suffix, n), disp);
    disp = disp - decr;
  }
  add_run(out, {begin, out.added.size(), true});
}

}  // namespace

float variant_decrement(float factor, float disp, int num_sections) {
  return static_cast<float>(static_cast<double>(factor) * static_cast<double>(disp) / num_sections);
}

void write_chunk(const chunk_t& chunk, rendered_file_t& out) {
  auto begin = static_cast<std::size_t>(chunk.raw.data() - out.text.data());
  add_run(out, {begin, begin + chunk.raw.size(), false});
}

void process_chunk(const chunk_t& chunk, const ltx_data_t& data, const variant_settings_t& settings,
                   rendered_file_t& out) {
  if (!settings.read) {
    out.messages += settings.refusal;
    return;
  }
  const ltx_sect_t* sect = ltx_find_sect(data, chunk.name);
  if (sect == nullptr) {
    // Printed as far as a NUL in the name, as every message is.
    std::string warning =
        "WARNING: can't find section [" + chunk.name.substr(0, chunk.name.find('\0')) + "]\n";
    out.messages += warning;
    out.problems += warning;
    write_chunk(chunk, out);
    return;
  }
  if (has_leftover_suffix(settings.suffix, settings.num_sections + 999LL, ltx_sect_name(*sect)))
    return;
  write_chunk(chunk, out);
  float disp = 0.0F;
  if (!weapon_dispersion(*sect, disp)) return;
  write_variants(chunk, settings, disp, out);
  out.changed = true;
  ++out.weapons;
  if (settings.num_sections >= 0)
    out.variants += static_cast<std::size_t>(settings.num_sections) + 1;
}

rendered_file_t render_file(std::string_view text, const ltx_data_t& data,
                            const variant_settings_t& settings) {
  rendered_file_t out;
  out.text = text;
  walk_sections(
      text,
      [&](std::string_view before) {
        add_run(out, {0, before.size(), false});
      },
      [&](const chunk_t& chunk) {
        out.has_sections = true;
        process_chunk(chunk, data, settings, out);
        return true;
      });
  return out;
}

void make_rendered_text(const rendered_file_t& rendered, std::string& text) {
  text.clear();
  text.reserve(rendered.text.size() + rendered.text.size() / 8 + rendered.added.size());
  for (const render_run_t& run : rendered.runs) {
    if (run.added) {
      text.append(rendered.added, run.begin, run.end - run.begin);
    } else {
      append_crlf(text, rendered.text.substr(run.begin, run.end - run.begin));
    }
  }
}

std::string rendered_text(const rendered_file_t& rendered) {
  std::string text;
  make_rendered_text(rendered, text);
  return text;
}
