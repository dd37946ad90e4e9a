// The text mode in which the tool reads and writes every file, on every
// system alike, applied to a file's bytes held in memory: reading stops at a
// byte 0x1A and hands out pieces of a line of at most 999 characters, with a
// carriage return right before a line feed dropped; writing turns every
// line feed into CR LF. A Linux build thus makes the bytes a Windows build
// makes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// The longest piece a line is read in: the rest of a longer line arrives as
// further pieces.
inline constexpr std::size_t text_piece_max = 999;

// How many bytes the cut of one piece looks at: a CR LF pair right after
// 998 characters still ends its piece, as it is one character once read.
inline constexpr std::size_t text_piece_window = text_piece_max + 1;

// What a text-mode stream reads of `bytes`: the bytes up to the first 0x1A.
inline std::string_view text_data(std::string_view bytes) {
  if (bytes.empty()) return bytes;  // whose data may be no pointer, which memchr must not get
  const void* stop = std::memchr(bytes.data(), '\x1a', bytes.size());
  if (stop == nullptr) return bytes;
  return bytes.substr(0, static_cast<std::size_t>(static_cast<const char*>(stop) - bytes.data()));
}

// How the next piece is cut from `window` (the next text_piece_window bytes
// of the data, fewer only where the data ends), whose first line feed is at
// `lf` (`window.size()` when it holds none): `used`, the bytes it takes, and
// `length`, its length once a CR LF pair at its end is one line feed.
struct text_piece_cut_t {
  std::size_t length = 0;
  std::size_t used = 0;
};

inline text_piece_cut_t text_cut_piece(std::string_view window, std::size_t lf) {
  if (lf < window.size()) {
    if (lf > 0 && window[lf - 1] == '\r') return {lf, lf + 1};
    if (lf < text_piece_max) return {lf + 1, lf + 1};
  }
  std::size_t n = window.size() < text_piece_max ? window.size() : text_piece_max;
  return {n, n};
}

// The window of the piece of `data` that begins at `start`.
inline std::string_view text_piece_window_at(std::string_view data, std::size_t start) {
  return data.substr(start, text_piece_window);
}

// The end of the piece of `data` that begins at `start` (before the end).
inline std::size_t text_piece_end(std::string_view data, std::size_t start) {
  std::string_view window = text_piece_window_at(data, start);
  return start + text_cut_piece(window, std::min(window.find('\n'), window.size())).used;
}

// The start of the piece of `data` that holds the byte at `at` (no line
// feed), given the start `known` of a piece at or before it.
std::size_t text_piece_holding(std::string_view data, std::size_t known, std::size_t at);

// The piece `raw` (the bytes it takes from the data) as it is read: a CR LF
// pair at its end is one line feed, made in `scratch` then.
std::string_view text_piece_as_read(std::string_view raw, std::string& scratch);

// Returns the position of the first line feed of `text[0, size)` that does
// not follow a CR (the first byte's follows none), or `size` when there is
// none: where writing adds a carriage return.
std::size_t find_lone_line_feed(const char* text, std::size_t size);

// `bytes` as written after being read: every line feed that does not follow
// a carriage return becomes CR LF. The bytes themselves when there is none,
// else a copy made in `made`.
std::string_view crlf_text(std::string_view bytes, std::string& made);

// Appends `bytes` to `out` as crlf_text writes them.
void append_crlf(std::string& out, std::string_view bytes);
