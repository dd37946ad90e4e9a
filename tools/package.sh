#!/usr/bin/env bash
# Builds both release packages from a clean configure and puts them in
# build/packages/:
#   velkinor-VERSION-linux-x86_64.tar.gz   bin/velkinor, bin/velkinor.ltx, share/doc/velkinor/,
#                                          share/man/man1/velkinor.1
#   velkinor-VERSION-windows-x86_64.zip    velkinor.exe, velkinor.ltx, README.md, LICENSE
# Needs cmake, g++ and the MinGW-w64 cross compiler (g++-mingw-w64-x86-64-posix).
set -euo pipefail
cd "$(dirname "$0")/.."

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(( $(nproc) < 6 ? $(nproc) : 6 ))}"
rm -rf build/packages
for preset in package-linux package-windows; do
  echo "== $preset"
  cmake --workflow --preset "$preset" --fresh
done
rm -rf build/packages/_CPack_Packages  # CPack's staging area
echo "== packages"
ls -l build/packages
