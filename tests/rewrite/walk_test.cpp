// The section walk against its definition: reading piece by piece, a section
// header being a piece whose first byte after white space opens one.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "rewrite/rewrite.h"
#include "test_util.h"
#include "text/chars.h"

namespace {

// What a walk handed out, in order, and how it ended.
struct walked_t {
  std::vector<std::string> events;
  walk_result result = walk_result::done;
  bool operator==(const walked_t&) const = default;
};

void PrintTo(const walked_t& walked, std::ostream* os) {
  *os << "result " << static_cast<int>(walked.result) << ", " << walked.events.size() << " events";
}

// Every line break of `piece` as a rewrite writes it.
std::string written(std::string_view piece) {
  std::string out;
  for (char c : piece) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The walk by its definition: one piece after the other.
walk_result walk_by_pieces(os_reader_t& in, const std::function<bool(std::string_view)>& text,
                           const std::function<bool(const chunk_t&)>& section) {
  std::optional<std::string> name;
  std::string held;
  std::string_view piece;
  bool going_on = true;
  auto hand_out = [&] {
    chunk_t chunk = create_chunk(*name);
    chunk.made = written(held);
    chunk.text = chunk.made;
    return section(chunk);
  };
  while (going_on && os_read_piece(in, piece)) {
    if (std::optional<ltx_header_t> header = ltx_header_name(skip_space(piece))) {
      if (name) going_on = hand_out();
      name = std::string(header->name);
      held.clear();
    }
    if (name) {
      held += piece;
    } else {
      going_on = text(written(piece));
    }
  }
  if (!going_on) return walk_result::ended;
  if (os_reader_failed(in)) return walk_result::read_failed;
  if (name && !hand_out()) return walk_result::ended;
  return walk_result::done;
}

using walker_t = walk_result (*)(os_reader_t&, const std::function<bool(std::string_view)>&,
                                 const std::function<bool(const chunk_t&)>&);

// Walks `in` with `walker`, its section handler ending the walk at section
// number `last` (counted from 1; 0 never).
walked_t record(walker_t walker, os_reader_t& in, std::size_t last) {
  walked_t walked;
  std::size_t sections = 0;
  walked.result = walker(
      in,
      [&](std::string_view text) {
        walked.events.push_back("text " + std::string(text));
        return true;
      },
      [&](const chunk_t& chunk) {
        walked.events.push_back("[" + chunk.name + "] " + std::string(chunk.text));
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

using WalkTest = TempDirTest;

TEST_F(WalkTest, HandsOutWhatReadingPieceByPieceFinds) {
  // Small files, and two over several read buffers (one with a 0x1A late in
  // it); each walk once to the end and once ended by its handler.
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::size_t size = seed <= 2 ? 3 * os_read_buffer_size + 7000 : rng() % 20000;
    std::string bytes = random_text(rng, size);
    if (seed == 2) bytes[2 * os_read_buffer_size + 100] = '\x1a';
    write_file("w.ltx", bytes);
    for (std::size_t last : {std::size_t{0}, std::size_t{1 + rng() % 40}}) {
      os_reader_ptr by_pieces = os_open_read("w.ltx");
      os_reader_ptr walking = os_open_read("w.ltx");
      ASSERT_TRUE(by_pieces && walking);
      EXPECT_EQ(record(walk_sections, *walking, last), record(walk_by_pieces, *by_pieces, last));
    }
  }
}

TEST_F(WalkTest, TheLinesAroundAPieceBoundary) {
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
  };
  for (const std::string& bytes : files) {
    SCOPED_TRACE(bytes.size());
    write_file("w.ltx", bytes);
    os_reader_ptr by_pieces = os_open_read("w.ltx");
    os_reader_ptr walking = os_open_read("w.ltx");
    ASSERT_TRUE(by_pieces && walking);
    EXPECT_EQ(record(walk_sections, *walking, 0), record(walk_by_pieces, *by_pieces, 0));
  }
}

// Notes the size of every read a reader asks for while it lives, and makes
// read number `fail_at` (from 1; 0 never) fail.
class noted_reads {
 public:
  explicit noted_reads(std::size_t fail_at = 0) {
    os_set_read_hook([this, fail_at](std::FILE* file, char* to, std::size_t count) -> os_read_t {
      sizes.push_back(count);
      if (sizes.size() == fail_at) {
        errno = EIO;
        return {0, true};
      }
      return {std::fread(to, 1, count, file), false};
    });
  }
  noted_reads(const noted_reads&) = delete;
  noted_reads& operator=(const noted_reads&) = delete;
  ~noted_reads() { os_set_read_hook(nullptr); }
  std::vector<std::size_t> sizes;
};

// How a walk over the file `name` went, and the reads it made.
struct walk_and_reads_t {
  walked_t walked;
  std::vector<std::size_t> reads;
  bool failed = false;
};

walk_and_reads_t walk_noting_reads(walker_t walker, const std::string& name, std::size_t last,
                                   std::size_t fail_at = 0) {
  walk_and_reads_t result;
  noted_reads noted(fail_at);
  os_reader_ptr reader = os_open_read(name);
  EXPECT_TRUE(reader);
  if (!reader) return result;
  result.walked = record(walker, *reader, last);
  result.failed = os_reader_failed(*reader);
  result.reads = noted.sizes;
  return result;
}

TEST_F(WalkTest, ReadsAsReadingPieceByPieceReadsAndFailsWhereItFails) {
  // The same reads, of the same sizes, in the same places: a read error
  // then ends the data at the same byte and is met at the same section.
  std::mt19937 rng(7);
  write_file("w.ltx", random_text(rng, 3 * os_read_buffer_size + 5000));
  for (std::size_t fail_at : {0, 1, 2, 3, 4}) {
    for (std::size_t last : {std::size_t{0}, std::size_t{3}, std::size_t{2000}}) {
      SCOPED_TRACE(testing::Message() << "read " << fail_at << " fails, section " << last);
      walk_and_reads_t expected = walk_noting_reads(walk_by_pieces, "w.ltx", last, fail_at);
      walk_and_reads_t walked = walk_noting_reads(walk_sections, "w.ltx", last, fail_at);
      EXPECT_EQ(walked.walked, expected.walked);
      EXPECT_EQ(walked.reads, expected.reads);
      EXPECT_EQ(walked.failed, expected.failed);
      if (fail_at == 3 && last == 0) {
        EXPECT_EQ(expected.walked.result, walk_result::read_failed);
      }
    }
  }
}

// `size` bytes of short lines, the last one cut to fit.
std::string filler(std::size_t size) {
  std::string bytes;
  while (bytes.size() + 62 <= size) bytes += "[f]" + std::string(57, 'a') + "\r\n";
  if (bytes.size() < size) bytes += std::string(size - bytes.size() - 1, 'b') + "\n";
  return bytes;
}

TEST_F(WalkTest, ReadsAgainAtThePieceAPieceReaderReadsAgainAt) {
  // A piece reader reads again at the first piece that has fewer than 1000
  // bytes after it: a line that begins there, a piece of a long line that
  // begins there or just before or after, a CR LF pair closing a piece.
  const std::size_t short_from = os_read_buffer_size - os_line_piece_max;
  for (long offset : {0L, 1L, -1L, -999L, -1000L}) {
    for (std::size_t length : {999U, 2500U}) {
      for (const char* line_break : {"\r\n", "\n"}) {
        SCOPED_TRACE(testing::Message() << offset << " " << length << " " << line_break);
        std::string bytes =
            filler(static_cast<std::size_t>(static_cast<long>(short_from) + offset));
        write_file("w.ltx",
                   bytes + std::string(length, 'x') + line_break + "[z]\r\n" + filler(3000));
        walk_and_reads_t expected = walk_noting_reads(walk_by_pieces, "w.ltx", 0);
        walk_and_reads_t walked = walk_noting_reads(walk_sections, "w.ltx", 0);
        EXPECT_EQ(walked.walked, expected.walked);
        EXPECT_EQ(walked.reads, expected.reads);
      }
    }
  }
}

}  // namespace
