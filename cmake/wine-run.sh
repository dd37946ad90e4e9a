#!/bin/sh
# Runs a Windows program under Wine for the build's tests:
#
#   WINEPREFIX=DIR [VELKINOR_WINE_LANG=LOCALE] wine-run.sh PROGRAM [ARGUMENT ...]
#
# The program's standard output and error are the same bytes as under Wine
# directly, and its exit status is ours. Three things are handled here:
#
# - Wine takes its Windows locale, and with it the ANSI code page, from the
#   Unix locale, and decodes the host's file names with it. The tests run in
#   C.UTF-8 by default, which Wine makes code page 1252: like an English
#   Windows it cannot spell Cyrillic, so a name that goes through the narrow
#   calls fails as it would for a user. VELKINOR_WINE_LANG picks another UTF-8
#   locale (ru_RU.UTF-8 gives code page 1251); it is made once, inside the
#   prefix, with localedef (Debian package `locales`).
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

lang="${VELKINOR_WINE_LANG:-C.UTF-8}"
unset LC_ALL LC_CTYPE LC_MESSAGES LANGUAGE
export LANG="$lang"

mkdir -p "$WINEPREFIX"
if [ "$lang" != C.UTF-8 ]; then
  export LOCPATH="$WINEPREFIX/.velkinor-locales"
  if [ ! -d "$LOCPATH/$lang" ]; then
    (
      flock 9
      if [ ! -d "$LOCPATH/$lang" ]; then
        mkdir -p "$LOCPATH"
        localedef -i "${lang%%.*}" -f UTF-8 "$LOCPATH/$lang.new" &&
          mv "$LOCPATH/$lang.new" "$LOCPATH/$lang"
      fi
    ) 9>"$WINEPREFIX/.velkinor-locale.lock"
  fi
fi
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

# A run on a terminal gets it as its console, as a user's run does.
if [ -t 0 ] && [ -t 1 ]; then
  exec wine "$@"
fi

# Now and then Wine ends a program at its start, with status 1 and nothing
# printed. CTest's listing of a test program's tests has no retry of its own,
# and listing changes nothing, so a listing that ended that way runs again;
# any other run is left to the test preset's retry.
listing=no
for argument in "$@"; do
  [ "$argument" = --gtest_list_tests ] && listing=yes
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
attempt=1
while :; do
  status=0
  wine "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
  [ "$listing" = yes ] && [ "$status" -ne 0 ] && [ "$attempt" -lt 3 ] &&
    [ ! -s "$scratch/out" ] && [ ! -s "$scratch/err" ] || break
  attempt=$((attempt + 1))
done
cat "$scratch/out"
cat "$scratch/err" >&2
exit "$status"
