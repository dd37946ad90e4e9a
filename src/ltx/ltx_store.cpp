// Sections, lines, inheritance and lookups, laid out in a few large pools
// (see ltx.h).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "ltx/ltx.h"
#include "ltx/ltx_open_table.h"

namespace {

static_assert(std::is_trivially_destructible_v<ltx_sect_t>);
static_assert(std::is_trivially_copyable_v<ltx_line_rec_t>);
static_assert(sizeof(ltx_line_rec_t) == 12);
static_assert(sizeof(ltx_sect_t) == 36);

// --- Pools -----------------------------------------------------------------------

// Starts a new block of `size` bytes in `pool`; returns where it begins.
char* pool_new_block(ltx_pool_t& pool, std::size_t size) {
  pool.blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
  pool.free = pool.blocks.back().get();
  pool.left = size;
  return pool.free;
}

// Takes `size` bytes from the pool's last block, which has room for them.
char* pool_take(ltx_pool_t& pool, std::size_t size) {
  char* at = pool.free;
  pool.free += size;
  pool.left -= size;
  return at;
}

// --- The text space -----------------------------------------------------------

constexpr unsigned page_bits = 14;
constexpr std::size_t page_size = std::size_t{1} << page_bits;
constexpr std::size_t most_pages = std::size_t{1} << (32 - page_bits);
// The store's own copies go into blocks of this size.
constexpr std::size_t text_block_size = std::size_t{1} << 20;

// Page 0 holds no text of its own: reference 0 stands for none.
constexpr char no_text[] = "";

const char* text_at(const ltx_data_t& data, ltx_ref_t ref) {
  return data.pages[ref >> page_bits] + (ref & (page_size - 1));
}

std::string_view text_view(const ltx_data_t& data, ltx_ref_t ref, std::size_t len) {
  return {text_at(data, ref), len};
}

// Makes the `size` bytes at `begin` pages of the text space; returns the
// reference of the first.
ltx_ref_t add_pages(ltx_data_t& data, const char* begin, std::size_t size) {
  std::size_t pages = (size + page_size - 1) / page_size;
  if (data.pages.size() + pages > most_pages) throw std::bad_alloc();
  auto base = static_cast<ltx_ref_t>(data.pages.size() << page_bits);
  for (std::size_t k = 0; k < pages; ++k) data.pages.push_back(begin + k * page_size);
  return base;
}

// A copy of `text` in the store's own text; 0 for an empty one.
ltx_ref_t copy_text(ltx_data_t& data, std::string_view text) {
  if (text.empty()) return 0;
  ltx_pool_t& pool = data.text_pool;
  if (text.size() > pool.left) {
    std::size_t size = std::max(text_block_size, text.size());
    data.text_pool_ref = add_pages(data, pool_new_block(pool, size), size);
  }
  std::memcpy(pool_take(pool, text.size()), text.data(), text.size());
  ltx_ref_t ref = data.text_pool_ref;
  data.text_pool_ref += static_cast<ltx_ref_t>(text.size());
  return ref;
}

// The reference of `part`, which lies in `text`.
ltx_ref_t ref_in(const ltx_text_t& text, std::string_view part) {
  if (part.empty()) return 0;
  return text.base + static_cast<ltx_ref_t>(part.data() - text.begin);
}

// --- Section records -------------------------------------------------------------

// Sections live in blocks aligned to their size, each of which begins with
// the store it belongs to: a section finds its store by its own address.
constexpr std::size_t sect_block_size = std::size_t{1} << 20;
constexpr std::size_t sect_block_header = 64;

// What begins each block of sections: the store they belong to.
struct sect_block_head_t {
  ltx_data_t* owner;
};
static_assert(sizeof(sect_block_head_t) <= sect_block_header);

// How far `at` lies into its aligned block of sections.
std::size_t offset_in_block(const void* at) {
  return reinterpret_cast<std::uintptr_t>(at) & (sect_block_size - 1);
}

// How far from `at` the next aligned block of sections begins.
std::size_t offset_to_aligned(const void* at) {
  std::size_t into = offset_in_block(at);
  return into == 0 ? 0 : sect_block_size - into;
}

ltx_sect_t* new_sect(ltx_data_t& data) {
  ltx_pool_t& pool = data.sect_pool;
  if (pool.left < sizeof(ltx_sect_t)) {
    // Twice the size, so that an aligned block lies inside; the pages
    // before it are never touched and cost no memory.
    char* start = pool_new_block(pool, 2 * sect_block_size);
    char* block = start + offset_to_aligned(start);
    ::new (block) sect_block_head_t{&data};
    pool.free = block + sect_block_header;
    pool.left = sect_block_size - sect_block_header;
  }
  return std::construct_at(reinterpret_cast<ltx_sect_t*>(pool_take(pool, sizeof(ltx_sect_t))));
}

// --- Line records -------------------------------------------------------------------

// A reference to line records is a block number and the record's place in
// it; a block holds `line_block_records` records, or more for one section
// that needs them.
constexpr unsigned line_offset_bits = 20;
constexpr std::size_t line_block_records = std::size_t{1} << 18;
constexpr std::size_t most_line_blocks = std::size_t{1} << (32 - line_offset_bits);

ltx_line_rec_t* block_records(const ltx_data_t& data, std::size_t block) {
  return reinterpret_cast<ltx_line_rec_t*>(data.line_pool.blocks[block].get());
}

ltx_line_rec_t* records_at(const ltx_data_t& data, std::uint32_t ref) {
  return block_records(data, ref >> line_offset_bits) + (ref & ((1U << line_offset_bits) - 1));
}

const ltx_line_rec_t* own_lines(const ltx_data_t& data, const ltx_sect_t& sect) {
  return sect.own_count == 0 ? nullptr : records_at(data, sect.own);
}

// cppcheck-suppress constParameter ; the records are changed through what it returns
ltx_line_rec_t* own_lines(ltx_data_t& data, ltx_sect_t& sect) {
  return sect.own_count == 0 ? nullptr : records_at(data, sect.own);
}

// Room for `count` records; returns their reference.
std::uint32_t new_records(ltx_data_t& data, std::size_t count) {
  ltx_pool_t& pool = data.line_pool;
  constexpr std::size_t size = sizeof(ltx_line_rec_t);
  if (count * size > pool.left) {
    if (pool.blocks.size() == most_line_blocks) throw std::bad_alloc();
    pool_new_block(pool, std::max(line_block_records, count) * size);
  }
  std::size_t block = pool.blocks.size() - 1;
  auto offset =
      static_cast<std::size_t>(reinterpret_cast<ltx_line_rec_t*>(pool_take(pool, count * size)) -
                               block_records(data, block));
  return static_cast<std::uint32_t>(block << line_offset_bits | offset);
}

// True when the records of `sect` end where the line pool's free room
// begins, so that they can grow or shrink where they are.
bool records_are_last(const ltx_data_t& data, const ltx_sect_t& sect, std::size_t capacity) {
  return sect.own_count > 0 && reinterpret_cast<const char*>(records_at(data, sect.own) +
                                                             capacity) == data.line_pool.free;
}

// --- Names -----------------------------------------------------------------------

std::string_view name_text(const ltx_data_t& data, std::uint32_t number) {
  const ltx_name_t& name = data.names.names[number - 1];
  return text_view(data, name.text, name.len);
}

// The slot of the name table that holds `name` (of whole hash `hash`), or
// the empty one where it would go. The table must have slots.
std::size_t name_slot(const ltx_data_t& data, std::string_view name, std::uint32_t hash) {
  return ltx_open_table::find(data.names.slots, hash, [&](std::uint32_t number) {
    return data.names.names[number - 1].whole_hash == hash && name_text(data, number) == name;
  });
}

// The number of the line name `name`, or 0 when no line carries it.
std::uint32_t find_name(const ltx_data_t& data, std::string_view name) {
  if (data.names.slots.empty()) return 0;
  return data.names.slots[name_slot(data, name, ltx_whole_hash(name))];
}

// The number of `name`, stored the first time it is met. The store keeps
// its own copy: a game's few hundred names then stand together, where each
// line's compare finds them in the cache, not in the file they came from.
std::uint32_t put_name(ltx_data_t& data, std::string_view name, std::uint32_t hash) {
  ltx_name_table_t& table = data.names;
  if (2 * (table.names.size() + 1) > table.slots.size()) {
    ltx_open_table::grow(
        table.slots, [&table](std::uint32_t n) { return table.names[n - 1].whole_hash; },
        [](std::uint32_t n) { return n != 0; });
  }
  std::uint32_t& slot = table.slots[name_slot(data, name, hash)];
  if (slot == 0) {
    table.names.push_back({copy_text(data, name), static_cast<std::uint32_t>(name.size()), hash});
    slot = static_cast<std::uint32_t>(table.names.size());
  }
  return slot;
}

// --- Views of a section ---------------------------------------------------------

std::uint32_t value_length(const ltx_line_rec_t& line) {
  return line.shape & ltx_line_length_mask;
}

ltx_sect_t* base_of(const ltx_data_t& data, const ltx_sect_t& sect) {
  return sect.base == 0 ? nullptr : data.sects[sect.base - 1];
}

// The mark of `name` among the marks of the current generation, made the
// first time it is asked for in it.
ltx_adding_t::mark_t& mark_of(std::vector<ltx_adding_t::mark_t>& marks, std::uint32_t name) {
  if (marks.size() < name) marks.resize(std::max<std::size_t>(name, 2 * marks.size()));
  return marks[name - 1];
}

// The lines of `sect` in order, each record standing for the line: its
// name, its value, and whether it is borrowed.
std::vector<ltx_line_rec_t> view_of(ltx_data_t& data, const ltx_sect_t& sect) {
  std::vector<ltx_line_rec_t> view;
  if (const ltx_sect_t* base = base_of(data, sect)) {
    view = view_of(data, *base);
    view.resize(sect.base_count);
    for (ltx_line_rec_t& line : view) line.shape |= ltx_line_borrowed;
  }
  // Where each name of the base stands, to put a covering line there.
  std::uint32_t generation = ++data.view_generation;
  for (std::uint32_t i = 0; i < view.size(); ++i)
    mark_of(data.view_marks, view[i].name) = {generation, i};
  const ltx_line_rec_t* own = own_lines(data, sect);
  for (std::uint32_t i = 0; i < sect.own_count; ++i) {
    ltx_line_rec_t line = own[i];
    bool covers = (line.shape & ltx_line_covers) != 0;
    line.shape &= ~ltx_line_covers;
    if (covers) {
      view[mark_of(data.view_marks, line.name).record] = line;
    } else {
      view.push_back(line);
    }
  }
  return view;
}

ltx_line_t line_of(const ltx_data_t& data, const ltx_line_rec_t& line, bool borrowed) {
  ltx_line_t view;
  view.name = name_text(data, line.name);
  if (line.value != 0) view.value = text_view(data, line.value, value_length(line));
  view.inherited = borrowed || (line.shape & ltx_line_borrowed) != 0;
  return view;
}

// --- Adding lines -----------------------------------------------------------------

// Gives back the room the section being added to holds beyond its lines,
// when it is the pool's last allocation, and forgets it.
void end_adding(ltx_data_t& data) {
  ltx_adding_t& adding = data.adding;
  if (adding.sect != nullptr && records_are_last(data, *adding.sect, adding.capacity)) {
    std::size_t spare = (adding.capacity - adding.sect->own_count) * sizeof(ltx_line_rec_t);
    data.line_pool.free -= spare;
    data.line_pool.left += spare;
  }
  adding.sect = nullptr;
}

// Makes `sect` the section lines are added to: the names of its base's lines
// and of its own are marked.
void begin_adding(ltx_data_t& data, ltx_sect_t& sect) {
  ltx_adding_t& adding = data.adding;
  if (adding.sect == &sect) return;
  end_adding(data);
  adding.sect = &sect;
  adding.capacity = sect.own_count;
  std::uint32_t generation = ++adding.generation;
  for (const ltx_sect_t* base = base_of(data, sect); base != nullptr; base = base_of(data, *base)) {
    const ltx_line_rec_t* lines = own_lines(data, *base);
    for (std::uint32_t i = 0; i < base->own_count; ++i)
      mark_of(adding.marks, lines[i].name) = {generation, 0};
  }
  const ltx_line_rec_t* own = own_lines(data, sect);
  for (std::uint32_t i = 0; i < sect.own_count; ++i)
    mark_of(adding.marks, own[i].name) = {generation, i + 1};
}

// Room for one more own record of the section being added to.
ltx_line_rec_t& append_record(ltx_data_t& data, ltx_sect_t& sect) {
  ltx_adding_t& adding = data.adding;
  if (sect.own_count == adding.capacity) {
    std::size_t capacity = std::max<std::size_t>(8, 2 * std::size_t{adding.capacity});
    constexpr std::size_t size = sizeof(ltx_line_rec_t);
    std::size_t more = (capacity - adding.capacity) * size;
    if (records_are_last(data, sect, adding.capacity) && more <= data.line_pool.left) {
      pool_take(data.line_pool, more);
    } else {
      std::uint32_t fresh = new_records(data, capacity);
      if (sect.own_count > 0)
        std::memcpy(records_at(data, fresh), records_at(data, sect.own), sect.own_count * size);
      sect.own = fresh;
    }
    adding.capacity = static_cast<std::uint32_t>(capacity);
  }
  return records_at(data, sect.own)[sect.own_count++];
}

void unshare(ltx_data_t& data, ltx_sect_t& lender);

// Adds the line `name` = the value of reference `value` and length `len` to
// `sect`: a name it has already takes the value, where it stands.
void add_line(ltx_data_t& data, ltx_sect_t& sect, std::uint32_t name, ltx_ref_t value,
              std::size_t len, bool borrowed) {
  if (sect.lent != 0) unshare(data, sect);
  if (len > ltx_line_length_mask) throw std::bad_alloc();
  begin_adding(data, sect);
  data.view.sect = nullptr;
  auto shape = static_cast<std::uint32_t>(len) | (borrowed ? ltx_line_borrowed : 0);
  const ltx_adding_t::mark_t mark = mark_of(data.adding.marks, name);
  if (mark.generation == data.adding.generation && mark.record != 0) {
    ltx_line_rec_t& line = own_lines(data, sect)[mark.record - 1];
    line = {name, value, shape | (line.shape & ltx_line_covers)};
    return;
  }
  bool covers = mark.generation == data.adding.generation;
  append_record(data, sect) = {name, value, shape | (covers ? ltx_line_covers : 0)};
  // Another name may have grown the marks meanwhile: mark again.
  mark_of(data.adding.marks, name) = {data.adding.generation, sect.own_count};
  if (!covers) ++sect.count;
}

// Gives `sect` its lines as own records, so that it borrows nothing by
// reference any more.
void make_own_copy(ltx_data_t& data, ltx_sect_t& sect) {
  std::vector<ltx_line_rec_t> view = view_of(data, sect);
  if (data.adding.sect == &sect) data.adding.sect = nullptr;
  sect.own = view.empty() ? 0 : new_records(data, view.size());
  if (!view.empty()) {
    std::memcpy(records_at(data, sect.own), view.data(), view.size() * sizeof(ltx_line_rec_t));
  }
  sect.own_count = static_cast<std::uint32_t>(view.size());
  sect.base = 0;
  sect.base_count = 0;
  data.view.sect = nullptr;
}

// Before `lender` changes, each section that borrows its lines by reference
// gets a copy of them: a later change to a parent never reaches a child.
void unshare(ltx_data_t& data, ltx_sect_t& lender) {
  for (ltx_sect_t* sect : data.sects) {
    if (sect->base == lender.index) make_own_copy(data, *sect);
  }
  ltx_sect_t* newest = data.newest;
  if (newest != nullptr && newest->index == 0 && newest->base == lender.index)
    make_own_copy(data, *newest);
  lender.lent = 0;
}

// How many bases lie under `sect`.
std::size_t base_depth(const ltx_data_t& data, const ltx_sect_t& sect) {
  std::size_t depth = 0;
  for (const ltx_sect_t* base = base_of(data, sect); base != nullptr; base = base_of(data, *base))
    ++depth;
  return depth;
}

// A lookup walks the bases one by one: past this depth a child copies its
// parent's lines instead.
constexpr std::size_t most_base_depth = 8;

void add_split_line(ltx_sect_t& sect, ltx_key_line_t line, const ltx_text_t* text) {
  ltx_data_t& data = ltx_store_of(sect);
  std::uint32_t name = put_name(data, line.name, ltx_whole_hash(line.name));
  ltx_ref_t value = text != nullptr ? ref_in(*text, line.value) : copy_text(data, line.value);
  add_line(data, sect, name, value, line.value.size(), false);
}

ltx_sect_t* create_sect(ltx_data_t& data, std::string_view name, std::uint32_t hash,
                        ltx_ref_t ref) {
  ltx_sect_t* sect = new_sect(data);
  sect->name = ref;
  if (name.size() > 0x7FFFFFFF) throw std::bad_alloc();
  sect->name_len = static_cast<std::uint32_t>(name.size()) & 0x7FFFFFFFU;
  sect->whole_hash = hash;
  data.newest = sect;
  return sect;
}

}  // namespace

