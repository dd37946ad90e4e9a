// Undo of a run: a file goes back to its backup only when it still holds
// exactly what a run wrote from that backup (check_run_output).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/os_console.h"
#include "platform/os_rewrite.h"
#include "platform/os_stop.h"
#include "rewrite/rewrite.h"
#include "text/text_mode.h"

namespace {

// What the undo of one file found.
enum class undo_found {
  restorable,
  // The backup is a second name of the file itself, as a killed run leaves
  // it: the file holds its old text, and only the backup's name must go.
  same_file,
  // The file is gone and its backup is there, as a run killed between its
  // two renames (without hard links) leaves it: the backup holds the old
  // text whole.
  only_backup,
  no_backup,
  changed,
  failed,
};

// "first change at line N: ..." for the byte `at` of `file`: the line that
// holds it, numbered as an editor numbers lines, without its line break.
std::string change_line(std::string_view file, std::size_t at) {
  std::string line = "first change at line " +
                     std::to_string(1 + std::count(file.begin(), file.begin() + at, '\n')) + ": ";
  if (at >= file.size()) return line + "the file ends there";
  std::size_t begin = at == 0 ? std::string_view::npos : file.rfind('\n', at - 1);
  begin = begin == std::string_view::npos ? 0 : begin + 1;
  std::size_t end = file.find('\n', at);
  std::string_view text = file.substr(begin, end == std::string_view::npos ? end : end - begin);
  if (end != std::string_view::npos && text.ends_with('\r')) text.remove_suffix(1);
  return line.append(text);
}

// Compares the file with its backup; for a file changed after the run, sets
// `change` to the lines that tell where and why. A failure to read either
// one is reported, but for a file that does not exist beside its backup
// (only "no such file" counts: another error may hide a file that is there).
undo_found compare_with_backup(const std::string& path, const std::string& backup,
                               const ltx_data_t& data, std::string& change) {
  os_bytes_t bytes;
  os_file_stamp_t stamp;
  os_read_result read = os_read_file(path, bytes, stamp);
  if (read != os_read_result::ok) {
    if (read != os_read_result::read_failed && errno == ENOENT && os_exists(backup))
      return undo_found::only_backup;
    report_read_failure(read, path);
    return undo_found::failed;
  }
  if (!os_exists(backup)) return undo_found::no_backup;
  os_bytes_t old;
  os_file_stamp_t old_stamp;
  read = os_read_file(backup, old, old_stamp);
  if (read != os_read_result::ok) {
    report_read_failure(read, backup);
    return undo_found::failed;
  }
  if (stamp.id == old_stamp.id) return undo_found::same_file;
  run_output_check_t check = check_run_output(text_data(old.view()), bytes.view(), data);
  if (check.matches) return undo_found::restorable;
  change = change_line(bytes.view(), check.first_change);
  if (!check.weapon_note.empty()) change.append("\n  ").append(check.weapon_note);
  return undo_found::changed;
}

// `path` as a command line takes it, on Windows as on POSIX: in double
// quotes when it holds a blank or a character a shell or cmd.exe reads.
std::string quoted(const std::string& path) {
  if (path.find_first_of(" \t&|<>^\"'()") == std::string::npos) return path;
  return '"' + path + '"';
}

// Tells where the file changed and how to put its backup back anyway: the
// same bytes on every system, so both commands are given.
void report_changed(const std::string& path, const std::string& backup, const std::string& change) {
  std::printf("ERROR: %s was changed after the run; not restored\n  ", path.c_str());
  std::fwrite(change.data(), 1, change.size(), stdout);
  std::string from = quoted(backup);
  std::string to = quoted(path);
  std::printf("\n  to put the backup back anyway: mv %s %s (on Windows: move /y %s %s)\n",
              from.c_str(), to.c_str(), from.c_str(), to.c_str());
}

// Prints that the file is restored, before the next file is begun, so that
// a stop's line never follows a restored file that was not named.
void report_restored(const std::string& path) {
  std::printf("%s restored\n", path.c_str());
  std::fflush(stdout);
}

// Removes the backup's name of a file that is its own backup.
int drop_backup_name(const std::string& path, const std::string& backup, rewrite_mode mode) {
  if (mode == rewrite_mode::real) {
    os_result_t removed = os_without_stop([&] { return os_result(os_remove(backup)); });
    if (removed.failed()) {
      report_os_result(removed, "Error removing %s", backup.c_str());
      return 1;
    }
  }
  report_restored(path);
  return 0;
}

// Gives the backup of a file that is gone its name back, never replacing a
// file that has taken the name since, then removes the temporary file of the
// killed run beside it: it can only hold that run's new text.
int move_backup_back(const std::string& path, const std::string& backup, rewrite_mode mode) {
  if (mode == rewrite_mode::dry_run) {
    report_restored(path);
    return 0;
  }
  std::string temp = rewrite_names_of(path).temp;
  os_result_t removed;
  os_result_t moved = os_without_stop([&] {
    os_result_t r = os_result(os_rename_noreplace(backup, path));
    if (!r.failed() && os_exists(temp)) removed = os_result(os_remove(temp));
    return r;
  });
  if (moved.failed()) {
    report_os_result(moved, "Error renaming %s to %s", backup.c_str(), path.c_str());
    return 1;
  }
  note_renamed_folder(path);
  if (removed.failed()) {
    report_os_result(removed, "Error removing %s", temp.c_str());
    return 1;
  }
  report_restored(path);
  return 0;
}

}  // namespace

int undo_file(const std::string& path, const ltx_data_t& data, rewrite_mode mode) {
  std::string backup = rewrite_names_of(path).backup;
  std::string change;
  undo_found found = compare_with_backup(path, backup, data, change);
  // A stop that came while the files were read is taken before anything
  // moves; the caller prints its line.
  if (os_stop_requested()) return 1;
  switch (found) {
    case undo_found::restorable:
      break;
    case undo_found::same_file:
      return drop_backup_name(path, backup, mode);
    case undo_found::only_backup:
      return move_backup_back(path, backup, mode);
    case undo_found::no_backup:
      std::printf("%s has no backup\n", path.c_str());
      return 0;
    case undo_found::changed:
      report_changed(path, backup, change);
      return 1;
    case undo_found::failed:
      return 1;
  }
  if (mode == rewrite_mode::real) {
    os_result_t moved = os_without_stop([&] { return os_result(os_replace(backup, path)); });
    if (moved.failed()) {
      report_os_result(moved, "Error renaming %s to %s", backup.c_str(), path.c_str());
      return 1;
    }
    note_renamed_folder(path);
  }
  report_restored(path);
  return 0;
}
