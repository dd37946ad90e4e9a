// Sections, lines, inheritance and lookups.
#include <algorithm>
#include <functional>
#include <stdexcept>

#include "ltx/ltx.h"
#include "text/chars.h"

namespace {

static_assert(sizeof(ltx_line_t) == 16, "every inherited line is a copy of this record");

// A section of fewer lines is searched name by name: finding its names by
// their hash would cost more.
constexpr std::size_t indexed_from = 32;

// --- The index of names by hash --------------------------------------------

std::uint32_t hash_of(std::string_view name) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
}

// Where a name is in an index, or the free place where it would go.
struct index_place_t {
  std::size_t slot = 0;
  std::uint32_t hash = 0;
  std::uint32_t at = 0;  // where the name stands; 0: it is not there
};

// The place of `name` in `index` (not empty), `name_at` giving the name
// that stands at each number the index holds.
template <class NameAt>
index_place_t find_in_index(const ltx_name_index_t& index, std::string_view name,
                            const NameAt& name_at) {
  std::uint32_t hash = hash_of(name);
  std::size_t mask = index.slots.size() - 1;
  std::size_t slot = hash & mask;
  for (; index.slots[slot].at != 0; slot = (slot + 1) & mask) {
    const ltx_name_index_t::slot_t& taken = index.slots[slot];
    if (taken.hash == hash && name_at(taken.at) == name) return {slot, hash, taken.at};
  }
  return {slot, hash, 0};
}

// Puts `entry` into the first free place from its hash on.
void put_in_free_place(ltx_name_index_t& index, ltx_name_index_t::slot_t entry) {
  std::size_t mask = index.slots.size() - 1;
  std::size_t slot = entry.hash & mask;
  while (index.slots[slot].at != 0) slot = (slot + 1) & mask;
  index.slots[slot] = entry;
  ++index.count;
}

// Gives `index` room for `count` names, staying at most half full.
void make_room(ltx_name_index_t& index, std::size_t count) {
  if (2 * count <= index.slots.size()) return;
  std::size_t size = 64;
  while (size < 2 * count) size *= 2;
  std::vector<ltx_name_index_t::slot_t> old(size);
  old.swap(index.slots);
  index.count = 0;
  for (const ltx_name_index_t::slot_t& entry : old)
    if (entry.at != 0) put_in_free_place(index, entry);
}

// Adds the name found missing at `place`, which stands at `at`. The index
// has room for it.
void add_to_index(ltx_name_index_t& index, const index_place_t& place, std::uint32_t at) {
  index.slots[place.slot] = {place.hash, at};
  ++index.count;
}

// --- Lines ------------------------------------------------------------------

// Gives the section being filled its lines' final room, and fills none.
void finish_filling(ltx_data_t& data) {
  ltx_sect_t* sect = data.filling;
  if (sect == nullptr) return;
  const std::vector<ltx_line_t>& lines = data.filling_lines;
  std::pmr::polymorphic_allocator<ltx_line_t> room(&data.memory);
  ltx_line_t* kept = room.allocate(lines.size());
  std::copy(lines.begin(), lines.end(), kept);
  sect->lines = {kept, lines.size()};
  data.filling = nullptr;
}

// Makes `sect` the section lines are added to, its lines in
// `data.filling_lines`.
std::vector<ltx_line_t>& fill(ltx_data_t& data, ltx_sect_t& sect) {
  if (data.filling != &sect) {
    finish_filling(data);
    data.filling_lines.assign(sect.lines.begin(), sect.lines.end());
    data.filling = &sect;
    data.filling_index = {};
  }
  return data.filling_lines;
}

// The lines of the section being filled are `lines`.
void show_filled(ltx_sect_t& sect, const std::vector<ltx_line_t>& lines) {
  sect.lines = {lines.data(), lines.size()};
}

// An index of `lines`.
ltx_name_index_t index_of(std::span<const ltx_line_t> lines) {
  ltx_name_index_t index;
  make_room(index, lines.size() + 1);
  for (std::size_t i = 0; i < lines.size(); ++i)
    put_in_free_place(index, {hash_of(ltx_line_name(lines[i])), static_cast<std::uint32_t>(i + 1)});
  return index;
}

// The position of the line named `name` among the lines being filled, or
// their count when there is none; the line added there is then indexed.
std::size_t position_of(ltx_data_t& data, std::string_view name) {
  const std::vector<ltx_line_t>& lines = data.filling_lines;
  if (lines.size() + 1 < indexed_from) {
    auto known = std::find_if(lines.begin(), lines.end(), [&](const ltx_line_t& other) {
      return ltx_line_name(other) == name;
    });
    return static_cast<std::size_t>(known - lines.begin());
  }
  ltx_name_index_t& index = data.filling_index;
  if (index.slots.empty()) index = index_of(lines);
  make_room(index, lines.size() + 1);
  auto line_at = [&](std::uint32_t at) { return ltx_line_name(lines[at - 1]); };
  index_place_t place = find_in_index(index, name, line_at);
  if (place.at != 0) return place.at - 1;
  add_to_index(index, place, static_cast<std::uint32_t>(lines.size() + 1));
  return lines.size();
}

// Puts `line` into `sect`: over the line of the same name where it stands,
// or at the end.
void put_line(ltx_data_t& data, ltx_sect_t& sect, const ltx_line_t& line) {
  std::vector<ltx_line_t>& lines = fill(data, sect);
  std::size_t at = position_of(data, ltx_line_name(line));
  if (at < lines.size()) {
    lines[at] = line;
  } else {
    lines.push_back(line);
  }
  show_filled(sect, lines);
}

