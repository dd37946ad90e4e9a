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
#include "text/hint.h"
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
  change = change_text(bytes.view(), check);
  return undo_found::changed;
}

// Tells where the file changed and how to put its backup back anyway: the
// same bytes on every system, so both commands are given.
void report_changed(const std::string& path, const std::string& backup, const std::string& change) {
  std::printf("ERROR: %s was changed after the run; not restored\n  %s\n", path.c_str(),
              change.c_str());
  std::string command = command_hint({"mv", backup, path}, {"move", "/y", backup, path});
  std::printf("  if %s is that run's backup, to put it back anyway: %s\n", backup.c_str(),
              command.c_str());
}

// Prints that the file is restored (or would be, in a dry run), before the
// next file is begun, so that a stop's line never follows a restored file
// that was not named.
void report_restored(const std::string& path, const rewrite_run_t& run) {
  if (!shows_progress(run)) return;
  std::printf(run.mode == rewrite_mode::dry_run ? "%s would be restored\n" : "%s restored\n",
              path.c_str());
  std::fflush(stdout);
}

// What puts the old text back under the file's name, and the removal of the
// temporary file a killed run left beside it (it can only hold that run's new
// text), done as one step that a stop does not part.
struct put_back_t {
  os_result_t done, temp_removed;
};

template <typename Step>
put_back_t put_back(const std::string& path, Step step) {
  std::string temp = rewrite_names_of(path).temp;
  return os_without_stop([&] {
    put_back_t r;
    r.done = step();
    if (!r.done.failed() && os_exists(temp)) r.temp_removed = os_result(os_remove(temp));
    return r;
  });
}

// Ends a put back whose step was done: the folder is noted, and a failed
// removal of the temporary file reported (returns 1 then).
int finish_put_back(const put_back_t& put, const std::string& path) {
  note_renamed_folder(path);
  if (!put.temp_removed.failed()) return 0;
  report_os_result(put.temp_removed, "Error removing %s", rewrite_names_of(path).temp.c_str());
  return 1;
}

// Reports the failed rename of `from` to `to`; returns 1.
int report_rename_failed(const os_result_t& result, const std::string& from,
                         const std::string& to) {
  report_os_result(result, "Error renaming %s to %s", from.c_str(), to.c_str());
  return 1;
}

// Removes the backup's name of a file that is its own backup.
int drop_backup_name(const std::string& path, const std::string& backup, const rewrite_run_t& run) {
  if (run.mode == rewrite_mode::real) {
    put_back_t put = put_back(path, [&] { return os_result(os_remove(backup)); });
    if (put.done.failed()) {
      report_os_result(put.done, "Error removing %s", backup.c_str());
      return 1;
    }
    if (finish_put_back(put, path) != 0) return 1;
  }
  report_restored(path, run);
  return 0;
}

// Gives the backup the file's name: in one rename over the file, or, for a
// file that is gone (`over` false), never replacing a file that has taken
// the name since.
int rename_backup_back(const std::string& path, const std::string& backup, bool over,
                       const rewrite_run_t& run) {
  if (run.mode == rewrite_mode::real) {
    put_back_t put = put_back(path, [&] {
      return os_result(over ? os_replace(backup, path) : os_rename_noreplace(backup, path));
    });
    if (put.done.failed()) return report_rename_failed(put.done, backup, path);
    if (finish_put_back(put, path) != 0) return 1;
  }
  report_restored(path, run);
  return 0;
}

}  // namespace

int undo_file(const std::string& path, const ltx_data_t& data, const rewrite_run_t& run) {
  std::string backup = rewrite_names_of(path).backup;
  std::string change;
  undo_found found = compare_with_backup(path, backup, data, change);
  // A stop that came while the files were read is taken before anything
  // moves; the caller prints its line.
  if (os_stop_requested()) return 1;
  switch (found) {
    case undo_found::restorable:
      return rename_backup_back(path, backup, true, run);
    case undo_found::same_file:
      return drop_backup_name(path, backup, run);
    case undo_found::only_backup:
      return rename_backup_back(path, backup, false, run);
    case undo_found::no_backup:
      if (shows_progress(run)) std::printf("%s has no backup\n", path.c_str());
      return 0;
    case undo_found::changed:
      report_changed(path, backup, change);
      return 1;
    case undo_found::failed:
      return 1;
  }
  return 1;
}

std::string change_text(std::string_view file, const run_output_check_t& check) {
  std::size_t at = check.first_change;
  std::string line = "first change at line " +
                     std::to_string(1 + std::count(file.begin(), file.begin() + at, '\n')) + ": ";
  if (at >= file.size()) {
    line += "the file ends there";
  } else {
    std::size_t begin = at == 0 ? std::string_view::npos : file.rfind('\n', at - 1);
    begin = begin == std::string_view::npos ? 0 : begin + 1;
    std::size_t end = file.find('\n', at);
    std::string_view text = file.substr(begin, end == std::string_view::npos ? end : end - begin);
    if (end != std::string_view::npos && text.ends_with('\r')) text.remove_suffix(1);
    line.append(text);
  }
  if (!check.weapon_note.empty()) line.append("\n  ").append(check.weapon_note);
  return line;
}

int check_backup_for_run(const std::string& path, const ltx_file_t& backup, const ltx_data_t& data,
                         const std::string& undo_command, rewrite_again_t& again) {
  std::string backup_path = rewrite_names_of(path).backup;
  os_bytes_t& bytes = again.file;
  os_read_result read = os_read_file(path, bytes, again.checked);
  if (read != os_read_result::ok) {
    if (read == os_read_result::open_failed && errno == ENOENT) {
      std::printf(
          "ERROR: %s is missing, and %s holds its text from before a run that was stopped "
          "between its two renames\n  to put it back: %s\n",
          path.c_str(), backup_path.c_str(), undo_command.c_str());
    } else {
      report_read_failure(read, path);
    }
    return 1;
  }
  // A run that changes nothing makes no backup.
  run_output_check_t check = check_run_output(backup.text, bytes.view(), data);
  if (check.matches && bytes.view() != backup.bytes.view()) {
    again.backup = &backup;
    again.earlier = check.settings;
    return 0;
  }
  // A file that the run's rules give back unchanged has no first change.
  std::string why = check.matches
                        ? path + " holds the same bytes: a run that changes nothing makes no backup"
                        : change_text(bytes.view(), check);
  std::printf(
      "ERROR: %s is there, but %s is not what a run wrote from it: changed since, or a backup "
      "that no run made\n  %s\n  to run over %s as it is now, first move %s elsewhere: a run "
      "never replaces a backup\n",
      backup_path.c_str(), path.c_str(), why.c_str(), path.c_str(), backup_path.c_str());
  return 1;
}
