// Sections, lines, inheritance and the store's hash table, laid out in a few
// large pools (see ltx.h).
#include <algorithm>
#include <bit>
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
static_assert(sizeof(ltx_line_rec_t) == 16);

// --- Pools ------------------------------------------------------------------

// Blocks are left uncleared, so the unused end of the last one costs no
// memory pages; a few of them hold a whole store.
constexpr std::size_t sect_pool_block = 1 << 20;
constexpr std::size_t line_pool_block = 4 << 20;

// Returns `size` bytes (a multiple of 8) from `pool`, one of `data`'s.
char* pool_alloc(ltx_pool_t& pool, std::size_t size, std::size_t block_size) {
  if (size > pool.left) {
    std::size_t block = std::max(block_size, size);
    pool.blocks.push_back(std::make_unique_for_overwrite<char[]>(block));
    pool.free = pool.blocks.back().get();
    pool.left = block;
  }
  char* result = pool.free;
  pool.free += size;
  pool.left -= size;
  return result;
}

// Grows the allocation of `old_size` bytes at `at` to `new_size` where it
// stands, which works while it is the pool's last one. Returns false when it
// cannot.
bool pool_extend(ltx_pool_t& pool, const char* at, std::size_t old_size, std::size_t new_size) {
  std::size_t more = new_size - old_size;
  if (at + old_size != pool.free || more > pool.left) return false;
  pool.free += more;
  pool.left -= more;
  return true;
}

// Gives the end of the pool's last allocation back. Returns false when the
// allocation at `at` is not the last.
bool pool_shrink(ltx_pool_t& pool, const char* at, std::size_t old_size, std::size_t new_size) {
  if (at + old_size != pool.free) return false;
  pool.free -= old_size - new_size;
  pool.left += old_size - new_size;
  return true;
}

// --- Text ---------------------------------------------------------------------

// A text reference is a block number and an offset in it. A name stands
// there as its 32-bit length, its bytes and a terminator; a value as its
// bytes and a terminator, which tells its length: values never hold a NUL
// (a line is cut there), and most of them are a few characters long.
// Reference 0 is never handed out: it stands for no text.
constexpr unsigned text_offset_bits = 20;
constexpr std::size_t text_block_size = std::size_t{1} << text_offset_bits;
constexpr std::size_t most_text_blocks = std::size_t{1} << (32 - text_offset_bits);
constexpr std::size_t text_header = sizeof(std::uint32_t);

char* new_text_block(ltx_data_t& data, std::size_t size) {
  if (data.text_blocks.size() == most_text_blocks) throw std::bad_alloc();
  data.text_blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
  return data.text_blocks.back().get();
}

// Returns room for `need` bytes of text, and its reference in `ref`.
char* text_room(ltx_data_t& data, std::size_t need, std::uint32_t& ref) {
  if (need > text_block_size / 4) {
    // A text too long to share a block gets one of its own, at offset 0.
    char* at = new_text_block(data, need);
    ref = static_cast<std::uint32_t>((data.text_blocks.size() - 1) << text_offset_bits);
    return at;
  }
  if (data.text_used + need > text_block_size) {
    new_text_block(data, text_block_size);
    data.text_current = data.text_blocks.size() - 1;
    data.text_used = 0;
  }
  char* block = data.text_blocks[data.text_current].get();
  char* at = block + data.text_used;
  ref = static_cast<std::uint32_t>((data.text_current << text_offset_bits) | data.text_used);
  data.text_used += need;
  return at;
}

std::uint32_t put_text(ltx_data_t& data, std::string_view text) {
  std::uint32_t ref = 0;
  char* at = text_room(data, text_header + text.size() + 1, ref);
  auto length = static_cast<std::uint32_t>(text.size());
  std::memcpy(at, &length, text_header);
  std::memcpy(at + text_header, text.data(), text.size());
  at[text_header + text.size()] = '\0';
  return ref;
}