void check_length(std::string_view line) {
  if (line.size() > ltx_line_max) throw std::length_error("a key line longer than a line holds");
}

// Splits `line` (cut at its ltx_find_eol, not empty, no leading whitespace)
// at its first '=', unless that comes first.
ltx_line_t split_line(std::string_view line) {
  check_length(line);
  ltx_line_t split;
  split.name = line.data();
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    split.name_len = static_cast<std::uint16_t>(line.size());
    return split;
  }
  split.name_len = static_cast<std::uint16_t>(trim_right(line.substr(0, eq)).size());
  std::string_view value = skip_space(line.substr(eq + 1));
  if (!value.empty()) {
    split.value_at = static_cast<std::uint16_t>(value.data() - line.data());
    split.value_len = static_cast<std::uint16_t>(value.size());
  }
  return split;
}

ltx_sect_t* make_sect(ltx_data_t& data, std::string_view name) {
  ltx_sect_t& sect = data.made.emplace_back();
  sect.name = name;
  return &sect;
}

// A copy of `text` that lives as long as the store.
std::string_view keep_copy(ltx_data_t& data, std::string_view text) {
  return data.texts.emplace_back(text);
}

}  // namespace

std::string_view ltx_line_name(const ltx_line_t& line) {
  return {line.name, line.name_len};
}

std::string_view ltx_line_value(const ltx_line_t& line) {
  if (line.value_len == 0) return {};
  return {line.name + line.value_at, line.value_len};
}

ltx_sect_t* ltx_create_sect(ltx_data_t& data, std::string_view name) {
  return make_sect(data, keep_copy(data, name));
}

ltx_sect_t* ltx_create_sect_in_text(ltx_data_t& data, std::string_view name) {
  return make_sect(data, name);
}

std::string_view ltx_sect_name(const ltx_sect_t& sect) {
  return sect.name;
}

const ltx_line_t* ltx_find_line(const ltx_sect_t& sect, std::string_view name) {
  for (const ltx_line_t& line : sect.lines)
    if (ltx_line_name(line) == name) return &line;
  return nullptr;
}

void ltx_add_line_to_sect(ltx_data_t& data, ltx_sect_t& sect, std::string_view text) {
  std::string_view line = text.substr(0, ltx_find_eol(text));
  check_length(line);
  put_line(data, sect, split_line(keep_copy(data, line)));
}

void ltx_add_line_in_text(ltx_data_t& data, ltx_sect_t& sect, std::string_view line) {
  put_line(data, sect, split_line(line));
}

void ltx_inherit_lines(ltx_data_t& data, ltx_sect_t& child, const ltx_sect_t& parent) {
  std::vector<ltx_line_t>& lines = fill(data, child);
  if (lines.empty()) {
    // The parent's lines are final now that the child is filled.
    lines.assign(parent.lines.begin(), parent.lines.end());
    for (ltx_line_t& line : lines) line.inherited = true;
    show_filled(child, lines);
    // Its lines stand where the parent's do, and so does its index.
    if (lines.size() + 1 >= indexed_from) {
      ltx_data_t::parent_index_t& made = data.parent_index[&parent];
      if (made.lines != parent.lines.size() || made.index.slots.empty())
        made = {parent.lines.size(), index_of(parent.lines)};
      data.filling_index = made.index;
    }
    return;
  }
  for (ltx_line_t line : parent.lines) {
    line.inherited = true;
    put_line(data, child, line);
  }
}

void ltx_init_data(ltx_data_t& data) {
  ltx_clear_data(data);
  data.global = ltx_create_sect(data, "GLOBAL");
}

namespace {

auto sect_name_at(const ltx_data_t& data) {
  return [&data](std::uint32_t index) { return data.sects[index - 1]->name; };
}

}  // namespace

int ltx_insert_sect(ltx_data_t& data, ltx_sect_t& sect) {
  make_room(data.by_name, data.count + 1);
  index_place_t place = find_in_index(data.by_name, sect.name, sect_name_at(data));
  if (place.at != 0) return 1;
  // Its lines are complete (but for lines after an include line).
  if (data.filling == &sect) finish_filling(data);
  data.sects.push_back(&sect);
  data.count = data.sects.size();
  sect.index = static_cast<std::uint32_t>(data.count);
  add_to_index(data.by_name, place, sect.index);
  return 0;
}

ltx_sect_t* ltx_find_sect(const ltx_data_t& data, std::string_view name) {
  if (data.next_find < data.sects.size() && data.sects[data.next_find]->name == name)
    return data.sects[data.next_find++];
  if (data.by_name.count == 0) return nullptr;
  index_place_t place = find_in_index(data.by_name, name, sect_name_at(data));
  if (place.at == 0) return nullptr;
  data.next_find = place.at;
  return data.sects[place.at - 1];
}

void ltx_complete_data(ltx_data_t& data) {
  finish_filling(data);
}

void ltx_clear_data(ltx_data_t& data) {
  data.global = nullptr;
  data.sects = {};
  data.count = 0;
  data.by_name = {};
  data.next_find = 0;
  data.filling = nullptr;
  data.filling_lines = {};
  data.filling_index = {};
  data.parent_index = {};
  data.made = {};
  data.memory.release();
  data.texts = {};
  data.files.clear();
}
