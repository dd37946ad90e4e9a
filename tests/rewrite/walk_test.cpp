// The section walk against its definition: reading piece by piece, a section
// header being a piece whose first byte after white space opens one.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "rewrite/rewrite.h"
#include "text/chars.h"
#include "text/text_mode.h"

namespace {

// What a walk handed out, in order, and how it ended.
struct walked_t {
  std::vector<std::string> events;
  bool done = true;
  bool operator==(const walked_t&) const = default;
};

void PrintTo(const walked_t& walked, std::ostream* os) {
  *os << (walked.done ? "done" : "ended") << ", " << walked.events.size() << " events";
}

using before_t = std::function<void(std::string_view)>;
using section_t = std::function<bool(const chunk_t&)>;

// The walk by its definition: one piece after the other, each tested for a
// header as it is read.
bool walk_by_pieces(std::string_view text, const before_t& before, const section_t& section) {
  std::optional<std::string> name;
  std::size_t start = 0;
  std::string scratch;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text_piece_end(text, pos);
    std::string_view piece = text_piece_as_read(text.substr(pos, end - pos), scratch);
    if (std::optional<ltx_header_t> header = ltx_header_name(skip_space(piece))) {
      if (!name) {
        before(text.substr(0, pos));
      } else if (!section(chunk_t{*name, text.substr(start, pos - start)})) {
        return false;
      }
      name = std::string(header->name);
      start = pos;
    }
    pos = end;
  }
  if (!name) {
    before(text);
    return true;
  }
  return section(chunk_t{*name, text.substr(start)});
}

using walker_t = bool (*)(std::string_view, const before_t&, const section_t&);

// Walks `text` with `walker`, its section handler ending the walk at section
// number `last` (counted from 1; 0 never).
walked_t record(walker_t walker, std::string_view text, std::size_t last) {
  walked_t walked;
  std::size_t sections = 0;
  walked.done = walker(
      text,
      [&](std::string_view before) { walked.events.push_back("text " + std::string(before)); },
      [&](const chunk_t& chunk) {
        walked.events.push_back("[" + chunk.name + "] " + std::string(chunk.raw));
        return ++sections != last;
      });
  return walked;
}

// Text rich in what the walk must get right: headers with and without white
// space before them, '[' elsewhere, lines longer than a piece with a '[' at
// or near a piece boundary, every kind of line break, NUL and 8-bit bytes.
// cppcheck-suppress constParameter
std::string random_text(std::mt19937& rng, std::size_t size) {
  const char alphabet[] = {'a', 'b', ' ', '\t', '\r', '\n', '\0', '\xe0', ';', '=', '[', ']'};
  const char* breaks[] = {"\r\n", "\n", "\r\r\n", "\r"};
  std::string bytes;
  while (bytes.size() < size) {
    switch (rng() % 6) {
      case 0:
        bytes += std::string(rng() % 3, ' ') + "[s" + std::to_string(rng() % 50) + "]";
        break;
      case 1: {
        // A long line with a '[' right at, before or after a piece start.
        std::size_t len = 999 * (1 + rng() % 2) - 2 + rng() % 5;
        bytes += std::string(len, 'x') + (rng() % 2 == 0 ? "[p]" : " [q]");
        break;
      }
      default:
        for (std::size_t i = rng() % 80; i > 0; --i) bytes += alphabet[rng() % sizeof alphabet];
    }
    bytes += breaks[rng() % (rng() % 4 == 0 ? 4 : 2)];
  }
  return bytes;
}

TEST(WalkTest, HandsOutWhatReadingPieceByPieceFinds) {
  // Each text walked once to the end and once ended by its handler.
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::string bytes = random_text(rng, seed <= 2 ? 300000 : rng() % 20000);
    for (std::size_t last : {std::size_t{0}, std::size_t{1 + rng() % 40}}) {
      EXPECT_EQ(record(walk_sections, bytes, last), record(walk_by_pieces, bytes, last));
    }
  }
}

TEST(WalkTest, TheLinesAroundAPieceBoundary) {
  // A '[' is a header's only where a piece begins: after a line break, or
  // 999 bytes into a line; a CR LF after 998 bytes still closes its piece.
  const std::string long_line(999, 'x');
  const std::vector<std::string> files = {
      long_line + "[a]\r\n[b]\r\n",
      long_line.substr(1) + "[a]\r\n",
      long_line + " \t[a]\n",
      long_line.substr(1) + "\r\n[a]\r\n",
      long_line + "\r\n[a]\n",
      long_line + "\n[a]\n[b]",
      long_line + long_line + "[a]\r\n",
      "[a]\r\n" + long_line + "x[b]\r\n",
      "  [a\r\n[]\r\n[\r\n[b]",
      std::string("[a\0b]\r\n[\0]\r\n", 12),
      "no header at all\r\n",
      "",
  };
  for (const std::string& bytes : files) {
    SCOPED_TRACE(bytes.size());
    EXPECT_EQ(record(walk_sections, bytes, 0), record(walk_by_pieces, bytes, 0));
  }
}

}  // namespace
