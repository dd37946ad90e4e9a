// Text rules shared by every configuration line: comments, the end of the
// meaningful text, the hash, and the section header pattern.
#include <array>

#include "ltx/ltx.h"
#include "platform/c_numbers.h"

bool ltx_is_comment(std::string_view text) {
  if (text.empty()) return false;
  if (text[0] == ';') return true;
  return text.size() >= 2 &&
         ((text[0] == '/' && text[1] == '/') || (text[0] == '-' && text[1] == '-'));
}

namespace {

// The bytes at which the meaningful text of a line may end: a line break,
// a NUL, or the first character of a comment marker.
constexpr std::array<bool, 256> eol_candidates = [] {
  std::array<bool, 256> candidates{};
  for (unsigned char c : {'\r', '\n', '\0', ';', '/', '-'}) candidates[c] = true;
  return candidates;
}();

}  // namespace

std::size_t ltx_find_eol(std::string_view text) {
  const char* p = text.data();
  std::size_t size = text.size();
  std::size_t end = 0;
  for (; end < size; ++end) {
    char c = p[end];
    if (!eol_candidates[static_cast<unsigned char>(c)]) continue;
    if (c != '/' && c != '-') break;
    // '/' and '-' begin a comment only when doubled.
    if (end + 1 < size && p[end + 1] == c) break;
  }
  while (end > 0 && is_space(p[end - 1])) --end;
  return end;
}

std::uint32_t ltx_hash(const char* text, std::size_t len) {
  auto as_signed = [](char c) { return static_cast<std::uint32_t>(static_cast<signed char>(c)); };
  std::uint32_t h = as_signed(text[0]);
  for (std::size_t i = 1; i < len && text[i] != '\0'; ++i) {
    h = (h << 5) + as_signed(text[i]);
    std::uint32_t g = h & 0xF0000000U;
    if (g != 0) {
      h ^= g >> 24;
      h ^= g;
    }
  }
  return h;
}

bool ltx_header_name(std::string_view rest, std::string_view& name, std::string_view& after,
                     bool& closed) {
  std::size_t nul = rest.find('\0');
  if (nul != std::string_view::npos) rest = rest.substr(0, nul);
  if (rest.size() < 2 || rest[0] != '[' || rest[1] == ']') return false;
  std::size_t close = rest.find(']', 1);
  closed = close != std::string_view::npos;
  name = rest.substr(1, closed ? close - 1 : std::string_view::npos);
  after = closed ? rest.substr(close + 1) : std::string_view();
  return true;
}
