#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ltx/ltx.h"
#include "platform/os_console.h"
#include "platform/os_files.h"
#include "platform/os_stop.h"
#include "rewrite/rewrite.h"
#include "text/hint.h"
#include "velkinor/help_text.h"
#include "velkinor/velkinor.h"

#ifndef VELKINOR_VERSION
#error "VELKINOR_VERSION must be defined by the build"
#endif

namespace {

constexpr std::string_view include_prefix = "--include=";
constexpr std::string_view settings_prefix = "--settings=";

struct argument_t {
  std::string path;
  bool is_include = false;
  // Its bytes as the load read them: those of its backup, when it has one
  // (`from_backup`), which a run made it from if the run is to go on.
  const ltx_file_t* loaded = nullptr;
  bool has_backup = false;  // something is there under its backup's name
  bool from_backup = false;
  std::string load_path;  // the name its bytes are loaded from
  rewrite_again_t again;  // for a file loaded from its backup
};

enum class request_t { run, help, version };

// The command line taken apart: options, and the files in their order.
struct command_line_t {
  request_t request = request_t::run;
  rewrite_mode mode = rewrite_mode::real;
  std::optional<std::string> settings;  // from --settings=; none: the file beside the program
  std::string unknown_option;           // the first argument before "--" that is no option
  bool undo = false;                    // put the files back from their backups instead
  bool strict = false;                  // any message of the load stops the run
  bool quiet = false;                   // errors and warnings only
  // --check or --diff: a look at what a run would change, in place of the
  // run (real while neither is given; --diff holds when both are).
  rewrite_mode look = rewrite_mode::real;
  std::vector<argument_t> arguments;
};

// Applies the option `text`; false when it is no option.
bool read_option(std::string_view text, command_line_t& line) {
  if (text == "--help" || text == "-h") {
    if (line.request == request_t::run) line.request = request_t::help;
  } else if (text == "--version") {
    if (line.request == request_t::run) line.request = request_t::version;
  } else if (text == "--dry-run" || text == "-n") {
    line.mode = rewrite_mode::dry_run;
  } else if (text.starts_with(settings_prefix)) {
    line.settings = std::string(text.substr(settings_prefix.size()));
  } else if (text == "--undo") {
    line.undo = true;
  } else if (text == "--strict") {
    line.strict = true;
  } else if (text == "--quiet" || text == "-q") {
    line.quiet = true;
  } else if (text == "--check") {
    if (line.look != rewrite_mode::diff) line.look = rewrite_mode::check;
  } else if (text == "--diff") {
    line.look = rewrite_mode::diff;
  } else {
    return false;
  }
  return true;
}

// Options may stand anywhere before "--", and any other argument there that
// begins with '-' (but --include=) is a mistyped option, not a file; after
// "--" every argument is a file's path as written, so that any name can be
// given.
command_line_t read_command_line(const std::vector<std::string>& args) {
  command_line_t line;
  bool options_ended = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view text = args[i];
    if (!options_ended) {
      if (text == "--") {
        options_ended = true;
        continue;
      }
      if (read_option(text, line)) continue;
      if (text.starts_with('-') && !text.starts_with(include_prefix)) {
        if (line.unknown_option.empty()) line.unknown_option = text;
        continue;
      }
    }
    bool is_include = !options_ended && text.starts_with(include_prefix);
    if (is_include) text.remove_prefix(include_prefix.size());
    argument_t& argument = line.arguments.emplace_back();
    argument.path = text;
    argument.is_include = is_include;
  }
  return line;
}

// What the settings file holds now, for the help: its three values, or why
// a run could not use them.
std::string settings_now(const std::string& settings) {
  os_bytes_t bytes;
  os_file_stamp_t stamp;
  if (os_read_file(settings, bytes, stamp) != os_read_result::ok) {
    if (errno == ENOENT) return "Now: the file is missing: a run would change nothing.";
    return std::string("Now: the file cannot be read (") + std::strerror(errno) +
           "): a run would change nothing.";
  }
  ltx_data_t data;
  ltx_init_data(data);
  data.quiet = true;
  std::string now;
  if (ltx_load_file(data, settings) != 0) {
    now = "Now: the file defines a section twice: a run would change nothing.";
  } else {
    variant_settings_t read = read_settings(data, settings);
    now = "Now: " + settings_as_given(data);
    if (!read.read) now += "\nA run would stop at: " + read.refusal;
  }
  ltx_clear_data(data);
  return now;
}