ltx_text_t ltx_add_text(ltx_data_t& data, std::string_view bytes) {
  if (bytes.empty()) return {bytes.data(), 0};
  return {bytes.data(), add_pages(data, bytes.data(), bytes.size())};
}

ltx_data_t& ltx_store_of(const ltx_sect_t& sect) {
  const char* block = reinterpret_cast<const char*>(&sect) - offset_in_block(&sect);
  return *reinterpret_cast<const sect_block_head_t*>(block)->owner;
}

std::string_view ltx_sect_name(const ltx_sect_t& sect) {
  return text_view(ltx_store_of(sect), sect.name, sect.name_len);
}

ltx_sect_t* ltx_create_sect(ltx_data_t& data, std::string_view name) {
  return create_sect(data, name, ltx_whole_hash(name), copy_text(data, name));
}

ltx_sect_t* ltx_create_sect_in_text(ltx_data_t& data, std::string_view name,
                                    const ltx_text_t& text) {
  return create_sect(data, name, ltx_whole_hash(name), ref_in(text, name));
}

std::optional<ltx_line_t> ltx_find_line(const ltx_sect_t& sect, std::string_view name) {
  const ltx_data_t& data = ltx_store_of(sect);
  std::uint32_t number = find_name(data, name);
  if (number == 0) return std::nullopt;
  bool borrowed = false;
  for (const ltx_sect_t* at = &sect; at != nullptr; at = base_of(data, *at), borrowed = true) {
    const ltx_line_rec_t* lines = own_lines(data, *at);
    for (std::uint32_t i = 0; i < at->own_count; ++i) {
      if (lines[i].name == number) return line_of(data, lines[i], borrowed);
    }
  }
  return std::nullopt;
}

