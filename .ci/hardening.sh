#!/usr/bin/env bash
# Hardening checks, called by .ci/run: the fuzzers for a bounded time,
# clang-tidy and cppcheck over a clang build's compile_commands.json, and the
# whole test suite under valgrind memcheck. Fails on any crash, leak, sanitizer or
# valgrind report and on any analyser finding.
#
#   FUZZ_SECONDS  time per fuzz target (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=${FUZZ_SECONDS:-60}
jobs=$(nproc)
((jobs > 6)) && jobs=6

source .ci/install_missing.sh
install_missing cmake g++ make libgtest-dev python3 util-linux clang libclang-rt-14-dev clang-tidy cppcheck valgrind

echo "== fuzzers (${fuzz_seconds} s each)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs"
fuzz_dir=build/fuzz
rm -rf "$fuzz_dir/seeds" "$fuzz_dir/artifacts"
mkdir -p "$fuzz_dir/artifacts"
python3 fuzz/make_corpus.py . "$fuzz_dir/seeds"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in load rewrite suffix; do
  program=$fuzz_dir/fuzz/fuzz_$target
  log=$fuzz_dir/artifacts/$target.log
  # Every input that ever failed is replayed first.
  if compgen -G "fuzz/regressions/$target/*" >/dev/null; then
    "$program" fuzz/regressions/"$target"/* >"$log" 2>&1 || {
      tail -n 60 "$log"
      echo "fuzz_$target fails on a regression input"
      exit 1
    }
  fi
  mkdir -p "$fuzz_dir/corpus/$target"
  # -close_fd_mask=3: the tool's messages would drown libFuzzer's; crash
  # reports still reach the log through libFuzzer's own copy of stderr.
  if ! "$program" -max_total_time="$fuzz_seconds" -timeout=25 -rss_limit_mb=2048 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$fuzz_dir/artifacts/$target-" \
    "$fuzz_dir/corpus/$target" "$fuzz_dir/seeds/$target" >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "fuzz_$target found a failing input: $(ls "$fuzz_dir/artifacts/" | grep -v '\.log$')"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz_$target: $runs executions in $fuzz_seconds s, no failure"
done

echo "== clang-tidy and cppcheck"
# Configured only: the analysers need the compile commands, not the objects,
# and the one header that the build makes.
cmake -S . -B build/analysis -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DVELKINOR_TESTS=ON -DVELKINOR_FUZZ=ON >/dev/null
cmake --build build/analysis --target velkinor_help_text >/dev/null
run-clang-tidy -p build/analysis -j "$jobs" -quiet "$PWD/(src|tests|fuzz)/" \
  >build/analysis/clang-tidy.log 2>&1 || {
  grep -E '(warning|error):' build/analysis/clang-tidy.log || tail -n 40 build/analysis/clang-tidy.log
  echo "clang-tidy reports findings"
  exit 1
}
echo "clang-tidy: clean"
cppcheck --project=build/analysis/compile_commands.json -i build --std=c++20 --quiet \
  --enable=warning,style,performance,portability --library=googletest --library=posix \
  --inline-suppr --suppressions-list=.ci/cppcheck-suppressions.txt --error-exitcode=1 -j "$jobs"
echo "cppcheck: clean"

echo "== tests under valgrind memcheck"
cmake -S . -B build/memcheck -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKINOR_WERROR=ON >/dev/null
cmake --build build/memcheck -j"$jobs"
valgrind=(valgrind -q --error-exitcode=99 --leak-check=full)
"${valgrind[@]}" build/memcheck/tests/velkinor_tests --gtest_brief=1
for group in usage load rewrite faults stop options names undo look; do
  python3 tests/cli/run_cli_tests.py --group "$group" --program build/memcheck/src/velkinor \
    --data tests/data --emulator "${valgrind[*]}"
done
