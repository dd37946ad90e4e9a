// Commands the messages suggest, written so that pasting one runs it: the
// words quoted as a POSIX shell reads them, and as cmd.exe reads them. The
// same bytes are printed on every system, so a hint shows both forms where
// they differ.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// `word` as one word of a POSIX shell: as it is when it holds only
// characters no shell gives a meaning, else in single quotes (a single quote
// in it as '\'').
std::string sh_word(std::string_view word);

// `word` as one word of cmd.exe: as it is when it holds no blank and no
// character cmd.exe reads, else in double quotes.
std::string cmd_word(std::string_view word);

// The command `sh` for a POSIX shell, followed by " (on Windows: ...)" with
// `cmd` for cmd.exe when that reads differently.
std::string command_hint(const std::vector<std::string>& sh, const std::vector<std::string>& cmd);

// command_hint with the same words for both.
std::string command_hint(const std::vector<std::string>& words);