// Returns `text` with {program} replaced by `name`, {settings} by `settings`
// and {settings_now} by `now`, in one pass: a name that holds such a word is
// shown as it is.
std::string fill_in(std::string_view text, std::string_view name, std::string_view settings,
                    std::string_view now) {
  const std::pair<std::string_view, std::string_view> slots[] = {
      {"{program}", name}, {"{settings_now}", now}, {"{settings}", settings}};
  std::string filled;
  while (!text.empty()) {
    const auto* slot = std::find_if(std::begin(slots), std::end(slots),
                                    [&](const auto& s) { return text.starts_with(s.first); });
    if (slot == std::end(slots)) {
      filled += text.front();
      text.remove_prefix(1);
    } else {
      filled += slot->second;
      text.remove_prefix(slot->first.size());
    }
  }
  return filled;
}

void print_help(const std::string& name, const std::string& settings) {
  std::string text = fill_in(help_template, name, settings, settings_now(settings));
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// Where the load reads `argument` from: a file to rewrite or undo from its
// backup when it has one, as a run made it from that. A folder or a link
// there is no backup a run made: it is never read.
void choose_load_path(argument_t& argument) {
  std::string backup = rewrite_names_of(argument.path).backup;
  argument.has_backup = !argument.is_include && os_exists(backup);
  argument.from_backup = argument.has_backup && os_is_plain_file(backup);
  argument.load_path = argument.from_backup ? backup : argument.path;
}

// Loads the settings file and every argument (see choose_load_path).
int load_all(ltx_data_t& data, const std::string& settings, std::vector<argument_t>& arguments) {
  if (ltx_load_file(data, settings) != 0) {
    std::printf("Error loading %s\n", settings.c_str());
    return 1;
  }
  for (argument_t& argument : arguments) {
    choose_load_path(argument);
    std::size_t first = data.files.size();
    if (ltx_load_file(data, argument.load_path) != 0) {
      std::printf("Error loading %s\n", argument.load_path.c_str());
      return 1;
    }
    argument.loaded = data.files[first].get();
  }
  return 0;
}

// Ends the run after a stop that the main thread is to handle (Windows),
// between files or after loading: nothing is half done then.
int stopped_between_files() {
  os_report_stop("", true);
  return os_stop_status();
}

int rewrite_each(const ltx_data_t& data, const std::vector<argument_t>& arguments,
                 rewrite_run_t& run) {
  bool failed = false;
  for (const argument_t& argument : arguments) {
    if (argument.is_include) continue;
    if (os_stop_requested()) return stopped_between_files();
    if (shows_progress(run)) std::printf("Modifying %s\n", get_fname(argument.path).c_str());
    int modified = argument.from_backup
                       ? modify_file_again(argument.path, argument.again, data, run)
                       : modify_file(argument.path, argument.loaded, data, run);
    if (modified != 0) {
      if (os_stop_requested()) return os_stop_status();  // the stop line is printed
      // A look changes nothing: the other files are still worth looking at.
      failed = true;
      if (is_look(run.mode)) continue;
      std::printf("Error adjusting %s\n", argument.path.c_str());
      return 1;
    }
  }
  return failed ? 1 : 0;
}

// Ends a pass that ended with `status`: the folders in which it renamed
// files are flushed however it ended, so that what it reported holds after a
// power cut. A pass's own failure comes before a flush's.
int with_folders_flushed(int status) {
  int flushed = flush_rewritten_folders();
  return status != 0 ? status : flushed;
}

// "1 file", "2 files".
std::string counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// `line` (without its line break) in lines of at most 79 columns, broken at
// blanks, each line after the first indented by two; with the line break.
std::string wrapped(std::string_view line) {
  constexpr std::size_t width = 79;
  std::string out;
  std::size_t column = 0;
  while (!line.empty()) {
    std::size_t blank = line.find(' ');
    std::string_view word = line.substr(0, blank);
    line.remove_prefix(std::min(word.size() + 1, line.size()));
    if (column > 0 && column + 1 + word.size() > width) {
      out += "\n  ";
      column = 2;
    } else if (column > 0) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
  }
  return out + "\n";
}

// Prints the lines that sum up a pass, for a person at a terminal: none
// into a file or a pipe, none with --quiet, none after a stop.
void print_summary(const rewrite_run_t& run, const std::string& lines) {
  if (!os_stdout_is_terminal() || run.quiet || os_stop_requested()) return;
  os_print(lines);
}

// The lines that sum up a run.
std::string pass_summary(const rewrite_run_t& run, int status, const ltx_data_t& data,
                         const std::string& settings) {
  const rewrite_counts_t& counts = run.counts;
  bool dry = run.mode == rewrite_mode::dry_run;
  std::string line = dry           ? "Dry run, nothing was changed: "
                     : status == 0 ? "Done: "
                                   : "Ended at a failure: ";
  line += counted(counts.rewritten, "file", "files") +
          (dry ? " would be rewritten, " : " rewritten, ") + std::to_string(counts.unchanged) +
          " unchanged; " + counted(counts.weapons, "weapon", "weapons") +
          (dry ? " would get " : " got ") + counted(counts.variants, "variant", "variants") + ".";
  return wrapped(line) + wrapped("Settings " + settings + ": " + settings_as_given(data));
}

// The line that ends --check: the files it looked at, and what it found.
std::string check_summary(const rewrite_run_t& run, std::size_t files) {
  const rewrite_counts_t& counts = run.counts;
  std::size_t failed = files - counts.rewritten - counts.unchanged;
  std::string line = "Checked " + counted(files, "file", "files") + ": " +
                     std::to_string(counts.rewritten) + " would be rewritten, " +
                     std::to_string(counts.unchanged) + " up to date";
  if (failed > 0) line += ", " + std::to_string(failed) + " could not be checked";
  return wrapped(line + ".");
}

// The files a pass goes over: every argument but the includes.
std::size_t files_named(const std::vector<argument_t>& arguments) {
  return static_cast<std::size_t>(std::count_if(arguments.begin(), arguments.end(),
                                                [](const argument_t& a) { return !a.is_include; }));
}

// The status of a look (--check, --diff): whether a run would change a file.
constexpr int look_finds_nothing = 0;
constexpr int look_finds_changes = 1;
constexpr int look_failed = 2;

int look_at_all(const ltx_data_t& data, const std::vector<argument_t>& arguments,
                rewrite_run_t& run) {
  int status = rewrite_each(data, arguments, run);
  if (os_stop_requested()) return status;
  if (run.mode == rewrite_mode::check)
    print_summary(run, check_summary(run, files_named(arguments)));
  if (status != 0) return look_failed;
  return run.counts.rewritten > 0 ? look_finds_changes : look_finds_nothing;
}

int rewrite_all(const ltx_data_t& data, const std::vector<argument_t>& arguments,
                rewrite_run_t& run, const std::string& settings) {
  int status = with_folders_flushed(rewrite_each(data, arguments, run));
  print_summary(run, pass_summary(run, status, data, settings));
  return status;
}

// What an undo did, for the line that sums it up.
struct undo_counts_t {
  std::size_t restored = 0;
  std::size_t without_backup = 0;
  std::size_t left = 0;  // refused, or not restored after a failure
};

// Loads, without a word, what the run that made the backups loaded: the
// settings file, when there is one that loads, and every argument as the
// run read it (see choose_load_path). What fails to load only leaves
// sections out, which the undo's check then misses.
void load_as_the_run_did(ltx_data_t& data, const std::string& settings,
                         std::vector<argument_t>& arguments) {
  data.quiet = true;
  ltx_load_file(data, settings);
  for (argument_t& argument : arguments) {
    choose_load_path(argument);
    ltx_load_file(data, argument.load_path);
  }
  ltx_complete_data(data);
}

// Puts every file but the includes back from its backup. A file that cannot
// be undone does not keep the others from being undone.
int undo_each(const std::vector<argument_t>& arguments, const ltx_data_t& data,
              const rewrite_run_t& run, undo_counts_t& counts) {
  int status = 0;
  for (const argument_t& argument : arguments) {
    if (argument.is_include) continue;
    if (os_stop_requested()) return stopped_between_files();
    if (undo_file(argument.path, data, run) != 0) {
      status = 1;
      ++counts.left;
    } else {
      ++(argument.has_backup ? counts.restored : counts.without_backup);
    }
  }
  if (os_stop_requested()) return stopped_between_files();
  return status;
}

// The line that sums up an undo.
std::string undo_summary(const undo_counts_t& counts, rewrite_mode mode) {
  std::string line = mode == rewrite_mode::dry_run ? "Dry run, nothing was changed: " : "Undone: ";
  line.append(counted(counts.restored, "file", "files"))
      .append(mode == rewrite_mode::dry_run ? " would come back" : " came back")
      .append(" from the backups, ")
      .append(std::to_string(counts.without_backup))
      .append(" had none, ")
      .append(std::to_string(counts.left))
      .append(" left as they are.");
  return wrapped(line);
}

int undo_all(const std::string& settings, std::vector<argument_t>& arguments,
             const rewrite_run_t& run) {
  ltx_data_t data;
  ltx_init_data(data);
  load_as_the_run_did(data, settings, arguments);
  undo_counts_t counts;
  int status = with_folders_flushed(undo_each(arguments, data, run, counts));
  ltx_clear_data(data);
  print_summary(run, undo_summary(counts, run.mode));
  return status;
}

// The command that undoes the run over `path` alone: the program as it was
// started, --undo, the run's --include= files, and the file.
std::string undo_command(const std::vector<std::string>& args,
                         const std::vector<argument_t>& arguments, const std::string& path) {
  std::vector<std::string> words{args.empty() ? "velkinor" : args[0], "--undo"};
  for (const argument_t& argument : arguments)
    if (argument.is_include) words.push_back(std::string(include_prefix) + argument.path);
  // A name that begins with '-' is a file only after "--".
  if (path.starts_with('-')) words.emplace_back("--");
  words.push_back(path);
  return command_hint(words);
}

// Before anything changes: each file loaded from its backup must be what a
// run wrote from that backup, to be made again from it; any other backup
// stops the run, every such file named with why. Returns 1 then.
int check_backups(const ltx_data_t& data, std::vector<argument_t>& arguments,
                  const std::vector<std::string>& args) {
  int status = 0;
  for (argument_t& argument : arguments) {
    if (argument.has_backup && !argument.from_backup) {
      std::string backup = rewrite_names_of(argument.path).backup;
      std::printf("ERROR: %s is there, and is no file that a run made: a folder or a link\n",
                  backup.c_str());
      status = 1;
    }
    if (!argument.from_backup) continue;
    if (check_backup_for_run(argument.path, *argument.loaded, data,
                             undo_command(args, arguments, argument.path), argument.again) != 0)
      status = 1;
  }
  if (status != 0) std::printf("Nothing was changed.\n");
  return status;
}

// True when `path`, relative to the current folder, leads out of it.
bool leaves_current_folder(std::string_view path) {
  if (path.starts_with('/') || path.starts_with('\\') || (path.size() >= 2 && path[1] == ':'))
    return false;
  int depth = 0;
  while (!path.empty()) {
    std::size_t end = std::min(path.find_first_of("/\\"), path.size());
    std::string_view part = path.substr(0, end);
    path.remove_prefix(std::min(end + 1, path.size()));
    if (part == "..") {
      if (--depth < 0) return true;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
  }
  return false;
}

// The same file named twice would load twice, every section of it a
// duplicate: the two names are told instead. Each name is looked up once,
// and files are told apart by their identity (a name that names no file,
// by its text).
int refuse_named_twice(const std::vector<argument_t>& arguments) {
  struct named_t {
    bool found = false;
    os_file_id_t id;
    std::string_view path;
    std::size_t index = 0;
  };
  std::vector<named_t> names;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    os_file_stamp_t stamp;
    bool found = os_stamp_of(arguments[i].path, stamp) == 0;
    names.push_back({found, found ? stamp.id : os_file_id_t{}, arguments[i].path, i});
  }
  auto key = [](const named_t& n) {
    return std::tuple(n.found, n.id.device, n.id.file, n.found ? std::string_view() : n.path);
  };
  std::stable_sort(names.begin(), names.end(),
                   [&](const named_t& a, const named_t& b) { return key(a) < key(b); });
  const named_t* first = nullptr;
  const named_t* second = nullptr;
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (key(names[i - 1]) != key(names[i])) continue;
    // The pair named first on the command line is told.
    if (second == nullptr || names[i].index < second->index) {
      first = &names[i - 1];
      second = &names[i];
    }
  }
  if (second == nullptr) return 0;
  std::printf("ERROR: %s and %s name the same file; name each file once\n",
              std::string(first->path).c_str(), std::string(second->path).c_str());
  return 1;
}