ltx_line_t ltx_line_at(const ltx_sect_t& sect, std::size_t position) {
  ltx_data_t& data = ltx_store_of(sect);
  ltx_data_t::view_t& view = data.view;
  if (view.sect != &sect) {
    view.lines = view_of(data, sect);
    view.sect = &sect;
  }
  return line_of(data, view.lines[position], false);
}

void ltx_add_line_to_sect(ltx_sect_t& sect, std::string_view text) {
  std::string_view cut = text.substr(0, ltx_find_eol(text));
  add_split_line(sect, ltx_key_line(cut, ltx_scan_line(cut)), nullptr);
}

void ltx_add_line_in_text(ltx_sect_t& sect, const ltx_key_line_t& line, const ltx_text_t& text) {
  add_split_line(sect, line, &text);
}

void ltx_inherit_lines(ltx_sect_t& child, const ltx_sect_t& parent) {
  ltx_data_t& data = ltx_store_of(child);
  bool empty = child.count == 0 && child.own_count == 0 && child.base == 0;
  bool may_borrow = child.index != 0 || &child == data.newest;
  if (empty && may_borrow && parent.index != 0 && base_depth(data, parent) < most_base_depth) {
    child.base = parent.index;
    child.base_count = parent.count;
    child.count = parent.count;
    data.sects[parent.index - 1]->lent = 1;
    if (data.adding.sect == &child) data.adding.sect = nullptr;
    data.view.sect = nullptr;
    return;
  }
  for (const ltx_line_rec_t& line : view_of(data, parent))
    add_line(data, child, line.name, line.value, value_length(line), true);
}

