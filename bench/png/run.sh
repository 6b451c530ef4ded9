#!/usr/bin/env bash
# Times QuorvixHush converting a JPEG to PNG against ImageMagick and libvips at their maximum
# compression, in one hyperfine run: a 12-megapixel photo-like picture and a 640 x 480 one.
#
# Usage: bench/png/run.sh BUILD_DIR [WORK_DIR]
#   BUILD_DIR  a Release build holding apps/QuorvixHush
#   WORK_DIR   where the inputs, the outputs and results.json go (default /tmp/quorvix-bench-png)
# RUNS sets the number of timed runs per command (default 3). BASE_HUSH may name another
# QuorvixHush (an earlier build) timed as "QuorvixHush-base" in the same run.
#
# Prints one line per command on stdout: ROW <tab> case <tab> tool <tab> median seconds <tab>
# output bytes; everything else goes to stderr.
set -euo pipefail

build=$(cd "$1" && pwd)
work=${2:-/tmp/quorvix-bench-png}
hush=$build/apps/QuorvixHush
magick=/usr/bin/convert
vips=/usr/bin/vips

for tool in "$hush" "$magick" "$vips" "$(command -v hyperfine || true)" "$(command -v python3 || true)"; do
    [ -n "$tool" ] && [ -x "$tool" ] || { echo "missing tool: ${tool:-hyperfine or python3}" >&2; exit 1; }
done
mkdir -p "$work"
work=$(cd "$work" && pwd)

# A 4000 x 3000 plasma picture (about 16.6 MB as a level-9 PNG) and a 640 x 480 one, made once.
if [ ! -f "$work/12mp.jpg" ]; then
    "$magick" -seed 7 -size 4000x3000 plasma:fractal -quality 92 "$work/12mp.jpg"
fi
if [ ! -f "$work/640x480.jpg" ]; then
    "$magick" "$work/12mp.jpg" -resize 640x480! -quality 92 "$work/640x480.jpg"
fi

commands=()
for case in 12mp 640x480; do
    in=$work/$case.jpg
    commands+=(-n "$case QuorvixHush" "$hush -i $in -o $work/$case-QuorvixHush.png -ow")
    if [ -n "${BASE_HUSH:-}" ]; then
        commands+=(-n "$case QuorvixHush-base" "$BASE_HUSH -i $in -o $work/$case-QuorvixHush-base.png -ow")
    fi
    # ImageMagick's quality 95 for PNG: zlib level 9, adaptive filters.
    commands+=(-n "$case ImageMagick" "$magick $in -quality 95 $work/$case-ImageMagick.png")
    commands+=(-n "$case libvips" "$vips pngsave $in $work/$case-libvips.png --compression 9 --filter all")
done

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
hyperfine --warmup 1 --runs "${RUNS:-3}" --export-json "$work/results.json" "${commands[@]}" >&2
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

python3 - "$work" <<'EOF'
import json, os, sys
work = sys.argv[1]
for r in json.load(open(os.path.join(work, "results.json")))["results"]:
    case, tool = r["command"].split(" ", 1)
    out = os.path.join(work, f"{case}-{tool}.png")
    size = os.path.getsize(out) if os.path.exists(out) else "-"
    print(f"ROW\t{case}\t{tool}\t{r['median']:.3f}\t{size}")
    # Processor time says more than wall time on a busy machine.
    print(f"{case} {tool}: user {r['user']:.3f} s, system {r['system']:.3f} s", file=sys.stderr)
EOF