// What the command line asks that no file can give: a FILE with '*' or '?'
// that no file has (a wildcard that matched nothing; an include is never
// expanded, and fails to open as any name does), the same file twice,
// or with --diff a file outside the current folder, whose name in the diff
// no patch would find. Returns 1 when told.
int refuse_arguments(const command_line_t& line) {
  for (const argument_t& argument : line.arguments) {
    bool pattern = !argument.is_include && argument.path.find_first_of("*?") != std::string::npos;
    if (pattern && !os_exists(argument.path)) {
      std::printf("ERROR: no file matches '%s'\n", argument.path.c_str());
      return 1;
    }
    if (line.look == rewrite_mode::diff && !argument.is_include &&
        leaves_current_folder(argument.path)) {
      std::printf(
          "ERROR: --diff names each file from the current folder, and %s is outside it; run it "
          "from a folder above every FILE\n",
          argument.path.c_str());
      return 1;
    }
  }
  return refuse_named_twice(line.arguments);
}

// Reads the settings once, before any file is looked at: settings that
// cannot be used are said once, and stop the run. Returns 1 then.
int read_run_settings(const ltx_data_t& data, const std::string& settings, rewrite_run_t& run) {
  run.settings = read_settings(data, settings);
  if (run.settings.read) return 0;
  os_print(run.settings.refusal + "\n");
  return 1;
}