void ltx_init_data(ltx_data_t& data) {
  ltx_clear_data(data);
  data.pages.push_back(no_text);
  // Reference 0 of the line records stands for none.
  new_records(data, 1);
  data.global = ltx_create_sect(data, "GLOBAL");
}

namespace {

bool has_name(const ltx_data_t& data, const ltx_sect_t& sect, std::string_view name,
              std::uint32_t hash) {
  return sect.whole_hash == hash && text_view(data, sect.name, sect.name_len) == name;
}

// A slot of the section index holds the section's number below and the top
// bits of its name's hash above, so that a probe passes most other sections
// without reading them.
constexpr unsigned sect_number_bits = 24;
constexpr std::uint32_t sect_number_mask = (1U << sect_number_bits) - 1;
constexpr std::size_t most_sects = sect_number_mask;

std::uint32_t hash_tag(std::uint32_t hash) {
  return hash & ~sect_number_mask;
}

// The slot of the section index that holds `name` (of whole hash `hash`),
// or the empty one where it would go.
std::size_t sect_slot(const ltx_data_t& data, std::string_view name, std::uint32_t hash) {
  std::uint32_t tag = hash_tag(hash);
  return ltx_open_table::find(data.by_name, hash, [&](std::uint32_t entry) {
    return hash_tag(entry) == tag &&
           has_name(data, *data.sects[(entry & sect_number_mask) - 1], name, hash);
  });
}

}  // namespace

