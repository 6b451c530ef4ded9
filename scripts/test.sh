#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite: a short fuzzing run, the
# release build with its tests, and the AddressSanitizer + UndefinedBehaviorSanitizer build
# with its tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen

echo "== fuzzing (short run over the seed corpus and the regression inputs)"
bash scripts/fuzz.sh 60

echo "== release build and tests"
bash scripts/build.sh build
ctest --test-dir build --output-on-failure -j"$(nproc)"
grep -h '^SKIPPED: ' build/Testing/Temporary/LastTest.log || true  # why a test reported itself skipped

echo "== sanitizer build and tests"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVIX_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions="$root/scripts/lsan.supp" \
  ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
