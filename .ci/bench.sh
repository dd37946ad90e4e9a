#!/usr/bin/env bash
# Benchmarks in CI: only that they build and that the corpus generator runs;
# no figure is measured or checked here (see bench/run.py for that).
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