int ltx_insert_sect(ltx_data_t& data, ltx_sect_t& sect) {
  if (data.adding.sect == &sect) end_adding(data);
  if (data.sects.size() == most_sects) throw std::bad_alloc();
  if (2 * (data.sects.size() + 1) > data.by_name.size()) {
    ltx_open_table::grow(
        data.by_name,
        [&data](std::uint32_t entry) {
          return data.sects[(entry & sect_number_mask) - 1]->whole_hash;
        },
        [](std::uint32_t entry) { return entry != 0; });
  }
  std::string_view name = text_view(data, sect.name, sect.name_len);
  std::uint32_t& slot = data.by_name[sect_slot(data, name, sect.whole_hash)];
  if (slot != 0) return 1;
  data.sects.push_back(&sect);
  sect.index = static_cast<std::uint32_t>(data.sects.size());
  slot = hash_tag(sect.whole_hash) | sect.index;
  data.count = data.sects.size();
  return 0;
}

namespace {

// Where a lookup looks before the index: the section inserted after the one
// found last (`next`), that one itself, and the one inserted last. The
// rewrite asks for a file's sections in their order, and the loader again
// and again for a common parent and the section just before.
struct lookup_hint_t {
  const ltx_data_t* data = nullptr;
  std::size_t next = 0;
};
thread_local lookup_hint_t lookup_hint;

std::size_t next_lookup(const ltx_data_t& data) {
  return lookup_hint.data == &data ? lookup_hint.next : 0;
}

ltx_sect_t* find_recent_sect(const ltx_data_t& data, std::string_view name, std::uint32_t hash) {
  const std::vector<ltx_sect_t*>& sects = data.sects;
  std::size_t next = next_lookup(data);
  if (next < sects.size() && has_name(data, *sects[next], name, hash)) {
    lookup_hint = {&data, next + 1};
    return sects[next];
  }
  if (next > 0 && next <= sects.size() && has_name(data, *sects[next - 1], name, hash))
    return sects[next - 1];
  if (!sects.empty() && has_name(data, *sects.back(), name, hash)) return sects.back();
  return nullptr;
}

}  // namespace

ltx_sect_t* ltx_find_sect(const ltx_data_t& data, std::string_view name) {
  std::uint32_t hash = ltx_whole_hash(name);
  if (ltx_sect_t* recent = find_recent_sect(data, name, hash)) return recent;
  if (data.by_name.empty()) return nullptr;
  std::uint32_t number = data.by_name[sect_slot(data, name, hash)] & sect_number_mask;
  if (number == 0) return nullptr;
  lookup_hint = {&data, number};
  return data.sects[number - 1];
}

void ltx_complete_data(ltx_data_t& /*data*/) {}

void ltx_clear_data(ltx_data_t& data) {
  data.count = 0;
  data.global = nullptr;
  data.sects = {};
  data.by_name = {};
  data.pages = {};
  data.text_pool = ltx_pool_t();
  data.text_pool_ref = 0;
  data.sect_pool = ltx_pool_t();
  data.line_pool = ltx_pool_t();
  data.names = {};
  data.adding = {};
  data.newest = nullptr;
  data.view = {};
  data.view_marks = {};
  data.view_generation = 0;
  if (lookup_hint.data == &data) lookup_hint = {};
  data.files.clear();
}
