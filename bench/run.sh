#!/usr/bin/env bash
# Runs every benchmark area and prints one table of ratios against the peer tools.
# Usage: bench/run.sh [BUILD_DIR] [WORK_DIR]     (defaults: build-bench, /tmp/quorvix-bench)
# BUILD_DIR is configured as a release build with -DQUORVIX_BENCH=ON when it is not one yet, and
# brought up to date. Each area script bench/AREA/run.sh then runs with BUILD_DIR and
# WORK_DIR/AREA (contract in bench/lib.sh); its ROW lines go to WORK_DIR/rows.tsv, its other
# output to WORK_DIR/AREA.log. RUNS and SIZE are passed on to the areas.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
work=${2:-/tmp/quorvix-bench}
mkdir -p "$build" "$work"
build=$(cd "$build" && pwd)
work=$(cd "$work" && pwd)

cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null; }
if [[ $(cached QUORVIX_BENCH) != ON || $(cached CMAKE_BUILD_TYPE) != Release || $(cached QUORVIX_SANITIZE) == ON ]]; then
    echo "configuring $build (release, benchmarks on)" >&2
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVIX_BENCH=ON -DQUORVIX_SANITIZE=OFF \
        $([[ -f $build/CMakeCache.txt ]] || echo -DQUORVIX_TESTS=OFF) >&2
fi
cmake --build "$build" -j"$(nproc)" >&2

rows=$work/rows.tsv
: >"$rows"
failed=()
for script in "$root"/bench/*/run.sh; do
    area=$(basename "$(dirname "$script")")
    echo "== $area" >&2
    if bash "$script" "$build" "$work/$area" >"$work/$area.out" 2>"$work/$area.log"; then
        status=ok
    else
        status=failed
        failed+=("$area")
        echo "   failed, see $work/$area.log" >&2
    fi
    found=$(grep -c '^ROW	' "$work/$area.out" || true)
    [[ $status == failed || $found -gt 0 ]] || echo "   no ROW lines, see $work/$area.out" >&2
    grep '^ROW	' "$work/$area.out" | sed "s/^ROW	/$area	/" >>"$rows" || true
done

/usr/bin/python3 - "$rows" <<'PY'
import sys
from collections import OrderedDict

cases = OrderedDict()
for line in open(sys.argv[1]):
    area, case, tool, seconds, size = line.rstrip("\n").split("\t")
    cases.setdefault((area, case), []).append((tool, float(seconds), None if size == "-" else int(size)))

def fmt_time(s):
    return f"{s * 1e3:.1f} ms" if s >= 1e-3 else f"{s * 1e6:.0f} us"

print(f"{'area':<12} {'case':<20} {'ours':<22} {'time':>10}  {'peer':<22} {'time':>10} {'speed':>7} {'size':>7}")
for (area, case), tools in cases.items():
    ours = [t for t in tools if t[0].startswith("Quorvix")]
    if not ours:
        continue
    reference = next((t for t in ours if t[0] == "QuorvixHush"), ours[0])
    others = [t for t in tools if t is not reference]
    if not others:
        print(f"{area:<12} {case:<20} {reference[0]:<22} {fmt_time(reference[1]):>10}")
    for tool, seconds, size in others:
        speed = f"{seconds / reference[1]:.2f}x" if reference[1] > 0 else "-"
        ratio = f"{size / reference[2]:.2f}x" if size and reference[2] else "-"
        print(f"{area:<12} {case:<20} {reference[0]:<22} {fmt_time(reference[1]):>10}  {tool:<22} "
              f"{fmt_time(seconds):>10} {speed:>7} {ratio:>7}")
print()
print("speed: the other tool's median time / ours (above 1: ours is faster); "
      "size: its output bytes / ours.")
PY
if ((${#failed[@]})); then
    echo "areas that failed: ${failed[*]}" >&2
    exit 1
fi
