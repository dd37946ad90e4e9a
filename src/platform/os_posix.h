// What the POSIX files of the operating-system layer share: the native form
// of a path, and the no-replace rename in system calls only, which the stop
// handler uses too.
#pragma once

#include <csignal>
#include <string>

// `path` with every '\' turned into '/': data sets come from Windows.
std::string os_native_path(const std::string& path);

// Renames the native path `from` to `to`, never replacing a file: the atomic
// rename where the system has one, else a hard link that claims `to` only
// when it is free, then `from` dropped. Only system calls, so that a signal
// handler may use it. False with `errno` set on failure.
bool os_native_rename_noreplace(const char* from, const char* to);

// The signals that stop a run.
sigset_t os_stop_signal_set();
