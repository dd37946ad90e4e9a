/*
 * Builds one command line from a list of words, quoting each by the rules of the shell it is meant
 * for; the two shells' lines are then compared to decide whether both are shown.
 */
#include "text/hint.h"

namespace {

std::string joined(const std::vector<std::string>& words, std::string (*quote)(std::string_view)) {
  std::string line;
  for (const std::string& word : words) {
    // An empty word comes back as a pair of quotes, so `line` is empty only before the first word.
    if (!line.empty()) line += ' ';
    line += quote(word);
  }
  return line;
}

}  // namespace

std::string sh_word(std::string_view word) {
  constexpr std::string_view plain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_@%+=:,./-";
  if (!word.empty() && word.find_first_not_of(plain) == std::string_view::npos)
    return std::string(word);
  std::string quoted = "'";
  for (char c : word) {
    // Nothing can be escaped inside single quotes: the quote is closed, an escaped one added, and
    // a new one opened, so it's becomes 'it'\''s'.
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string cmd_word(std::string_view word) {
  if (!word.empty() && word.find_first_of(" \t&|<>^\"()%!,;=") == std::string_view::npos)
    return std::string(word);
  // Appended, not added to a literal: g++ 12 takes that for an overlapping
  // copy in optimised builds (-Wrestrict).
  std::string quoted = "\"";
  quoted.append(word).append("\"");
  return quoted;
}

std::string command_hint(const std::vector<std::string>& sh, const std::vector<std::string>& cmd) {
  std::string posix = joined(sh, sh_word);
  std::string windows = joined(cmd, cmd_word);
  if (windows == posix) return posix;
  return posix + " (on Windows: " + windows + ")";
}

std::string command_hint(const std::vector<std::string>& words) {
  return command_hint(words, words);
}