const char* text_entry(const ltx_data_t& data, std::uint32_t ref) {
  return data.text_blocks[ref >> text_offset_bits].get() + (ref & (text_block_size - 1));
}

const char* text_at(const ltx_data_t& data, std::uint32_t ref) {
  return text_entry(data, ref) + text_header;
}

std::string_view text_view(const ltx_data_t& data, std::uint32_t ref) {
  const char* entry = text_entry(data, ref);
  std::uint32_t length = 0;
  std::memcpy(&length, entry, text_header);
  return {entry + text_header, length};
}

bool text_equals(const ltx_data_t& data, std::uint32_t ref, std::string_view text) {
  return text_view(data, ref) == text;
}

std::uint32_t put_value(ltx_data_t& data, std::string_view value) {
  if (value.empty()) return 0;
  std::uint32_t ref = 0;
  char* at = text_room(data, value.size() + 1, ref);
  std::memcpy(at, value.data(), value.size());
  at[value.size()] = '\0';
  return ref;
}

const char* value_at(const ltx_data_t& data, std::uint32_t ref) {
  return text_entry(data, ref);
}

// --- Interned line names ------------------------------------------------------

using ltx_open_table::first_slot;

// Asks the processor to bring the memory at `at` into its cache, when the
// compiler can say so. A prefetch changes nothing the program can see, so
// g++ takes a function that only reads and prefetches for one whose call can
// go, and drops it: this and every function that prefetches are inlined
// into their callers, which change the store.
[[gnu::always_inline]] inline void prefetch(const void* at) {
#if defined(__GNUC__)
  __builtin_prefetch(at);
#else
  static_cast<void>(at);
#endif
}

// Starts loading the slot of the section index where the search for a
// section of whole-name hash `hash` begins: a section is created when its
// header is read and inserted after its lines, and in a large store that
// slot is a cache miss, which the lines in between then hide.
[[gnu::always_inline]] inline void prefetch_sect_slot(const ltx_data_t& data, std::uint32_t hash) {
  const std::vector<ltx_sect_index_t::slot_t>& slots = data.by_name.slots;
  if (!slots.empty()) prefetch(&slots[first_slot(hash, slots.size() - 1)]);
}

// Starts loading the end of the store chain that a section of store hash
// `hash` joins when it is inserted: among many sections, another cache miss.
[[gnu::always_inline]] inline void prefetch_chain_end(const ltx_data_t& data, std::uint32_t hash) {
  const std::vector<ltx_sect_t*>& chain = data.buckets[hash % ltx_sect_bucket_count].sects;
  prefetch(chain.data() + chain.size());
}

// Doubles the name table (or makes its first slots), keeping every name.
void grow_names(ltx_name_table_t& names) {
  using slot_t = ltx_name_table_t::slot_t;
  ltx_open_table::grow(
      names.slots, [](const slot_t& entry) { return entry.key; },
      [](const slot_t& entry) { return entry.ref != 0; });
}

std::uint32_t hash_of(std::string_view name) {
  return name.empty() ? 0 : ltx_hash(name.data(), name.size());
}

// A line name as the store keeps it, once for all lines that carry it: its
// text and its store hash.
struct stored_name_t {
  std::uint32_t ref = 0;
  std::uint32_t hash = 0;
};

// The position of the slot of the name table that holds `name` (of
// whole-name hash `key`), or of the empty slot where it would go. The table
// must have slots.
std::size_t name_slot_for(const ltx_data_t& data, std::string_view name, std::uint32_t key) {
  const std::vector<ltx_name_table_t::slot_t>& slots = data.names.slots;
  std::size_t mask = slots.size() - 1;
  std::size_t slot = first_slot(key, mask);
  for (; slots[slot].ref != 0; slot = (slot + 1) & mask) {
    if (slots[slot].key == key && text_equals(data, slots[slot].ref, name)) break;
  }
  return slot;
}

