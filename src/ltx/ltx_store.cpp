// Sections, lines, inheritance and the store's hash table.
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "ltx/ltx.h"
#include "text/chars.h"

namespace {

constexpr std::size_t first_arena_block = 256;
// Small enough that the unused end of a section's last block stays small.
constexpr std::size_t largest_arena_block = 4 << 10;

// Returns `size` bytes aligned to `align` (a power of two), from the
// section's arena.
char* arena_alloc(ltx_arena_t& arena, std::size_t size, std::size_t align) {
  std::size_t pad = -reinterpret_cast<std::uintptr_t>(arena.free) & (align - 1);
  if (size + pad > arena.left) {
    // Blocks double up to a limit, so a small section stays small and a big
    // one needs few blocks. Blocks are aligned for any record, and left
    // uncleared, so that the unused end of a block costs no memory pages.
    std::size_t block = arena.next_block == 0 ? first_arena_block : arena.next_block;
    arena.next_block = block < largest_arena_block ? block * 2 : block;
    if (block < size) block = size;
    arena.blocks.push_back(std::make_unique_for_overwrite<char[]>(block));
    arena.free = arena.blocks.back().get();
    arena.left = block;
    pad = 0;
  }
  char* result = arena.free + pad;
  arena.free += pad + size;
  arena.left -= pad + size;
  return result;
}

// Makes room for `size` more bytes of records in one block of just that
// size, when the current block lacks it: a section that inherits knows how
// many line records it needs, and a doubled block would stay half empty.
void arena_reserve(ltx_arena_t& arena, std::size_t size) {
  if (size <= arena.left) return;
  arena.blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
  arena.free = arena.blocks.back().get();
  arena.left = size;
}

// Copies `text` to `at` with a terminator; returns `at`.
const char* put_terminated(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  at[text.size()] = '\0';
  return at;
}

// Text needs no alignment, so names and values are packed byte to byte.
const char* arena_copy(ltx_arena_t& arena, std::string_view text) {
  return put_terminated(arena_alloc(arena, text.size() + 1, 1), text);
}

ltx_line_t* arena_new_line(ltx_sect_t& sect) {
  static_assert(std::is_trivially_destructible_v<ltx_line_t>);
  return new (arena_alloc(sect.arena, sizeof(ltx_line_t), alignof(ltx_line_t))) ltx_line_t{};
}

std::uint32_t length_of(std::string_view text) {
  return static_cast<std::uint32_t>(text.size());
}

std::string_view line_name(const ltx_line_t& line) {
  return {line.name, line.name_len};
}

std::uint32_t hash_of(std::string_view name) {
  return name.empty() ? 0 : ltx_hash(name.data(), name.size());
}

}  // namespace

std::unique_ptr<ltx_sect_t> ltx_create_sect(std::string_view name) {
  auto sect = std::make_unique<ltx_sect_t>();
  sect->name = name;
  sect->hash = hash_of(name);
  return sect;
}

namespace {

// ltx_create_line for a name whose hash is known already, so that a new line
// of the loader hashes its name once, for the lookup and the record alike.
ltx_line_t* create_hashed_line(ltx_sect_t& sect, std::string_view name, std::uint32_t hash,
                               std::string_view value) {
  ltx_line_t* line = arena_new_line(sect);
  // Name and value share one allocation: one arena call fewer for each line.
  std::size_t value_size = value.empty() ? 0 : value.size() + 1;
  char* text = arena_alloc(sect.arena, name.size() + 1 + value_size, 1);
  line->name = put_terminated(text, name);
  line->name_len = length_of(name);
  line->hash = hash;
  if (!value.empty()) {
    line->value = put_terminated(text + name.size() + 1, value);
    line->value_len = length_of(value);
  }
  return line;
}

}  // namespace

ltx_line_t* ltx_create_line(ltx_sect_t& sect, std::string_view name, std::string_view value) {
  return create_hashed_line(sect, name, hash_of(name), value);
}

ltx_line_t* ltx_create_inherited_line(ltx_sect_t& sect, const ltx_line_t& parent_line) {
  ltx_line_t* line = arena_new_line(sect);
  line->inherited = true;
  line->name = parent_line.name;
  line->name_len = parent_line.name_len;
  line->hash = parent_line.hash;
  line->value = parent_line.value;
  line->value_len = parent_line.value_len;
  return line;
}

void ltx_override_line(ltx_sect_t& sect, ltx_line_t& line, std::string_view value) {
  if (line.inherited) {
    line.inherited = false;
    line.name = arena_copy(sect.arena, line_name(line));
  }
  line.value = value.empty() ? nullptr : arena_copy(sect.arena, value);
  line.value_len = length_of(value);
}

namespace {

// The link to the line named `name` (of hash `hash`) in `sect`, or the empty
// link at the end of its chain; a link that may be filled when `sect` may.
template <typename sect_type>
auto find_slot(sect_type& sect, std::string_view name, std::uint32_t hash) {
  auto slot = &sect.buckets[hash % ltx_line_bucket_count];
  while (*slot != nullptr && ((*slot)->hash != hash || (*slot)->name_len != name.size() ||
                              std::memcmp((*slot)->name, name.data(), name.size()) != 0))
    slot = &(*slot)->next;
  return slot;
}

}  // namespace

