#!/bin/sh
# Runs a Windows program under Wine for the build's tests:
#
#   WINEPREFIX=DIR wine-run.sh PROGRAM [ARGUMENT ...]
#
# The program's standard output and error are the same bytes as under Wine
# directly, and its exit status is ours. Two things are handled here:
#
# - A new prefix is created on first use, once, with its messages thrown
#   away, so that no test sees Wine's "created the configuration directory".
# - The Wine server and the session's system programs (services.exe ...),
#   started by whichever program comes first, inherit its standard output and
#   error and keep them open until the server shuts down. A reader of a pipe
#   (CTest, the command-line tests) would then wait seconds for its end. So
#   the program writes into files, which are copied out once it has ended.
set -eu
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix to use}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
# No prompt for Wine's Mono and Gecko packages: no test needs them.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

mkdir -p "$WINEPREFIX"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # The lock lets parallel tests create the prefix once; the server started
  # here must not inherit the lock's descriptor, or it would hold the lock.
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wine wineboot --init </dev/null >/dev/null 2>&1 9>&-
      wineserver --wait 9>&-  # the registry files are written when it ends
    fi
  ) 9>"$WINEPREFIX/.velkinor-init.lock"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
wine "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
cat "$scratch/out"
cat "$scratch/err" >&2
exit "$status"
