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

void tell(rendered_file_t& out, bool problem, std::string text, bool if_rewritten = false) {
  out.messages.push_back({problem, std::move(text), if_rewritten});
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

// The next line of `text` from `at`, without its line break (CR LF or LF),
// and `at` moved past it; none at the end of the text.
std::optional<std::string_view> next_line(std::string_view text, std::size_t& at) {
  if (at >= text.size()) return std::nullopt;
  std::size_t end = std::min(text.find('\n', at), text.size());
  std::string_view line = text.substr(at, end - at);
  at = std::min(end + 1, text.size());
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The number of a variant's lines after its header (from `at` in `raw`),
// as a run writes them; where it stands in `number_at`.
std::optional<std::string_view> variant_number(std::string_view raw, std::size_t at,
                                               std::size_t& number_at) {
  std::size_t key_at = at;
  std::optional<std::string_view> key = next_line(raw, at);
  if (!key || !key->starts_with(variant_dispersion_key) ||
      key->size() == variant_dispersion_key.size())
    return std::nullopt;
  number_at = key_at + variant_dispersion_key.size();
  std::optional<std::string_view> quest = next_line(raw, at);
  std::optional<std::string_view> empty = next_line(raw, at);
  if (quest != variant_quest_line || empty != std::string_view() || at != raw.size() ||
      !raw.ends_with('\n'))
    return std::nullopt;
  return key->substr(variant_dispersion_key.size());
}

}  // namespace

std::optional<variant_text_t> as_written_variant(std::string_view raw) {
  std::size_t at = 0;
  std::optional<std::string_view> header = next_line(raw, at);
  if (!header || !header->starts_with('[')) return std::nullopt;
  std::size_t colon = header->rfind("]:");
  if (colon == std::string_view::npos) return std::nullopt;
  variant_text_t variant;
  variant.name = header->substr(1, colon - 1);
  variant.weapon = header->substr(colon + 2);
  if (variant.weapon.empty() || !variant.name.starts_with(variant.weapon)) return std::nullopt;
  variant.number = variant_number(raw, at, variant.number_at);
  return variant;
}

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
  // A name is printed as far as a NUL in it, as every message is.
  std::string shown = chunk.name.substr(0, chunk.name.find('\0'));
  const ltx_sect_t* sect = ltx_find_sect(data, chunk.name);
  if (sect == nullptr) {
    tell(out, true, "WARNING: can't find section [" + shown + "]\n");
    write_chunk(chunk, out);
    return;
  }
  if (is_left_out(settings, ltx_sect_name(*sect))) {
    // The backup keeps its lines, but the user would not know they went.
    std::optional<variant_text_t> variant = as_written_variant(chunk.raw);
    if (!variant || !variant->number)
      tell(out, true,
           "WARNING: leaving out [" + shown +
               "]: its name holds a variant's suffix, but it is no variant a run wrote (name it "
               "in skip_sections to keep it)\n",
           true);
    return;
  }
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
  if (!out.changed) std::erase_if(out.messages, [](const auto& m) { return m.if_rewritten; });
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
