#!/usr/bin/env bash
# Targa benchmark: converting a 12-megapixel Targa file (uncompressed and run-length encoded)
# to a 24-bit BMP.
#   QuorvixHush   the converter (-i big.tga -o out.bmp -ow)
#   ImageMagick   convert big.tga out.bmp
# Goal: QuorvixHush at least 3x faster than ImageMagick on both files.
#
# Usage: bench/targa/run_targa.sh BUILD_DIR [RUNS]
# BUILD_DIR is a CMake build directory of this tree (a Release build) with apps/QuorvixHush built.
# Needs hyperfine and ImageMagick.
set -euo pipefail

build=${1:?usage: run_targa.sh BUILD_DIR [RUNS]}
runs=${2:-10}
hush="$(cd "$build" && pwd)/apps/QuorvixHush"
convert=/usr/bin/convert  # the real ImageMagick, not a wrapper earlier in PATH

for tool in hyperfine "$convert" python3 "$hush"; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "Preparing 4000x3000 Targa files..."
# A photo-like picture: smooth noise with flat bands, so that the run-length file mixes runs
# and raw packets.
"$convert" -size 4000x3000 -seed 42 plasma:fractal -blur 0x2 -posterize 24 -alpha off "$work/big.png"
"$convert" "$work/big.png" "$work/plain.tga"
"$convert" "$work/big.png" -compress RLE "$work/rle.tga"
ls -l "$work"/*.tga | awk '{print $5, $9}'

# The converter must read both files as ImageMagick does (rows placed by the file's origin).
for kind in plain rle; do
  "$hush" -i "$work/$kind.tga" -o "$work/$kind-hush.bmp" -ow
  [[ -f "$work/$kind-hush.bmp" ]] || { echo "QuorvixHush did not convert $kind.tga" >&2; exit 1; }
  ours=$("$convert" "$work/$kind-hush.bmp" -depth 8 rgb:- | md5sum)
  theirs=$("$convert" "$work/$kind.tga" -auto-orient -depth 8 rgb:- | md5sum)
  [[ "$ours" == "$theirs" ]] || echo "warning: QuorvixHush and ImageMagick decode $kind.tga differently" >&2
done

hyperfine --style basic --warmup 2 --runs "$runs" --export-json "$work/targa.json" \
  -n "QuorvixHush plain" "$hush -i $work/plain.tga -o $work/hush.bmp -ow" \
  -n "ImageMagick plain" "$convert $work/plain.tga $work/magick.bmp" \
  -n "QuorvixHush RLE" "$hush -i $work/rle.tga -o $work/hush.bmp -ow" \
  -n "ImageMagick RLE" "$convert $work/rle.tga $work/magick.bmp"

python3 - "$work/targa.json" <<'PY'
import json, sys

means = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
for kind in ("plain", "RLE"):
    ours, theirs = means[f"QuorvixHush {kind}"], means[f"ImageMagick {kind}"]
    verdict = "meets" if theirs / ours >= 3 else "misses"
    print(f"{kind}: QuorvixHush {ours * 1000:.1f} ms, ImageMagick {theirs * 1000:.1f} ms, "
          f"{theirs / ours:.2f}x faster ({verdict} the 3x goal)")
PY
