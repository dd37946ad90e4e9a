// The unified diff of a rewrite, from the rendering's own runs: every old
// line that a run of old text carries over unchanged, at the start of a new
// line, is a line both texts share; every other old line is removed and
// every other new line added. The shared lines rise in both texts, so the
// diff gives the new text exactly.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "rewrite/rewrite.h"
#include "text/text_mode.h"

namespace {

constexpr std::size_t context_lines = 3;

// Where each line of `text` begins, and the end of the text last.
std::vector<std::size_t> line_starts(std::string_view text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
    if (at + 1 < text.size()) starts.push_back(at + 1);
  if (text.empty()) starts.clear();
  starts.push_back(text.size());
  return starts;
}

// A line of the old text and the line of the new text that is the same.
struct shared_line_t {
  std::size_t old_line;
  std::size_t new_line;
};

// The length of `piece`, a part of a run of old text that begins the run
// or a line, once each lone line feed has its carriage return (as
// make_rendered_text gives it).
std::size_t crlf_length(std::string_view piece) {
  std::size_t length = piece.size();
  for (std::size_t lone = find_lone_line_feed(piece.data(), piece.size()); lone < piece.size();
       lone = find_lone_line_feed(piece.data(), piece.size())) {
    ++length;
    piece.remove_prefix(lone + 1);
  }
  return length;
}

// The lines both texts share, in order.
std::vector<shared_line_t> shared_lines(std::string_view old_bytes, const rendered_file_t& rendered,
                                        const std::vector<std::size_t>& old_starts,
                                        const std::vector<std::size_t>& new_starts) {
  std::vector<shared_line_t> shared;
  std::size_t new_at = 0;
  for (const render_run_t& run : rendered.runs) {
    if (run.added) {
      new_at += run.end - run.begin;
      continue;
    }
    auto line = std::upper_bound(old_starts.begin(), old_starts.end(), run.begin) - 1;
    for (std::size_t at = run.begin; at < run.end;) {
      std::size_t line_end = std::min(line[1], run.end);
      std::size_t length = crlf_length(old_bytes.substr(at, line_end - at));
      bool whole = at == *line && line_end == line[1] && length == line_end - at;
      auto new_line = std::lower_bound(new_starts.begin(), new_starts.end(), new_at);
      if (whole && new_line + 1 < new_starts.end() && *new_line == new_at &&
          new_line[1] - new_at == length)
        shared.push_back({static_cast<std::size_t>(line - old_starts.begin()),
                          static_cast<std::size_t>(new_line - new_starts.begin())});
      new_at += length;
      at = line_end;
      ++line;
    }
  }
  return shared;
}

// Line `line` of `text`, whose lines begin at `starts`.
std::string_view line_of(std::string_view text, const std::vector<std::size_t>& starts,
                         std::size_t line) {
  return text.substr(starts[line], starts[line + 1] - starts[line]);
}

// The texts' lines, to compare.
struct texts_t {
  std::string_view old_bytes, new_text;
  const std::vector<std::size_t>& old_starts;
  const std::vector<std::size_t>& new_starts;
  std::string_view old_line(std::size_t line) const { return line_of(old_bytes, old_starts, line); }
  std::string_view new_line(std::size_t line) const { return line_of(new_text, new_starts, line); }
};

// Past this many pairs of lines, a stretch of changed lines is shown as it
// is: removed whole and added whole.
constexpr std::size_t most_compared_pairs = std::size_t{1} << 20;

// The lines that old lines [old_from, old_to) and new lines [new_from,
// new_to) have in common, found by their longest common run, added to
// `shared` in order. Sections a run drops and writes again the same (an
// earlier run's variants) are not shown as changed.
void share_alike(const texts_t& texts, std::size_t old_from, std::size_t old_to,
                 std::size_t new_from, std::size_t new_to, std::vector<shared_line_t>& shared) {
  std::size_t rows = old_to - old_from;
  std::size_t columns = new_to - new_from;
  if (rows == 0 || columns == 0 || rows * columns > most_compared_pairs) return;
  // common[i][j]: the length of the longest common run of the old lines from
  // old_from + i and the new lines from new_from + j.
  std::vector<std::uint32_t> common((rows + 1) * (columns + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& {
    return common[i * (columns + 1) + j];
  };
  for (std::size_t i = rows; i-- > 0;) {
    for (std::size_t j = columns; j-- > 0;) {
      at(i, j) = texts.old_line(old_from + i) == texts.new_line(new_from + j)
                     ? at(i + 1, j + 1) + 1
                     : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  for (std::size_t i = 0, j = 0; i < rows && j < columns;) {
    if (texts.old_line(old_from + i) == texts.new_line(new_from + j)) {
      shared.push_back({old_from + i++, new_from + j++});
    } else if (at(i + 1, j) >= at(i, j + 1)) {
      ++i;
    } else {
      ++j;
    }
  }
}

// `shared` with the lines that the stretches between its lines have in
// common added.
std::vector<shared_line_t> with_alike_lines(const texts_t& texts,
                                            const std::vector<shared_line_t>& shared) {
  std::vector<shared_line_t> all;
  std::size_t old_at = 0;
  std::size_t new_at = 0;
  for (const shared_line_t& line : shared) {
    share_alike(texts, old_at, line.old_line, new_at, line.new_line, all);
    all.push_back(line);
    old_at = line.old_line + 1;
    new_at = line.new_line + 1;
  }
  share_alike(texts, old_at, texts.old_starts.size() - 1, new_at, texts.new_starts.size() - 1, all);
  return all;
}

// Lines [old_from, old_to) of the old text that become lines [new_from,
// new_to) of the new one.
struct change_t {
  std::size_t old_from, old_to, new_from, new_to;
};

std::vector<change_t> changes_between(const std::vector<shared_line_t>& shared,
                                      std::size_t old_count, std::size_t new_count) {
  std::vector<change_t> changes;
  std::size_t old_at = 0;
  std::size_t new_at = 0;
  auto add = [&](std::size_t old_to, std::size_t new_to) {
    if (old_to > old_at || new_to > new_at) changes.push_back({old_at, old_to, new_at, new_to});
  };
  for (const shared_line_t& line : shared) {
    add(line.old_line, line.new_line);
    old_at = line.old_line + 1;
    new_at = line.new_line + 1;
  }
  add(old_count, new_count);
  return changes;
}

// Writes the diff's lines, coloured as `git diff` colours them when asked.
struct diff_writer_t {
  std::string& out;
  bool colour;

  void meta(const std::string& line, const char* code) {
    if (colour) out += code;
    out += line;
    if (colour) out += "\x1b[m";
    out += '\n';
  }

  // One line of a text, `mark` before it; a line without a line feed is the
  // last of its text, which ends without one.
  void text_line(char mark, std::string_view line) {
    bool ends = !line.empty() && line.back() == '\n';
    std::string_view body = ends ? line.substr(0, line.size() - 1) : line;
    std::string_view cr = !body.empty() && body.back() == '\r' ? "\r" : "";
    body.remove_suffix(cr.size());
    if (colour && mark != ' ') out += mark == '-' ? "\x1b[31m" : "\x1b[32m";
    out += mark;
    out += body;
    if (colour && mark != ' ') out += "\x1b[m";
    out += cr;
    out += '\n';
    if (!ends) out += "\\ No newline at end of file\n";
  }
};

// "@@ -12,7 +12,12 @@": a range of no lines starts at the line before it.
std::string range_text(std::size_t from, std::size_t count) {
  std::string text = std::to_string(count == 0 ? from : from + 1);
  if (count != 1) text.append(",").append(std::to_string(count));
  return text;
}

// The name as the diff shows it: '/' between folders, no leading "./" and
// no root, so that `patch -p1` finds the file from the folder the run was
// started in. A name with a blank ends in a tab, as `git diff` writes it.
std::string diff_name(std::string_view path) {
  std::string name(path);
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.size() >= 2 && name[1] == ':') name.erase(0, 2);
  for (;;) {
    if (name.starts_with("./")) {
      name.erase(0, 2);
    } else if (name.starts_with('/')) {
      name.erase(0, 1);
    } else {
      break;
    }
  }
  return name;
}

// The diff of `texts`, whose shared lines are `shared`; with `crlf_note`,
// a line before it says that every line ends in CR LF now.
std::string diff_text(std::string_view path, const texts_t& texts,
                      const std::vector<shared_line_t>& shared, bool crlf_note, bool colour) {
  std::string_view old_bytes = texts.old_bytes;
  std::string_view new_text = texts.new_text;
  const std::vector<std::size_t>& old_starts = texts.old_starts;
  const std::vector<std::size_t>& new_starts = texts.new_starts;
  std::size_t old_count = old_starts.size() - 1;
  std::vector<change_t> changes =
      changes_between(with_alike_lines(texts, shared), old_count, new_starts.size() - 1);
  std::string out;
  if (changes.empty()) return out;
  diff_writer_t writer{out, colour};
  std::string name = diff_name(path);
  std::string tab = name.find(' ') != std::string::npos ? "\t" : "";
  if (crlf_note) out += "Every line of " + name + " ends in CR LF now.\n";
  writer.meta("--- a/" + name + tab, "\x1b[1m");
  writer.meta("+++ b/" + name + tab, "\x1b[1m");
  for (std::size_t first = 0; first < changes.size();) {
    // A hunk: changes whose shared lines between them are few enough to show.
    std::size_t last = first;
    while (last + 1 < changes.size() &&
           changes[last + 1].old_from - changes[last].old_to <= 2 * context_lines)
      ++last;
    std::size_t before = std::min(
        context_lines, changes[first].old_from - (first == 0 ? 0 : changes[first - 1].old_to));
    std::size_t after = std::min(
        context_lines, (last + 1 < changes.size() ? changes[last + 1].old_from : old_count) -
                           changes[last].old_to);
    std::size_t old_from = changes[first].old_from - before;
    std::size_t new_from = changes[first].new_from - before;
    std::size_t old_to = changes[last].old_to + after;
    std::size_t new_to = changes[last].new_to + after;
    writer.meta("@@ -" + range_text(old_from, old_to - old_from) + " +" +
                    range_text(new_from, new_to - new_from) + " @@",
                "\x1b[36m");
    std::size_t old_at = old_from;
    for (std::size_t c = first; c <= last; ++c) {
      for (; old_at < changes[c].old_from; ++old_at)
        writer.text_line(' ', line_of(old_bytes, old_starts, old_at));
      for (; old_at < changes[c].old_to; ++old_at)
        writer.text_line('-', line_of(old_bytes, old_starts, old_at));
      for (std::size_t n = changes[c].new_from; n < changes[c].new_to; ++n)
        writer.text_line('+', line_of(new_text, new_starts, n));
    }
    for (; old_at < old_to; ++old_at) writer.text_line(' ', line_of(old_bytes, old_starts, old_at));
    first = last + 1;
  }
  return out;
}

// The lines that `before` and `after`, both rendered from `source` (or
// `after` its very text, when `after_rendered` changed nothing), share: the
// lines of `source` that both keep.
std::vector<shared_line_t> shared_through(std::string_view source,
                                          const rendered_file_t& before_rendered,
                                          const std::vector<std::size_t>& before_starts,
                                          const rendered_file_t& after_rendered,
                                          const std::vector<std::size_t>& after_starts) {
  std::vector<std::size_t> source_starts = line_starts(source);
  std::vector<shared_line_t> before =
      shared_lines(source, before_rendered, source_starts, before_starts);
  std::vector<shared_line_t> after;
  if (after_rendered.changed) {
    after = shared_lines(source, after_rendered, source_starts, after_starts);
  } else {
    for (std::size_t line = 0; line + 1 < source_starts.size(); ++line)
      after.push_back({line, line});
  }
  std::vector<shared_line_t> shared;
  for (std::size_t b = 0, a = 0; b < before.size() && a < after.size();) {
    if (before[b].old_line < after[a].old_line) {
      ++b;
    } else if (after[a].old_line < before[b].old_line) {
      ++a;
    } else {
      shared.push_back({before[b++].new_line, after[a++].new_line});
    }
  }
  return shared;
}

}  // namespace

std::string unified_diff(std::string_view path, std::string_view old_bytes,
                         const rendered_file_t& rendered, std::string_view new_text, bool colour) {
  std::vector<std::size_t> old_starts = line_starts(old_bytes);
  std::vector<std::size_t> new_starts = line_starts(new_text);
  texts_t texts{old_bytes, new_text, old_starts, new_starts};
  bool crlf_note =
      find_lone_line_feed(rendered.text.data(), rendered.text.size()) < rendered.text.size();
  return diff_text(path, texts, shared_lines(old_bytes, rendered, old_starts, new_starts),
                   crlf_note, colour);
}

std::string unified_diff_again(std::string_view path, std::string_view source,
                               const rendered_file_t& before, std::string_view before_bytes,
                               const rendered_file_t& after, std::string_view after_bytes,
                               bool colour) {
  std::vector<std::size_t> before_starts = line_starts(before_bytes);
  std::vector<std::size_t> after_starts = line_starts(after_bytes);
  texts_t texts{before_bytes, after_bytes, before_starts, after_starts};
  return diff_text(path, texts, shared_through(source, before, before_starts, after, after_starts),
                   false, colour);
}