// The line name `name`, stored the first time it is met; its store hash is
// then computed once for all the lines that carry it.
stored_name_t put_name(ltx_data_t& data, std::string_view name, std::uint32_t key) {
  ltx_name_table_t& names = data.names;
  if (2 * (names.used + 1) > names.slots.size()) grow_names(names);
  ltx_name_table_t::slot_t& entry = names.slots[name_slot_for(data, name, key)];
  if (entry.ref == 0) {
    entry = {key, put_text(data, name), hash_of(name)};
    ++names.used;
  }
  return {entry.ref, entry.hash};
}

// The stored line name `name`, or none when no line of the store carries it.
std::optional<stored_name_t> find_name(const ltx_data_t& data, std::string_view name) {
  if (data.names.slots.empty()) return std::nullopt;
  const ltx_name_table_t::slot_t& entry =
      data.names.slots[name_slot_for(data, name, ltx_whole_hash(name))];
  if (entry.ref == 0) return std::nullopt;
  return stored_name_t{entry.ref, entry.hash};
}

// --- Lines --------------------------------------------------------------------

constexpr std::uint32_t inherited_bit = ltx_inherited_bit;
constexpr std::uint32_t number_mask = ~inherited_bit;

// The record of line `number`; it may change, so the section is not const,
// though only its array is reached.
// cppcheck-suppress constParameter
ltx_line_rec_t& record(ltx_sect_t& sect, std::uint32_t number) {
  return sect.lines[number - 1];
}

// Makes room for `needed` records in `sect`, in place while its array is the
// pool's last allocation (the section being loaded), else by moving it.
void reserve_lines(ltx_sect_t& sect, std::size_t needed) {
  if (needed <= sect.capacity) return;
  if (needed > number_mask) throw std::bad_alloc();
  std::size_t capacity = std::max<std::size_t>({needed, std::size_t{sect.capacity} * 2, 8});
  capacity = std::min<std::size_t>(capacity, number_mask);
  constexpr std::size_t size = sizeof(ltx_line_rec_t);
  ltx_pool_t& pool = sect.data->line_pool;
  auto* old_lines = reinterpret_cast<char*>(sect.lines);
  if (old_lines == nullptr ||
      !pool_extend(pool, old_lines, sect.capacity * size, capacity * size)) {
    char* fresh = pool_alloc(pool, capacity * size, line_pool_block);
    if (sect.count > 0) std::memcpy(fresh, old_lines, sect.count * size);
    sect.lines = reinterpret_cast<ltx_line_rec_t*>(fresh);
  }
  sect.capacity = static_cast<std::uint32_t>(capacity);
}

// The number of the line of `sect` named `name`, or 0; `last` receives the
// number of the last line of the chain searched, or 0 when the chain is
// empty. Every line refers to its name's one copy in the table of names, so
// the references tell names apart without a compare of their bytes.
std::uint32_t find_number(const ltx_sect_t& sect, stored_name_t name, std::uint32_t& last) {
  last = 0;
  std::uint32_t number = ltx_chain_head(sect, name.hash % ltx_line_bucket_count);
  while (number != 0) {
    const ltx_line_rec_t& line = sect.lines[number - 1];
    if (line.name == name.ref) return number;
    last = number;
    number = line.link & number_mask;
  }
  return 0;
}

constexpr std::uint32_t narrow_head_max = 255;

// Gives `sect` chain heads of 32 bits, in the section pool (with one spare,
// so that the pool stays aligned to 8 bytes).
void widen_heads(ltx_sect_t& sect) {
  constexpr std::size_t size = sizeof(std::uint32_t) * (ltx_line_bucket_count + 1);
  char* at = pool_alloc(sect.data->sect_pool, size, sect_pool_block);
  auto* wide = reinterpret_cast<std::uint32_t*>(at);
  std::copy(sect.heads.begin(), sect.heads.end(), wide);
  sect.wide_heads = wide;
}

