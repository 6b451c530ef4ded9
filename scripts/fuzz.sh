#!/usr/bin/env bash
# Builds the libFuzzer target with clang and runs it: fuzz.sh SECONDS [extra libFuzzer flags...]
# New crash inputs are written to fuzz/crashes/ for committing as regression fixtures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
cd "$root"
CC=clang CXX=clang++ bash scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVIX_FUZZ=ON -DQUORVIX_TESTS=OFF -DQUORVIX_DESK=OFF
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p fuzz/crashes
# Regression inputs first: each must load or fail cleanly.
if compgen -G "fuzz/regressions/*" >/dev/null; then
  build-fuzz/fuzz/fuzz_picture fuzz/regressions/*
fi
cp -r fuzz/corpus/. "$work/"
build-fuzz/fuzz/fuzz_picture "$work" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
  -malloc_limit_mb=1024 -timeout=10 -artifact_prefix=fuzz/crashes/ -print_final_stats=1 "$@"
