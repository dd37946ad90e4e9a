// The one pass over a configuration line that the loader makes: where its
// meaningful text ends, and where the name and the value of a key line
// begin and end in it, found together thirty-two bytes at a time. Part of
// the text rules of ltx.h; inline, as the loader runs it for every line.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/byte_scan.h"
#include "text/chars.h"

// What the scan of a line finds. Positions are offsets into the text scanned.
struct ltx_line_scan_t {
  // The first carriage return, line feed, NUL or comment marker (';', "//",
  // "--"), or the size of the text when there is none.
  std::size_t stop = 0;
  // Just after that byte or marker: a text cut short before this point does
  // not end there.
  std::size_t stop_end = 0;
  // The meaningful text: from its first byte that is no whitespace to just
  // after its last one (ltx_find_eol); `start` equals `end` when it is
  // empty.
  std::size_t start = 0;
  std::size_t end = 0;
  // The first '=' of the meaningful text, or npos. When it is not its first
  // byte, the name ends at `name_end`, without the whitespace before the
  // '=', and the value begins at `value_start`, without the whitespace
  // after it (`end` when the value is empty).
  std::size_t eq = std::string_view::npos;
  std::size_t name_end = 0;
  std::size_t value_start = 0;
};

// A key line taken apart into its name and its value.
struct ltx_key_line_t {
  std::string_view name;
  std::string_view value;  // empty when the line has none
};

namespace ltx_scan_detail {

constexpr std::size_t chunk_size = 32;

// The bytes of one chunk of a line that the scan looks at, one bit each,
// the chunk's first byte in bit 0.
struct chunk_masks_t {
  std::uint64_t ends = 0;     // line breaks, NULs and ';'
  std::uint64_t markers = 0;  // '/' and '-'
  std::uint64_t words = 0;    // bytes of the text that are no whitespace
  std::uint64_t equals = 0;   // '='
};

// Adds the masks of `block`, which stands at `block_at` in the chunk.
inline void add_block_masks(chunk_masks_t& masks, const byte_block_t& block, std::size_t block_at) {
  auto put = [block_at](std::uint64_t& mask, unsigned bits) {
    mask |= std::uint64_t{bits} << block_at;
  };
  put(masks.ends, byte_block_mask<'\r', '\n', '\0', ';'>(block));
  put(masks.markers, byte_block_mask<'/', '-'>(block));
  put(masks.words, block.valid & ~byte_block_space_mask(block));
  put(masks.equals, byte_block_mask<'='>(block));
}

// The masks of the chunk at `pos` of `text[0, size)`.
inline chunk_masks_t chunk_masks(const char* text, std::size_t size, std::size_t pos) {
  chunk_masks_t masks;
  if (pos + chunk_size <= size) {
    // Whole blocks, the common case: a line's window runs far past it.
    for (std::size_t block_at = 0; block_at < chunk_size; block_at += 16)
      add_block_masks(masks, load_whole_byte_block(text + pos + block_at), block_at);
  } else {
    for (std::size_t block_at = 0; block_at < chunk_size; block_at += 16)
      add_block_masks(masks, load_byte_block(text, size, pos + block_at), block_at);
  }
  return masks;
}

// The doubled comment markers among `markers` ("//" or "--", not "/-" or
// "-/") of the chunk at `chunk`: the bits whose next byte is the same
// marker. `next` is the byte after the chunk, NUL at the end of the text.
inline std::uint64_t doubled_markers(const char* chunk, std::uint64_t markers, char next) {
  bool next_is_marker = next == '/' || next == '-';
  std::uint64_t next_bit = next_is_marker ? std::uint64_t{1} << (chunk_size - 1) : 0;
  std::uint64_t pairs = markers & ((markers >> 1) | next_bit);
  // A mixed pair is rare enough to be told apart byte by byte.
  std::uint64_t same = 0;
  for (std::uint64_t rest = pairs; rest != 0; rest &= rest - 1) {
    auto at = static_cast<std::size_t>(std::countr_zero(rest));
    char after = at + 1 < chunk_size ? chunk[at + 1] : next;
    if (chunk[at] == after) same |= std::uint64_t{1} << at;
  }
  return same;
}

// The position of the lowest bit of `bits`, which is not 0.
inline std::size_t first_bit(std::uint64_t bits) {
  return static_cast<std::size_t>(std::countr_zero(bits));
}

// Just after the last bit of `bits`, which is not 0.
inline std::size_t after_last_bit(std::uint64_t bits) {
  return static_cast<std::size_t>(std::bit_width(bits));
}

// What a scan has found so far of the bytes before its first stop.
struct scan_state_t {
  std::size_t words_end = 0;   // just after the last byte so far that is no whitespace
  bool value_to_find = false;  // an '=' was found, but no byte after it that is no whitespace
};

// Takes the bytes that are no whitespace (`words`) and the '=' (`equals`)
// of the live part of the chunk at `pos` into `scan`.
[[gnu::always_inline]] inline void take_chunk(ltx_line_scan_t& scan, scan_state_t& state,
                                              std::size_t pos, std::uint64_t words,
                                              std::uint64_t equals) {
  constexpr std::size_t none = std::string_view::npos;
  if (words != 0) {
    std::size_t first = pos + first_bit(words);
    if (scan.start == none) scan.start = first;
    if (state.value_to_find) {
      scan.value_start = first;
      state.value_to_find = false;
    }
  }
  if (equals != 0 && scan.eq == none) {
    std::uint64_t eq_bit = equals & (0 - equals);
    scan.eq = pos + first_bit(equals);
    std::uint64_t before = words & (eq_bit - 1);
    scan.name_end = before != 0 ? pos + after_last_bit(before) : state.words_end;
    std::uint64_t after = words & ~(eq_bit | (eq_bit - 1));
    if (after != 0) {
      scan.value_start = pos + first_bit(after);
    } else {
      state.value_to_find = true;
    }
  }
  if (words != 0) state.words_end = pos + after_last_bit(words);
}

}  // namespace ltx_scan_detail