void set_chain_head(ltx_sect_t& sect, std::size_t bucket, std::uint32_t number) {
  if (sect.wide_heads == nullptr && number > narrow_head_max) widen_heads(sect);
  if (sect.wide_heads != nullptr) {
    sect.wide_heads[bucket] = number;
  } else {
    sect.heads[bucket] = static_cast<std::uint8_t>(number);
  }
}

// --- The index of the section being loaded -----------------------------------

std::size_t first_slot(std::uint32_t hash) {
  constexpr unsigned slot_bits = std::countr_zero(ltx_line_index_t::slots);
  return (hash * 0x9E3779B1U) >> (32 - slot_bits);
}

std::size_t next_slot(std::size_t slot) {
  return (slot + 1) & (ltx_line_index_t::slots - 1);
}

void index_add(ltx_line_index_t& adding, std::uint32_t hash, std::uint32_t number) {
  adding.tails[hash % ltx_line_bucket_count] = number;
  std::size_t slot = first_slot(hash);
  while (adding.table[slot].generation == adding.generation) slot = next_slot(slot);
  adding.table[slot] = {adding.generation, number};
}

// Makes the index describe `sect`, from its records in line order (the last
// line of each chain is the last record in it). Returns none when `sect` is
// too large for it.
ltx_line_index_t* index_for(ltx_sect_t& sect) {
  ltx_line_index_t& adding = sect.data->adding;
  if (adding.sect == &sect) return &adding;
  adding.sect = nullptr;
  if (sect.count >= ltx_line_index_t::most_lines) return nullptr;
  if (++adding.generation == 0) {
    adding.table.fill({});
    adding.generation = 1;
  }
  adding.sect = &sect;
  adding.tails.fill(0);
  for (std::uint32_t i = 0; i < sect.count; ++i) index_add(adding, sect.lines[i].hash, i + 1);
  return &adding;
}

// The number of the line of `sect` named `name`, or 0, as find_number
// gives it, through the index where it can.
std::uint32_t find_number_to_add(ltx_sect_t& sect, stored_name_t name, std::uint32_t& last) {
  const ltx_line_index_t* adding = index_for(sect);
  if (adding == nullptr) return find_number(sect, name, last);
  for (std::size_t slot = first_slot(name.hash);
       adding->table[slot].generation == adding->generation; slot = next_slot(slot)) {
    if (sect.lines[adding->table[slot].number - 1].name == name.ref) {
      return adding->table[slot].number;
    }
  }
  last = adding->tails[name.hash % ltx_line_bucket_count];
  return 0;
}

// Appends `line` as the section's last, at the end of the chain whose last
// line is `last` (0 when the chain is empty).
void attach(ltx_sect_t& sect, std::uint32_t last, ltx_line_rec_t line) {
  reserve_lines(sect, std::size_t{sect.count} + 1);
  line.link &= inherited_bit;
  sect.lines[sect.count] = line;
  std::uint32_t number = ++sect.count;
  if (last == 0) {
    set_chain_head(sect, line.hash % ltx_line_bucket_count, number);
  } else {
    record(sect, last).link |= number;
  }
  ltx_line_index_t& adding = sect.data->adding;
  if (adding.sect == &sect) {
    if (number < ltx_line_index_t::most_lines) {
      index_add(adding, line.hash, number);
    } else {
      adding.sect = nullptr;
    }
  }
}

// A borrowed line becomes owned, with the value of reference `value` and
// still with the one copy of its name that every line carrying it refers
// to; the old value stays where it is, for the sections that borrowed it.
void override_line(ltx_line_rec_t& line, std::uint32_t value) {
  line.link &= number_mask;
  line.value = value;
}

