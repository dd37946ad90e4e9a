// Character rules that every layer above shares: white space is the six
// ASCII white-space characters, never a byte of 128 or above, whatever the
// locale says.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

// True for the six ASCII white-space characters.
inline bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// True for the ASCII digits, whatever the locale says.
inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The length of `text[0, size)` without its trailing white space.
inline std::size_t length_without_trailing_space(const char* text, std::size_t size) {
  // Aligned columns pad names and values with long runs of spaces: eight
  // at a time, then one by one.
  while (size >= 8 && std::memcmp(text + size - 8, "        ", 8) == 0) size -= 8;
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
