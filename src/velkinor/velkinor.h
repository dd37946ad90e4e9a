// The command-line driver: the options (--help, --version, --dry-run,
// --undo, --settings=, --), the arguments, the settings file, the load pass
// and the rewrite pass or the undo pass.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Returns the file name of `path` without drive, directory and extension.
std::string get_fname(std::string_view path);

// Returns the settings file of the tool started as `tool_path`: the file
// name's extension replaced by ".ltx", or ".ltx" appended when it has none.
std::string settings_path(std::string_view tool_path);

// Returns the settings file of the tool started as `tool_path` from the
// program file `program_path`: a bare name (the program was found through
// PATH) means the settings beside `program_path`, when it is known; any
// other name keeps `settings_path(tool_path)`.
std::string settings_path_of(std::string_view tool_path, const std::string& program_path);

// Runs the whole tool with the command line `args` (the program's own path
// first, as the system gave it); returns the exit status. Throws
// std::bad_alloc when memory runs out.
int velkinor_run(const std::vector<std::string>& args);
