// What a run writes and drops: which sections are weapons, which are left
// out as an earlier run's variants, the text of the variants, and the
// rendering of a file's new text by these rules. The rewrite, the looks of
// --check and --diff, and the undo's check all render through here.
#include <algorithm>

#include "rewrite/rewrite.h"
#include "text/c_numbers.h"
#include "text/text_mode.h"

namespace {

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

void tell(rendered_file_t& out, bool problem, std::string text) {
  out.messages.push_back({problem, std::move(text)});
}

void write_variants(const chunk_t& chunk, const variant_settings_t& settings, float disp,
                    rendered_file_t& out) {
  float decr = variant_decrement(settings.dispersion_factor, disp, settings.num_sections);
  tell(out, false, "disp_decr = " + format_fixed(decr, 5) + "\n");
  if (settings.num_sections < 0) return;
  std::size_t begin = out.added.size();
  // Every variant begins on a line of its own, also after the last line of
  // a file that has no final line break.
  if (!chunk.raw.empty() && chunk.raw.back() != '\n') out.added += "\r\n";
  for (int n = 0; n <= settings.num_sections; ++n) {
    add_variant(out.added, chunk.name, format_suffix(settings.suffix, n), disp);
    disp = disp - decr;
  }
  add_run(out, {begin, out.added.size(), true});
  out.variants += static_cast<std::size_t>(settings.num_sections) + 1;
}

}  // namespace

std::optional<std::string_view> value_of(const ltx_sect_t& sect, std::string_view key) {
  const ltx_line_t* line = ltx_find_line(sect, key);
  if (line == nullptr || ltx_line_value(*line).empty()) return std::nullopt;
  return ltx_line_value(*line);
}

std::optional<float> weapon_dispersion(const ltx_sect_t& sect) {
  std::optional<std::string_view> ammo = value_of(sect, "ammo_mag_size");
  if (!ammo || atoi_saturating(*ammo) == 0) return std::nullopt;
  std::optional<std::string_view> dispersion = value_of(sect, "fire_dispersion_base");
  // A value that is no number gives no dispersion to grade: no variants.
  float disp = 0.0F;
  if (!dispersion || !scan_float(*dispersion, disp)) return std::nullopt;
  return disp;
}

bool is_skipped(const variant_settings_t& settings, std::string_view name) {
  return std::find(settings.skipped.begin(), settings.skipped.end(), name) !=
         settings.skipped.end();
}

bool is_left_out(const variant_settings_t& settings, std::string_view name) {
  return !is_skipped(settings, name) &&
         has_leftover_suffix(settings.suffix, settings.num_sections + 999LL, name);
}

float variant_decrement(float factor, float disp, int num_sections) {
  return static_cast<float>(static_cast<double>(factor) * static_cast<double>(disp) / num_sections);
}

void write_chunk(const chunk_t& chunk, rendered_file_t& out) {
  auto begin = static_cast<std::size_t>(chunk.raw.data() - out.text.data());
  add_run(out, {begin, begin + chunk.raw.size(), false});
}

void process_chunk(const chunk_t& chunk, const ltx_data_t& data, const variant_settings_t& settings,
                   rendered_file_t& out) {
  const ltx_sect_t* sect = ltx_find_sect(data, chunk.name);
  if (sect == nullptr) {
    // Printed as far as a NUL in the name, as every message is.
    tell(out, true,
         "WARNING: can't find section [" + chunk.name.substr(0, chunk.name.find('\0')) + "]\n");
    write_chunk(chunk, out);
    return;
  }
  if (is_left_out(settings, ltx_sect_name(*sect))) return;
  write_chunk(chunk, out);
  if (is_skipped(settings, ltx_sect_name(*sect))) return;
  std::optional<float> disp = weapon_dispersion(*sect);
  if (!disp) return;
  write_variants(chunk, settings, *disp, out);
  out.changed = true;
  ++out.weapons;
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

std::string messages_of(const rendered_file_t& rendered, bool problems_only) {
  std::string text;
  for (const render_message_t& message : rendered.messages)
    if (message.problem || !problems_only) text += message.text;
  return text;
}