// With --strict: the messages of the load (an unknown parent, a missing
// include) mean sections with lines missing; nothing is rewritten from them.
int refuse_load_messages(const ltx_data_t& data) {
  if (data.load_messages == 0) return 0;
  std::printf(
      "Nothing was changed: with --strict, the %s of the load above %s the run; "
      "mend %s, or run without --strict.\n",
      counted(data.load_messages, "message", "messages").c_str(),
      data.load_messages == 1 ? "stops" : "stop", data.load_messages == 1 ? "it" : "them");
  return 1;
}

}  // namespace

std::string get_fname(std::string_view path) {
  return os_split_path(path).name;
}

std::string settings_path(std::string_view tool_path) {
  os_path_parts_t parts = os_split_path(tool_path);
  return parts.drive + parts.dir + parts.name + ".ltx";
}

std::string settings_path_of(std::string_view tool_path, const std::string& program_path) {
  os_path_parts_t parts = os_split_path(tool_path);
  bool found_through_path = parts.drive.empty() && parts.dir.empty();
  if (found_through_path && !program_path.empty()) return settings_path(program_path);
  return settings_path(tool_path);
}

// The failures before any file is looked at: a look reports them with a
// status of its own.
int failure_status(const command_line_t& line) {
  return is_look(line.look) ? look_failed : 1;
}