ltx_line_t** ltx_find_line_ex(ltx_sect_t& sect, std::string_view name) {
  return find_slot(sect, name, hash_of(name));
}

const ltx_line_t* ltx_find_line(const ltx_sect_t& sect, std::string_view name) {
  return *find_slot(sect, name, hash_of(name));
}

void ltx_attach_line(ltx_sect_t& sect, ltx_line_t** slot, ltx_line_t* line) {
  *slot = line;
  line->index = static_cast<std::uint32_t>(++sect.count);
  sect.lines.push_back(line);
}

void ltx_add_line_to_sect(ltx_sect_t& sect, std::string_view text) {
  ltx_add_cut_line_to_sect(sect, text.substr(0, ltx_find_eol(text)));
}

void ltx_add_cut_line_to_sect(ltx_sect_t& sect, std::string_view text) {
  std::size_t eq = text.find('=');
  std::string_view name;
  std::string_view value;
  if (eq != std::string_view::npos && eq > 0) {
    name = trim_right(text.substr(0, eq));
    value = skip_space(text.substr(eq + 1));
  } else {
    name = text;
  }
  std::uint32_t hash = hash_of(name);
  ltx_line_t** slot = find_slot(sect, name, hash);
  if (*slot != nullptr) {
    ltx_override_line(sect, **slot, value);
  } else {
    ltx_attach_line(sect, slot, create_hashed_line(sect, name, hash, value));
  }
}

namespace {

// Inheritance into a section without lines: every parent line becomes a new
// line at the same index and in the same chain, so the parent's chains are
// copied as they are, without hashing a name or walking a chain.
void inherit_into_empty(ltx_sect_t& child, const ltx_sect_t& parent) {
  child.lines.resize(parent.lines.size());
  arena_reserve(child.arena, parent.lines.size() * sizeof(ltx_line_t));
  for (std::size_t bucket = 0; bucket < ltx_line_bucket_count; ++bucket) {
    ltx_line_t** slot = &child.buckets[bucket];
    for (const ltx_line_t* parent_line = parent.buckets[bucket]; parent_line != nullptr;
         parent_line = parent_line->next) {
      ltx_line_t* line = ltx_create_inherited_line(child, *parent_line);
      line->index = parent_line->index;
      child.lines[line->index - 1] = line;
      *slot = line;
      slot = &line->next;
    }
  }
  child.count = parent.count;
}

}  // namespace

void ltx_inherit_lines(ltx_sect_t& child, const ltx_sect_t& parent) {
  if (child.count == 0) {
    inherit_into_empty(child, parent);
    return;
  }
  for (const ltx_line_t* parent_line : parent.lines) {
    ltx_line_t** slot = find_slot(child, line_name(*parent_line), parent_line->hash);
    if (*slot == nullptr) {
      ltx_attach_line(child, slot, ltx_create_inherited_line(child, *parent_line));
    } else {
      (*slot)->value = parent_line->value;
      (*slot)->value_len = parent_line->value_len;
    }
  }
}

void ltx_init_data(ltx_data_t& data) {
  ltx_clear_data(data);
  data.global = ltx_create_sect("GLOBAL");
}

namespace {

// The section of `chain` named `name` (of hash `hash`), or none.
ltx_sect_t* find_in_chain(const std::vector<ltx_chain_link_t>& chain, std::string_view name,
                          std::uint32_t hash) {
  for (const ltx_chain_link_t& link : chain) {
    if (link.hash == hash && link.sect->name == name) return link.sect;
  }
  return nullptr;
}

}  // namespace

int ltx_insert_sect(ltx_data_t& data, std::unique_ptr<ltx_sect_t>& sect) {
  std::vector<ltx_chain_link_t>& chain = data.buckets[sect->hash % ltx_sect_bucket_count];
  if (find_in_chain(chain, sect->name, sect->hash) != nullptr) return 1;
  // The section is complete: give back what its ordered view grew beyond.
  sect->lines.shrink_to_fit();
  // Owned by the store first, so that a failing chain growth leaves nothing
  // dangling behind.
  ltx_sect_t* inserted = sect.get();
  data.sects.push_back(std::move(sect));
  chain.push_back({inserted->hash, inserted});
  inserted->index = ++data.count;
  return 0;
}

ltx_sect_t* ltx_find_sect(const ltx_data_t& data, std::string_view name) {
  std::uint32_t hash = hash_of(name);
  return find_in_chain(data.buckets[hash % ltx_sect_bucket_count], name, hash);
}

void ltx_complete_data(ltx_data_t& /*data*/) {
  // Every ordered view is kept current as lines and sections are added, so
  // nothing is left to build.
}

void ltx_clear_data(ltx_data_t& data) {
  data.sects.clear();
  data.global.reset();
  for (std::vector<ltx_chain_link_t>& chain : data.buckets) chain = {};
  data.count = 0;
}
