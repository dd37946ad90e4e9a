// Applies a unified diff as `patch` does, for the checks of the tests and
// the fuzzers: the diff the tool writes must give its new text exactly.
#pragma once

#include <cstdio>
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
    unsigned long old_start = 0;
    if (std::sscanf(rows[r].c_str(), "@@ -%lu", &old_start) != 1) return "<bad hunk>";
    // A range of no lines starts at the line before it.
    bool empty_range =
        rows[r].find(",0 ") != std::string::npos && rows[r].find(",0 ") < rows[r].find(" +");
    std::size_t first = empty_range ? old_start : old_start - 1;
    for (; next_old < first; ++next_old) result += from.at(next_old);
    for (++r; r < rows.size() && !rows[r].starts_with("@@ "); ++r) {
      std::string body = rows[r].substr(1);
      if (r + 1 < rows.size() && rows[r + 1].starts_with("\\ No newline at end of file")) {
        body.pop_back();
      }
      if (rows[r][0] == '\\') continue;
      if (rows[r][0] != '+') {
        if (next_old >= from.size() || from[next_old] != body) return "<bad hunk>";
        ++next_old;
      }
      if (rows[r][0] != '-') result += body;
    }
  }
  for (; next_old < from.size(); ++next_old) result += from[next_old];
  return result;
}