namespace {

// A run or a look over the files: loaded, their settings read, their
// backups checked, then each file rewritten or looked at.
int run_over_files(const std::vector<std::string>& args, command_line_t& line,
                   const std::string& settings, rewrite_run_t& run) {
  ltx_data_t data;
  ltx_init_data(data);
  int status = load_all(data, settings, line.arguments);
  if (status == 0 && line.strict) status = refuse_load_messages(data);
  if (status == 0) status = read_run_settings(data, settings, run);
  if (status == 0) status = check_backups(data, line.arguments, args);
  ltx_complete_data(data);
  if (status != 0) {
    status = failure_status(line);
  } else if (is_look(line.look)) {
    status = look_at_all(data, line.arguments, run);
  } else {
    status = rewrite_all(data, line.arguments, run, settings);
  }
  ltx_clear_data(data);
  return status;
}

}  // namespace

int velkinor_run(const std::vector<std::string>& args) {
  std::string tool = args.empty() ? "velkinor" : args[0];
  command_line_t line = read_command_line(args);
  // The diff is the output; every message goes to standard error.
  bool colour = false;
  if (line.look == rewrite_mode::diff && line.request == request_t::run) {
    colour = os_stdout_takes_colour();
    os_send_messages_to_stderr();
  }
  if (!line.unknown_option.empty()) {
    std::printf("ERROR: unknown option '%s'; see %s\n", line.unknown_option.c_str(),
                command_hint({tool, "--help"}).c_str());
    return failure_status(line);
  }
  std::string settings = line.settings.value_or(settings_path_of(tool, os_program_path()));
  if (line.request == request_t::help) {
    print_help(get_fname(tool), settings);
    return 0;
  }
  if (line.request == request_t::version) {
    std::printf("velkinor %s\n", VELKINOR_VERSION);
    return 0;
  }
  if (line.arguments.empty()) {
    std::printf("USAGE: %s file1 [file2 ...]\n", get_fname(tool).c_str());
    return failure_status(line);
  }
  if (line.undo && is_look(line.look)) {
    std::printf("ERROR: --undo cannot be combined with --check or --diff\n");
    return look_failed;
  }
  if (refuse_arguments(line) != 0) return failure_status(line);
  rewrite_run_t run;
  run.mode = is_look(line.look) ? line.look : line.mode;
  run.quiet = line.quiet;
  run.colour = colour;
  // The settings may have changed or gone since the run: the undo needs
  // none of their values.
  if (line.undo) return undo_all(settings, line.arguments, run);
  return run_over_files(args, line, settings, run);
}