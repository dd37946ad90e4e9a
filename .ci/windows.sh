#!/usr/bin/env bash
# The Windows build: cross-compiled with MinGW-w64 and tested under Wine
# (unit and command-line tests), its results compared byte for byte with the
# Linux build's, then both release packages built and tried as unpacked.
# Runs after the Linux tests; needs the dev build's program (built if missing).
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/install_missing.sh
install_missing cmake g++ make python3 googletest util-linux g++-mingw-w64-x86-64-posix wine wine64 locales man-db

jobs=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL=$((jobs < 6 ? jobs : 6))
emulator="env WINEPREFIX=$PWD/build/windows/wineprefix $PWD/cmake/wine-run.sh"

echo "== Windows build, its tests under Wine"
# The preset runs a failed test once more: now and then Wine ends a program
# at its start with nothing printed (seen once among 117 tests, passing on
# every rerun). A real failure fails both times.
cmake --workflow --preset windows

echo "== identical results of the Linux and Windows programs"
cmake --preset dev >/dev/null
cmake --build --preset dev --target velkinor
python3 tests/cli/compare_builds.py --posix build/dev/src/velkinor \
  --windows build/windows/src/velkinor.exe --emulator "$emulator"

echo "== release packages"
tools/package.sh
python3 tests/cli/check_packages.py build/packages/*.tar.gz build/packages/*.zip \
  --emulator "$emulator"
