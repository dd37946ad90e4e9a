// Finding the first of a few byte values in a text, eight or sixteen bytes
// at a time: the hot loops of the line reader and of the line cutter spend
// most of their time looking for the few bytes that matter to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>

#include <bit>
#endif

namespace byte_scan_detail {

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// Nonzero when some byte of `word` equals `byte`.
constexpr std::uint64_t has_byte(std::uint64_t word, unsigned char byte) {
  std::uint64_t x = word ^ (ones * byte);
  return (x - ones) & ~x & highs;
}

}  // namespace byte_scan_detail

// Sixteen bytes of a text, loaded once, to be matched against several sets of
// byte values (`byte_block_mask`). Near the end of the text a block holds
// fewer: the bytes past the end never match.
struct byte_block_t {
#if defined(__SSE2__)
  __m128i bytes;
#else
  unsigned char bytes[16];
#endif
  unsigned shift = 0;       // bytes loaded before the block's first one
  unsigned valid = 0xFFFF;  // one bit for each byte that belongs to the text
};

// Returns the sixteen bytes at `at`, all of which belong to the text.
inline byte_block_t load_whole_byte_block(const char* at) {
  byte_block_t block;
#if defined(__SSE2__)
  block.bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
#else
  std::memcpy(block.bytes, at, sizeof block.bytes);
#endif
  return block;
}

// Returns the block of `text[0, size)` that starts at `pos`; empty when
// `pos` is at or past the end. No byte outside the text is read.
inline byte_block_t load_byte_block(const char* text, std::size_t size, std::size_t pos) {
  byte_block_t block;
  std::size_t left = pos < size ? size - pos : 0;
#if defined(__SSE2__)
  if (left >= 16) {
    block.bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + pos));
  } else if (left == 0) {
    block.bytes = _mm_setzero_si128();
    block.valid = 0;
  } else if (size >= 16) {
    // The last sixteen bytes of the text, the ones before `pos` shifted out
    // of every mask.
    block.bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + size - 16));
    block.shift = static_cast<unsigned>(16 - left);
    block.valid = (1U << left) - 1;
  } else {
    char copy[16] = {};
    for (std::size_t i = 0; i < left; ++i) copy[i] = text[pos + i];
    block.bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(copy));
    block.valid = (1U << left) - 1;
  }
#else
  std::size_t count = left < 16 ? left : 16;
  std::memset(block.bytes, 0, sizeof block.bytes);
  if (count > 0) std::memcpy(block.bytes, text + pos, count);
  if (count < 16) block.valid = (1U << count) - 1;
#endif
  return block;
}

// One bit for each byte of `block` that is one of `Bytes`, the first byte's
// in bit 0.
template <unsigned char... Bytes>
unsigned byte_block_mask(const byte_block_t& block) {
#if defined(__SSE2__)
  __m128i hits = _mm_setzero_si128();
  ((hits =
        _mm_or_si128(hits, _mm_cmpeq_epi8(block.bytes, _mm_set1_epi8(static_cast<char>(Bytes))))),
   ...);
  auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
  return (mask >> block.shift) & block.valid;
#else
  unsigned mask = 0;
  for (unsigned i = 0; i < 16; ++i) {
    if (((block.bytes[i] == Bytes) || ...)) mask |= 1U << i;
  }
  return mask & block.valid;
#endif
}

// Returns the position of the first byte of `text[0, size)` that is one of
// `Stops`, or `size` when there is none.
template <unsigned char... Stops>
std::size_t find_first_of_bytes(const char* text, std::size_t size) {
  std::size_t pos = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time where every x86-64 system can.
  for (; pos + 16 <= size; pos += 16) {
    if (unsigned mask = byte_block_mask<Stops...>(load_whole_byte_block(text + pos)); mask != 0)
      return pos + static_cast<std::size_t>(std::countr_zero(mask));
  }
  if (pos == size) return size;
  // The last few bytes, in one step too: a line is mostly short, and a loop
  // over its tail would cost more than all its blocks.
  unsigned mask = byte_block_mask<Stops...>(load_byte_block(text, size, pos));
  return mask != 0 ? pos + static_cast<std::size_t>(std::countr_zero(mask)) : size;
#else
  using byte_scan_detail::has_byte;
  // Whole words that hold none of the bytes are skipped; the word that
  // holds one is searched byte by byte below.
  for (; pos + 8 <= size; pos += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text + pos, 8);
    if ((has_byte(word, Stops) | ...) != 0) break;
  }
  for (; pos < size; ++pos) {
    auto c = static_cast<unsigned char>(text[pos]);
    if (((c == Stops) || ...)) return pos;
  }
  return size;
#endif
}

namespace byte_scan_detail {

#if defined(__SSE2__)
// One bit for each line feed of the sixteen bytes at `at` that does not
// follow a CR; the byte before `at` is read too.
inline unsigned lone_line_feeds(const char* at) {
  __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 1));
  auto lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('\n'))));
  auto cr = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(before, _mm_set1_epi8('\r'))));
  return lf & ~cr;
}
#endif

}  // namespace byte_scan_detail

// Returns the position of the first line feed of `text[0, size)` that does
// not follow a CR (the first byte's follows none), or `size` when there is
// none. Text with CR LF line ends has a line feed every few dozen bytes, at
// no position a branch could foresee: 64 bytes are tested at a time, with
// no branch but the one that ends the search.
inline std::size_t find_lone_line_feed(const char* text, std::size_t size) {
  if (size == 0) return 0;
  if (text[0] == '\n') return 0;
  std::size_t pos = 1;
#if defined(__SSE2__)
  using byte_scan_detail::lone_line_feeds;
  for (; pos + 64 <= size; pos += 64) {
    std::uint64_t lone = lone_line_feeds(text + pos) |
                         std::uint64_t{lone_line_feeds(text + pos + 16)} << 16 |
                         std::uint64_t{lone_line_feeds(text + pos + 32)} << 32 |
                         std::uint64_t{lone_line_feeds(text + pos + 48)} << 48;
    if (lone != 0) return pos + static_cast<std::size_t>(std::countr_zero(lone));
  }
  for (; pos + 16 <= size; pos += 16) {
    if (unsigned lone = lone_line_feeds(text + pos); lone != 0)
      return pos + static_cast<std::size_t>(std::countr_zero(lone));
  }
#endif
  while (pos < size) {
    const void* found = std::memchr(text + pos, '\n', size - pos);
    if (found == nullptr) return size;
    auto lf = static_cast<std::size_t>(static_cast<const char*>(found) - text);
    if (text[lf - 1] != '\r') return lf;
    pos = lf + 1;
  }
  return size;
}
