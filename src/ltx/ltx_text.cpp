// Text rules shared by every configuration line: comments, the end of the
// meaningful text, the hashes, and the section header pattern.
#include <cstring>

#include "ltx/ltx.h"
#include "text/byte_scan.h"
#include "text/chars.h"

bool ltx_is_comment(std::string_view text) {
  if (text.empty()) return false;
  if (text[0] == ';') return true;
  return text.size() >= 2 &&
         ((text[0] == '/' && text[1] == '/') || (text[0] == '-' && text[1] == '-'));
}

std::size_t ltx_find_eol(std::string_view text) {
  return ltx_scan_line(text).end;
}

std::uint32_t ltx_hash(const char* text, std::size_t len) {
  auto as_signed = [](char c) { return static_cast<std::uint32_t>(static_cast<signed char>(c)); };
  std::uint32_t h = as_signed(text[0]);
  for (std::size_t i = 1; i < len && text[i] != '\0'; ++i) {
    h = (h << 5) + as_signed(text[i]);
    // Folding the top four bits back in and then clearing them, without a
    // branch: when they are all 0 this changes nothing.
    std::uint32_t g = h & 0xF0000000U;
    h ^= g >> 24;
    h &= 0x0FFFFFFFU;
  }
  return h;
}

std::uint32_t ltx_whole_hash(std::string_view name) {
  constexpr std::uint64_t mix = 0x9E3779B97F4A7C15ULL;
  auto load = [](const char* at, auto word) {
    std::memcpy(&word, at, sizeof word);
    return static_cast<std::uint64_t>(word);
  };
  const char* text = name.data();
  std::size_t size = name.size();
  std::uint64_t h = (size + 1) * mix;
  auto add = [&h](std::uint64_t word) {
    h = (h ^ word) * mix;
    h ^= h >> 29;
  };
  std::size_t pos = 0;
  for (; pos + 8 <= size; pos += 8) add(load(text + pos, std::uint64_t{}));
  // The last 1 to 7 bytes in loads of a fixed size (two that may overlap,
  // or single bytes), as a copy of a varying size into a word stalls.
  std::size_t rest = size - pos;
  if (rest >= 4) {
    add(load(text + pos, std::uint32_t{}) | load(text + size - 4, std::uint32_t{}) << 32);
  } else if (rest > 0) {
    auto byte = [&](std::size_t at) { return std::uint64_t{static_cast<unsigned char>(text[at])}; };
    add(byte(pos) << 16 | byte(pos + rest / 2) << 8 | byte(size - 1));
  }
  // A word's high bytes reach only the product's high bits: fold them down,
  // so that the low bits that pick a slot depend on every byte.
  h = (h ^ (h >> 32)) * mix;
  return static_cast<std::uint32_t>(h >> 32);
}

std::optional<ltx_header_t> ltx_header_name(std::string_view rest) {
  // Most lines are no header: tell them before looking for a NUL.
  if (rest.empty() || rest[0] != '[') return std::nullopt;
  std::size_t nul = rest.find('\0');
  if (nul != std::string_view::npos) rest = rest.substr(0, nul);
  if (rest.size() < 2 || rest[1] == ']') return std::nullopt;
  std::size_t close = rest.find(']', 1);
  if (close == std::string_view::npos) return ltx_header_t{rest.substr(1), {}, false};
  return ltx_header_t{rest.substr(1, close - 1), rest.substr(close + 1), true};
}
