// Text rules shared by every configuration line: comments, the end of the
// meaningful text, the hash, and the section header pattern.
#include <algorithm>
#include <cstring>

#include "ltx/ltx.h"
#include "text/chars.h"

bool ltx_is_comment(std::string_view text) {
  if (text.empty()) return false;
  if (text[0] == ';') return true;
  return text.size() >= 2 &&
         ((text[0] == '/' && text[1] == '/') || (text[0] == '-' && text[1] == '-'));
}

namespace {

// The first `c` of `text`, or its size when there is none.
std::size_t first_of(std::string_view text, char c) {
  return std::min(text.find(c), text.size());
}

// The first `marker` of `text` that the same marker follows, or its size.
std::size_t first_pair_of(std::string_view text, char marker) {
  for (std::size_t at = text.find(marker); at < text.size(); at = text.find(marker, at + 1))
    if (at + 1 < text.size() && text[at + 1] == marker) return at;
  return text.size();
}

// Where the meaningful text of `text` ends before its trailing white space:
// one search of its bytes for each stop, each only as far as the stops
// found before it (libc searches for one byte many at a time).
std::size_t stop_in_text(std::string_view text) {
  for (char stop : {';', '\r', '\n', '\0'}) text = text.substr(0, first_of(text, stop));
  for (char marker : {'/', '-'}) text = text.substr(0, first_pair_of(text, marker));
  return text.size();
}

// stop_in_text for a text whose last byte is a line feed, which bounds a
// search for a NUL-terminated string: one search for every stop at once,
// again after each lone '/' or '-'.
std::size_t stop_in_line(std::string_view text) {
  std::size_t at = 0;
  for (;;) {
    at += std::strcspn(text.data() + at, ";\r\n/-");
    char c = text[at];
    if ((c != '/' && c != '-') || text[at + 1] == c) return at;
    ++at;
  }
}

}  // namespace

std::size_t ltx_find_eol(std::string_view text) {
  std::size_t stop = text.ends_with('\n') ? stop_in_line(text) : stop_in_text(text);
  return length_without_trailing_space(text.data(), stop);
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