ltx_line_t view_of(const ltx_sect_t& sect, std::uint32_t number) {
  const ltx_data_t& data = *sect.data;
  const ltx_line_rec_t& line = sect.lines[number - 1];
  ltx_line_t view;
  std::string_view name = text_view(data, line.name);
  view.name = name.data();
  view.name_len = static_cast<std::uint32_t>(name.size());
  if (line.value != 0) {
    view.value = value_at(data, line.value);
    view.value_len = static_cast<std::uint32_t>(std::strlen(view.value));
  }
  view.hash = line.hash;
  view.index = number;
  view.inherited = (line.link & inherited_bit) != 0;
  return view;
}

}  // namespace

ltx_sect_t* ltx_create_sect(ltx_data_t& data, std::string_view name) {
  char* at = pool_alloc(data.sect_pool, sizeof(ltx_sect_t), sect_pool_block);
  ltx_sect_t* sect = std::construct_at(reinterpret_cast<ltx_sect_t*>(at));
  sect->whole_hash = ltx_whole_hash(name);
  prefetch_sect_slot(data, sect->whole_hash);
  sect->name = text_at(data, put_text(data, name));
  sect->name_len = static_cast<std::uint32_t>(name.size());
  sect->hash = hash_of(name);
  prefetch_chain_end(data, sect->hash);
  sect->data = &data;
  return sect;
}

std::optional<ltx_line_t> ltx_find_line(const ltx_sect_t& sect, std::string_view name) {
  // Every line's name is in the table of names, which also knows its hash.
  std::optional<stored_name_t> stored = find_name(*sect.data, name);
  if (!stored) return std::nullopt;
  std::uint32_t last = 0;
  std::uint32_t number = find_number(sect, *stored, last);
  if (number == 0) return std::nullopt;
  return view_of(sect, number);
}

ltx_line_t ltx_line_at(const ltx_sect_t& sect, std::size_t position) {
  return view_of(sect, static_cast<std::uint32_t>(position + 1));
}

void ltx_add_line_to_sect(ltx_sect_t& sect, std::string_view text) {
  ltx_add_cut_line_to_sect(sect, text.substr(0, ltx_find_eol(text)));
}

void ltx_add_cut_line_to_sect(ltx_sect_t& sect, std::string_view text) {
  ltx_add_split_line_to_sect(sect, ltx_key_line(text, ltx_scan_line(text)));
}

void ltx_add_split_line_to_sect(ltx_sect_t& sect, ltx_key_line_t key_line) {
  stored_name_t name = put_name(*sect.data, key_line.name, ltx_whole_hash(key_line.name));
  std::uint32_t value = put_value(*sect.data, key_line.value);
  std::uint32_t last = 0;
  std::uint32_t number = find_number_to_add(sect, name, last);
  if (number != 0) {
    override_line(record(sect, number), value);
    return;
  }
  ltx_line_rec_t line;
  line.name = name.ref;
  line.value = value;
  line.hash = name.hash;
  attach(sect, last, line);
}

namespace {

// Inheritance into a section without lines: the child's records and chains
// are the parent's, copied as one block each, and every line is borrowed.
void inherit_into_empty(ltx_sect_t& child, const ltx_sect_t& parent) {
  ltx_line_index_t& adding = child.data->adding;
  // A child of the section whose lines were added last (as a section that
  // inherits from the one before it) takes over that section's index: its
  // copy has the same numbers and the same last line in every chain.
  if (adding.sect == &parent) {
    adding.sect = &child;
  } else if (adding.sect == &child) {
    adding.sect = nullptr;
  }
  reserve_lines(child, parent.count);
  for (std::uint32_t i = 0; i < parent.count; ++i) {
    ltx_line_rec_t line = parent.lines[i];
    line.link |= inherited_bit;
    child.lines[i] = line;
  }
  child.heads = parent.heads;
  if (parent.wide_heads != nullptr) {
    widen_heads(child);
    std::copy(parent.wide_heads, parent.wide_heads + ltx_line_bucket_count, child.wide_heads);
  }
  child.count = parent.count;
}

}  // namespace

