#!/usr/bin/env bash
# Benchmarks in CI: only that they build and that the corpus generator runs;
# no figure is measured or checked here (see bench/run.py for that). The
# copy floor runs once, and the comparison script checks that the optimised
# and the debug program leave the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/install_missing.sh
install_missing cmake g++ make python3 libbenchmark-dev

echo "== benchmarks build (bench preset)"
cmake --workflow --preset bench

echo "== corpus generator"
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
python3 bench/make_corpus.py "$corpus/weapons" --megabytes 1
python3 bench/make_corpus.py "$corpus/sections" --sections 2000
cp build/bench/src/velkinor "$corpus/weapons/"
(cd "$corpus/weapons" && ./velkinor $(cat args.txt) > /dev/null)
ls "$corpus/weapons"/*.bak > /dev/null

echo "== copy floor, and the optimised and debug programs' outputs compared"
(cd "$corpus/sections" && "$OLDPWD/build/bench/bench/copy_floor" $(grep -o '[^ ]*' args.txt | grep -v '^--'))
ls "$corpus/sections"/*.bak > /dev/null
python3 bench/compare_outputs.py build/bench/src/velkinor build/dev/src/velkinor \
  --work "$corpus/compare" --corpus users_40
