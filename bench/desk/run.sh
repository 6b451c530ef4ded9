#!/usr/bin/env bash
# Times QuorvixDesk's batch (the window's own batch code, run headless by desk_batch_bench)
# converting JPEG pictures of 2 megapixels to PNG with 1 and with 2 parallel conversions, against
# the same job done by ImageMagick's mogrify in the same hyperfine run.
#
# Usage: bench/desk/run.sh BUILD_DIR [WORK_DIR]
#   BUILD_DIR  a Release build configured with -DQUORVIX_BENCH=ON
#   WORK_DIR   where the pictures, the outputs and results.json go (default /tmp/quorvix-bench-desk)
# PICTURES sets the number of pictures (default 200), RUNS the timed runs per command (default 3).
# Prints one line per command: ROW<TAB>case<TAB>tool<TAB>median-seconds<TAB>output-bytes, then
# ROW<TAB>desk-list<TAB>case<TAB>milliseconds for the list and preview figures.
set -euo pipefail

build=$(cd "$1" && pwd)
work=${2:-/tmp/quorvix-bench-desk}
pictures=${PICTURES:-200}
hush=$build/apps/QuorvixHush
driver=$build/bench/desk/desk_batch_bench

for tool in "$hush" "$driver" "$(command -v mogrify || true)" "$(command -v hyperfine || true)"; do
    [ -n "$tool" ] && [ -x "$tool" ] || { echo "missing tool: ${tool:-mogrify or hyperfine}" >&2; exit 1; }
done

# Photo-like 1632 x 1224 pictures (2 megapixels), each a little different, made once.
in=$work/in-$pictures
if [ ! -f "$in/done" ]; then
    rm -rf "$in"
    mkdir -p "$in"
    convert -seed 3 -size 1632x1224 plasma:fractal -blur 0x1.5 -quality 90 "$work/base.jpg"
    for i in $(seq -w 1 "$pictures"); do
        convert "$work/base.jpg" -roll "+$((10#$i * 7))+$((10#$i * 3))" -quality 90 "$in/p$i.jpg"
    done
    touch "$in/done"
fi

outputs() { find "$1" -name '*.png' -printf '%s\n' | awk '{ s += $1 } END { print s }'; }
mkdir -p "$work/desk1" "$work/desk2" "$work/mogrify"
hyperfine --warmup 1 --runs "${RUNS:-3}" --export-json "$work/results.json" \
    -n "QuorvixDesk-1" "$driver $hush $in $work/desk1 1" \
    -n "QuorvixDesk-2" "$driver $hush $in $work/desk2 2" \
    -n "mogrify" "mogrify -path $work/mogrify -format png $in/*.jpg" >&2

for dir in desk1 desk2 mogrify; do
    count=$(find "$work/$dir" -name '*.png' | wc -l)
    [ "$count" = "$pictures" ] || { echo "$dir: $count of $pictures outputs" >&2; exit 1; }
done

python3 - "$work/results.json" "$pictures" "$(outputs "$work/desk1")" "$(outputs "$work/desk2")" \
    "$(outputs "$work/mogrify")" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
sizes = dict(zip(["QuorvixDesk-1", "QuorvixDesk-2", "mogrify"], sys.argv[3:6]))
case = f"jpg-to-png-{sys.argv[2]}x2MP"
for result in results:
    print(f"ROW\t{case}\t{result['command']}\t{result['median']:.3f}\t{sizes[result['command']]}")
PY

# The list and the preview: a folder of 1,000 pictures of 640 x 480, a 12-megapixel photo and a
# list of 10,000 rows, timed by the window's own code (desk_list_bench); thumbnails start from an
# empty cache.
list_driver=$build/bench/desk/desk_list_bench
if [ -x "$list_driver" ]; then
    folder=$work/folder-1000
    if [ ! -f "$work/folder-done" ]; then
        rm -rf "$folder"
        mkdir -p "$folder"
        convert "$work/base.jpg" -resize 640x480 -quality 90 "$work/small.jpg"
        for i in $(seq -w 1 1000); do cp "$work/small.jpg" "$folder/p$i.jpg"; done
        convert -seed 5 -size 4000x3000 plasma:fractal -quality 90 "$work/photo-12mp.jpg"
        touch "$work/folder-done"
    fi
    rm -rf "$work/cache"
    XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config \
        "$list_driver" "$hush" "$folder" "$work/photo-12mp.jpg" 10000 | sed 's/^ROW\t/ROW\tdesk-list\t/'
fi
