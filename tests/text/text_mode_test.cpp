#include "text/text_mode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Every piece a text-mode stream hands out for a file holding `bytes`, as
// the loader and the rewrite cut them.
std::vector<std::string> read_pieces(const std::string& bytes) {
  std::string_view data = text_data(bytes);
  std::vector<std::string> pieces;
  std::string scratch;
  for (std::size_t pos = 0; pos < data.size();) {
    std::size_t end = text_piece_end(data, pos);
    pieces.emplace_back(text_piece_as_read(data.substr(pos, end - pos), scratch));
    pos = end;
  }
  return pieces;
}

TEST(TextMode, ReadingTranslatesLineEnds) {
  struct Case {
    const char* label;
    std::string bytes;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"CR LF", "a\r\nb\r\n", {"a\n", "b\n"}},
      {"LF", "a\nb", {"a\n", "b"}},
      {"CR CR LF keeps one CR", "a\r\r\nb", {"a\r\n", "b"}},
      {"lone CR stays", "a\rb\r", {"a\rb\r"}},
      {"0x1A ends reading",
       std::string("a\r\nb\x1a"
                   "c\r\n"),
       {"a\n", "b"}},
      {"NUL is data",
       std::string("a\0b\r\n\0", 6),
       {std::string("a\0b\n", 4), std::string("\0", 1)}},
      {"empty file", "", {}},
      {"998 characters, then CR LF",
       std::string(998, 'x') + "\r\n",
       {std::string(998, 'x') + "\n"}},
      {"999 characters, then CR LF", std::string(999, 'x') + "\r\n", {std::string(999, 'x'), "\n"}},
      {"999 characters, then LF", std::string(999, 'x') + "\n", {std::string(999, 'x'), "\n"}},
      {"998 characters, then CR CR LF",
       std::string(998, 'x') + "\r\r\n",
       {std::string(998, 'x') + "\r", "\n"}},
      {"2500 characters",
       std::string(2500, 'x') + "\r\n",
       {std::string(999, 'x'), std::string(999, 'x'), std::string(502, 'x') + "\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(read_pieces(c.bytes), c.pieces);
  }
}

// The pieces of `bytes` by the translation's definition, one byte at a time.
std::vector<std::string> pieces_by_definition(const std::string& bytes) {
  std::string data = bytes.substr(0, bytes.find('\x1a'));
  std::vector<std::string> pieces;
  std::string piece;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
    piece += data[i];
    if (data[i] == '\n' || piece.size() == text_piece_max) {
      pieces.push_back(piece);
      piece.clear();
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

// `text` as the definition writes it: every line feed becomes CR LF.
std::string written_by_definition(const std::string& text) {
  std::string written;
  for (char c : text) written += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return written;
}

TEST(TextMode, PiecesAndWritingMatchTheDefinitionOnRandomText) {
  // Lines of up to 2500 bytes, rich in CR, LF, NUL and 8-bit bytes; one
  // holds a 0x1A late in the file. Whatever was read, written again, gives
  // the data with every lone line feed made CR LF.
  const char alphabet[] = {'a', 'b', ' ', '\r', '\r', '\n', '\0', '\xe0', ';', '='};
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::string bytes;
    while (bytes.size() < 200000) {
      std::size_t len = rng() % (rng() % 8 == 0 ? 2500 : 120);
      for (std::size_t i = 0; i < len; ++i) bytes += alphabet[rng() % sizeof alphabet];
      bytes += rng() % 3 == 0 ? "\n" : "\r\n";
    }
    if (seed == 6) bytes[190000] = '\x1a';
    std::vector<std::string> pieces = read_pieces(bytes);
    EXPECT_EQ(pieces, pieces_by_definition(bytes));
    std::string read;
    for (const std::string& piece : pieces) read += piece;
    std::string made;
    EXPECT_EQ(crlf_text(text_data(bytes), made), written_by_definition(read));
  }
}

// The first line feed of `text` without a CR before it, one byte at a time.
std::size_t lone_line_feed_by_definition(const std::string& text) {
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if (text[pos] == '\n' && (pos == 0 || text[pos - 1] != '\r')) return pos;
  }
  return text.size();
}

TEST(FindLoneLineFeed, FindsTheFirstLoneLineFeedAtEveryPositionOfEveryLength) {
  // CR LF pairs everywhere before it, a lone one at every position (or
  // none); the text stands after a CR, which its first byte does not
  // follow, and before a lone line feed, which it does not hold.
  for (std::size_t size = 0; size <= 150; ++size) {
    for (std::size_t at = 0; at <= size; ++at) {
      std::string text(size, 'a');
      for (std::size_t i = 1; i + 1 < at; i += 7) {
        text[i] = '\r';
        text[i + 1] = '\n';
      }
      if (at < size) text[at] = '\n';
      if (at >= 1 && at < size && text[at - 1] == '\r') text[at - 1] = 'b';
      std::string buffer = "\r" + text + "\n";
      SCOPED_TRACE(testing::Message() << "size " << size << ", lone at " << at);
      EXPECT_EQ(find_lone_line_feed(buffer.data() + 1, size), lone_line_feed_by_definition(text));
    }
  }
}

TEST(TextMode, WritingMakesEveryLoneLineFeedCrLf) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"a\nb\r\n", "a\r\nb\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"a\r\r\n", "a\r\r\n"},
      {"a\r", "a\r"},
      {std::string("\0c\n", 3), std::string("\0c\r\n", 4)},
      {std::string(70000, 'x') + "\n", std::string(70000, 'x') + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 10));
    std::string made;
    EXPECT_EQ(crlf_text(c.text, made), c.written);
    std::string appended = "old";
    append_crlf(appended, c.text);
    EXPECT_EQ(appended, "old" + c.written);
  }
  // Text without a lone line feed is handed back as it is, not copied.
  std::string made;
  std::string_view crlf = "a\r\nb";
  EXPECT_EQ(crlf_text(crlf, made).data(), crlf.data());
}

}  // namespace
