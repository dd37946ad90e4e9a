// Open-addressed tables by a 32-bit hash, a power of two of slots, at most
// half full: the store's table of line names and its index of sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ltx_open_table {

// The slot where the search for `key` begins in a table of `mask` + 1 slots.
inline std::size_t first_slot(std::uint32_t key, std::size_t mask) {
  return key & mask;
}

// The slot of the entry for which `matches` holds, searched from
// `first_slot(key)`, or the empty slot (0) where the search ends.
template <typename Matches>
std::size_t find(const std::vector<std::uint32_t>& slots, std::uint32_t key, Matches matches) {
  std::size_t mask = slots.size() - 1;
  std::size_t slot = first_slot(key, mask);
  while (slots[slot] != 0 && !matches(slots[slot])) slot = (slot + 1) & mask;
  return slot;
}

// Doubles a table (or makes its first 1024 slots), putting every entry for
// which `used` holds back at the first free slot from `first_slot(key(entry))`.
template <typename Slot, typename Key, typename Used>
void grow(std::vector<Slot>& slots, Key key, Used used) {
  std::vector<Slot> old = std::move(slots);
  slots.assign(old.empty() ? 1024 : old.size() * 2, {});
  std::size_t mask = slots.size() - 1;
  for (const Slot& entry : old) {
    if (!used(entry)) continue;
    std::size_t slot = first_slot(key(entry), mask);
    while (used(slots[slot])) slot = (slot + 1) & mask;
    slots[slot] = entry;
  }
}

}  // namespace ltx_open_table
