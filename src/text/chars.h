// Character rules that every layer above shares: white space is the six
// ASCII white-space characters, never a byte of 128 or above, whatever the
// locale says.
#pragma once

#include <bit>
#include <cstddef>
#include <string_view>

#include "text/byte_scan.h"

// True for the six ASCII white-space characters.
inline bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// One bit for each byte of `block` that is white space, the first byte's in
// bit 0.
inline unsigned byte_block_space_mask(const byte_block_t& block) {
#if defined(__SSE2__)
  // '\t' to '\r' are the five bytes from 9 on: after taking 9 away, the
  // bytes that are at most 4 as unsigned bytes.
  __m128i from_tab = _mm_sub_epi8(block.bytes, _mm_set1_epi8('\t'));
  __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(from_tab, _mm_set1_epi8(4)), from_tab);
  __m128i spaces = _mm_or_si128(controls, _mm_cmpeq_epi8(block.bytes, _mm_set1_epi8(' ')));
  auto mask = static_cast<unsigned>(_mm_movemask_epi8(spaces));
  return (mask >> block.shift) & block.valid;
#else
  return byte_block_mask<' ', '\t', '\n', '\v', '\f', '\r'>(block);
#endif
}

// The length of `text[0, size)` without its trailing white space. Aligned
// columns pad names and values with long runs of spaces, so the text is
// searched backwards sixteen bytes at a time for its last byte that is no
// white space; only a text shorter than that is tested byte by byte.
inline std::size_t length_without_trailing_space(const char* text, std::size_t size) {
  while (size >= 16) {
    byte_block_t block = load_byte_block(text, size, size - 16);
    unsigned kept = ~byte_block_space_mask(block) & 0xFFFFU;
    if (kept != 0) return size - 16 + static_cast<std::size_t>(std::bit_width(kept));
    size -= 16;
  }
  while (size > 0 && is_space(text[size - 1])) --size;
  return size;
}

// `text` without its leading white space.
inline std::string_view skip_space(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  return text;
}

// `text` without its trailing white space.
inline std::string_view trim_right(std::string_view text) {
  return text.substr(0, length_without_trailing_space(text.data(), text.size()));
}