// Scans `text` once for everything ltx_line_scan_t holds. Always inline:
// the loader calls it at two places, and a call per line, with the result
// passed back through memory, costs more than the scan of a short line.
[[gnu::always_inline]] inline ltx_line_scan_t ltx_scan_line(std::string_view text) {
  using namespace ltx_scan_detail;
  constexpr std::size_t none = std::string_view::npos;
  const char* p = text.data();
  std::size_t size = text.size();
  ltx_line_scan_t scan;
  scan.start = none;
  scan.stop = size;
  scan.stop_end = size;
  scan_state_t state;
  for (std::size_t pos = 0; pos < size; pos += chunk_size) {
    chunk_masks_t masks = chunk_masks(p, size, pos);
    char next = pos + chunk_size < size ? p[pos + chunk_size] : '\0';
    std::uint64_t markers = masks.markers != 0 ? doubled_markers(p + pos, masks.markers, next) : 0;
    std::uint64_t stops = masks.ends | markers;
    // Only the bytes before the first stop count (all of them when there is
    // none).
    std::uint64_t live = (stops & (0 - stops)) - 1;
    take_chunk(scan, state, pos, masks.words & live, masks.equals & live);
    if (stops != 0) {
      std::size_t at = first_bit(stops);
      scan.stop = pos + at;
      scan.stop_end = scan.stop + ((markers >> at) & 1) + 1;
      break;
    }
  }
  scan.end = state.words_end;
  if (scan.start == none) scan.start = state.words_end;
  if (state.value_to_find) scan.value_start = state.words_end;
  return scan;
}

// The name and the value of the key line in `text`, from its scan: an '='
// that begins the meaningful text splits nothing, the whole text is then the
// name and there is no value.
inline ltx_key_line_t ltx_key_line(std::string_view text, const ltx_line_scan_t& scan) {
  if (scan.eq == std::string_view::npos || scan.eq == scan.start)
    return {text.substr(scan.start, scan.end - scan.start), {}};
  return {text.substr(scan.start, scan.name_end - scan.start),
          text.substr(scan.value_start, scan.end - scan.value_start)};
}