void ltx_inherit_lines(ltx_sect_t& child, const ltx_sect_t& parent) {
  if (child.count == 0) {
    inherit_into_empty(child, parent);
    return;
  }
  for (std::uint32_t i = 0; i < parent.count; ++i) {
    const ltx_line_rec_t& parent_line = parent.lines[i];
    std::uint32_t last = 0;
    std::uint32_t number = find_number_to_add(child, {parent_line.name, parent_line.hash}, last);
    if (number == 0) {
      ltx_line_rec_t line = parent_line;
      line.link = inherited_bit;
      attach(child, last, line);
    } else {
      record(child, number).value = parent_line.value;
    }
  }
}

void ltx_init_data(ltx_data_t& data) {
  ltx_clear_data(data);
  // Offset 0 of the first block is skipped: reference 0 means no text.
  new_text_block(data, text_block_size);
  data.text_used = text_header;
  data.global = ltx_create_sect(data, "GLOBAL");
}

namespace {

// The position of the slot of the section index that holds `name` (of
// whole-name hash `hash`), or of the empty slot where it would go.
std::size_t sect_slot_for(const ltx_data_t& data, std::string_view name, std::uint32_t hash) {
  const std::vector<ltx_sect_index_t::slot_t>& slots = data.by_name.slots;
  std::size_t mask = slots.size() - 1;
  for (std::size_t slot = first_slot(hash, mask);; slot = (slot + 1) & mask) {
    const ltx_sect_index_t::slot_t& entry = slots[slot];
    if (entry.number == 0) return slot;
    if (entry.hash != hash) continue;
    const ltx_sect_t* sect = data.sects[entry.number - 1];
    if (std::string_view(sect->name, sect->name_len) == name) return slot;
  }
}

// Doubles the section index (or makes its first slots), keeping every section.
void grow_sect_index(ltx_data_t& data) {
  using slot_t = ltx_sect_index_t::slot_t;
  ltx_open_table::grow(
      data.by_name.slots, [](const slot_t& entry) { return entry.hash; },
      [](const slot_t& entry) { return entry.number != 0; });
}

}  // namespace

int ltx_insert_sect(ltx_data_t& data, ltx_sect_t& sect) {
  std::string_view name(sect.name, sect.name_len);
  if (2 * (data.sects.size() + 1) > data.by_name.slots.size()) grow_sect_index(data);
  std::uint32_t whole_hash = sect.whole_hash;
  ltx_sect_index_t::slot_t& slot = data.by_name.slots[sect_slot_for(data, name, whole_hash)];
  if (slot.number != 0) return 1;
  // The section is complete: give back what its array grew beyond.
  constexpr std::size_t size = sizeof(ltx_line_rec_t);
  if (sect.lines != nullptr && pool_shrink(data.line_pool, reinterpret_cast<char*>(sect.lines),
                                           sect.capacity * size, sect.count * size))
    sect.capacity = sect.count;
  data.sects.push_back(&sect);
  sect.index = static_cast<std::uint32_t>(data.sects.size());
  slot = {whole_hash, sect.index};
  ltx_sect_chain_t& chain = data.buckets[sect.hash % ltx_sect_bucket_count];
  chain.sects.push_back(&sect);
  data.count = data.sects.size();
  return 0;
}

