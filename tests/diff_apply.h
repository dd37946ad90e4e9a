// Applies a unified diff as `patch` does, for the checks of the tests and
// the fuzzers: the diff the tool writes must give its new text exactly.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

// The lines of `text`, each with its line feed (the last may have none).
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

// One hunk's lines taken from `rows`, from just after its header on: the
// old lines it must find (context and removed) are checked against `from`
// at `next_old`, and the new lines it gives (context and added) appended
// to `result`. Returns the row after the hunk, or `rows.size()` + 1 when a
// line is not where the hunk says.
inline std::size_t apply_hunk(const std::vector<std::string>& from,
                              const std::vector<std::string>& rows, std::size_t r,
                              std::size_t& next_old, std::string& result) {
  for (; r < rows.size() && !rows[r].starts_with("@@ "); ++r) {
    if (rows[r][0] == '\\') continue;
    std::string body = rows[r].substr(1);
    bool no_line_break =
        r + 1 < rows.size() && rows[r + 1].starts_with("\\ No newline at end of file");
    if (no_line_break) body.pop_back();
    if (rows[r][0] != '+') {
      if (next_old >= from.size() || from[next_old] != body) return rows.size() + 1;
      ++next_old;
    }
    if (rows[r][0] != '-') result += body;
  }
  return r;
}

// The old line a hunk header "@@ -A,B +C,D @@" starts at, from 0: a range
// of no lines (B is 0) starts after line A.
inline std::size_t hunk_start(const std::string& header) {
  std::size_t old_start = std::strtoul(header.c_str() + 4, nullptr, 10);
  std::size_t comma = header.find(',');
  bool empty_range = comma < header.find(" +") && header.compare(comma, 3, ",0 ") == 0;
  return empty_range || old_start == 0 ? old_start : old_start - 1;
}

// Applies the unified diff `diff` of one file to `old` as `patch` does,
// checking every context and removed line; the result, or "<bad hunk>".
inline std::string apply_diff(const std::string& old, const std::string& diff) {
  std::vector<std::string> from = lines_of(old);
  std::vector<std::string> rows = lines_of(diff);
  std::string result;
  std::size_t next_old = 0;  // the first old line not yet taken
  std::size_t r = 0;
  while (r < rows.size() && !rows[r].starts_with("@@ ")) ++r;
  while (r < rows.size()) {
    std::size_t first = hunk_start(rows[r]);
    if (first < next_old || first > from.size()) return "<bad hunk>";
    for (; next_old < first; ++next_old) result += from[next_old];
    r = apply_hunk(from, rows, r + 1, next_old, result);
    if (r > rows.size()) return "<bad hunk>";
  }
  for (; next_old < from.size(); ++next_old) result += from[next_old];
  return result;
}