namespace {

// Where a lookup looks before the index: the section inserted after the
// one found last through it (`next`), that one itself, and the one inserted
// last. Kept per thread, as the rewrite looks sections up on several, and
// per store: another store's number means nothing here.
struct lookup_hint_t {
  const ltx_data_t* data = nullptr;
  std::size_t next = 0;
};
thread_local lookup_hint_t lookup_hint;

std::size_t next_lookup(const ltx_data_t& data) {
  return lookup_hint.data == &data ? lookup_hint.next : 0;
}

void set_next_lookup(const ltx_data_t& data, std::size_t next) {
  lookup_hint = {&data, next};
}

bool has_name(const ltx_sect_t& sect, std::string_view name) {
  return std::string_view(sect.name, sect.name_len) == name;
}

// The most of a section's line records that are brought into the cache
// before it is asked for: enough for a weapon's few hundred lines.
constexpr std::size_t most_prefetched_records = 1024;

// Starts loading what the lookups of the section after the one found last
// will touch: its name and its line records, long out of the cache in a
// large store, whose chains a lookup of a line walks one dependent load at a
// time. The section itself was asked for one step before, so it is there
// by now; the one after it is asked for now.
[[gnu::always_inline]] inline void prefetch_following(const ltx_data_t& data) {
  std::size_t next = next_lookup(data);
  if (next >= data.sects.size()) return;
  if (next + 1 < data.sects.size()) prefetch(data.sects[next + 1]);
  const ltx_sect_t& sect = *data.sects[next];
  prefetch(sect.name);
  const auto* records = reinterpret_cast<const char*>(sect.lines);
  std::size_t bytes =
      std::min<std::size_t>(sect.count, most_prefetched_records) * sizeof(ltx_line_rec_t);
  constexpr std::size_t cache_line = 64;
  for (std::size_t at = 0; at < bytes; at += cache_line) prefetch(records + at);
}

// The section inserted after the one found last, when it is named `name`:
// the rewrite asks for a file's sections in their order, so the one after
// it is made ready to be asked for next.
ltx_sect_t* find_next_sect(const ltx_data_t& data, std::string_view name) {
  std::size_t next = next_lookup(data);
  if (next >= data.sects.size() || !has_name(*data.sects[next], name)) return nullptr;
  set_next_lookup(data, next + 1);
  prefetch_following(data);
  return data.sects[next];
}

// The section found last, or else the one inserted last, when it is named
// `name` (of whole-name hash `hash`): the loader asks again and again for a
// common parent and for the section just before, and a probe of the index
// is a cache miss among many sections. The hash rules out most other names
// without a compare. Names in the store are unique, so a match is the
// section the index finds.
ltx_sect_t* find_recent_sect(const ltx_data_t& data, std::string_view name, std::uint32_t hash) {
  const std::vector<ltx_sect_t*>& sects = data.sects;
  auto named = [&](const ltx_sect_t& sect) {
    return sect.whole_hash == hash && has_name(sect, name);
  };
  std::size_t next = next_lookup(data);
  if (next > 0 && next <= sects.size() && named(*sects[next - 1])) return sects[next - 1];
  // The last one does not move `next_lookup`, so that a common parent found
  // before stays the section found last.
  if (!sects.empty() && named(*sects.back())) return sects.back();
  return nullptr;
}

}  // namespace

ltx_sect_t* ltx_find_sect(const ltx_data_t& data, std::string_view name) {
  if (ltx_sect_t* next = find_next_sect(data, name)) return next;
  std::uint32_t hash = ltx_whole_hash(name);
  if (ltx_sect_t* recent = find_recent_sect(data, name, hash)) return recent;
  if (data.by_name.slots.empty()) return nullptr;
  std::uint32_t number = data.by_name.slots[sect_slot_for(data, name, hash)].number;
  if (number == 0) return nullptr;
  set_next_lookup(data, number);
  return data.sects[number - 1];
}

void ltx_complete_data(ltx_data_t& /*data*/) {}

void ltx_clear_data(ltx_data_t& data) {
  data.count = 0;
  data.global = nullptr;
  for (ltx_sect_chain_t& chain : data.buckets) chain = {};
  data.sects = {};
  data.sect_pool = ltx_pool_t();
  data.line_pool = ltx_pool_t();
  data.text_blocks = std::vector<std::unique_ptr<char[]>>();
  data.text_current = 0;
  data.text_used = 0;
  data.names = {};
  data.by_name = {};
  if (lookup_hint.data == &data) lookup_hint = {};
  data.adding = {};
  data.files.clear();
}
