#!/usr/bin/env bash
# Times QuorvixHush converting a 12-megapixel JPEG to PNG, JPEG and 8-bit BMP against the same
# jobs done by plain libjpeg + libpng (plain_convert.c) and by ImageMagick, in one hyperfine run.
#
# Usage: bench/png/run.sh BUILD_DIR [WORK_DIR]
#   BUILD_DIR  a Release build holding apps/QuorvixHush
#   WORK_DIR   where the input, the outputs and results.md go (default /tmp/quorvix-bench-png)
# RUNS sets the number of timed runs per command (default 5).
set -euo pipefail

build=$(cd "$1" && pwd)
work=${2:-/tmp/quorvix-bench-png}
here=$(cd "$(dirname "$0")" && pwd)
hush=$build/apps/QuorvixHush
magick=/usr/bin/convert

for tool in "$hush" "$magick" "$(command -v hyperfine || true)" "$(command -v cc || true)"; do
    [ -n "$tool" ] && [ -x "$tool" ] || { echo "missing tool: ${tool:-hyperfine or cc}" >&2; exit 1; }
done
mkdir -p "$work"
cc -O2 "$here/plain_convert.c" -ljpeg -lpng -o "$work/plain_convert"

# A photo-like 4000 x 3000 picture, made once.
if [ ! -f "$work/in.jpg" ]; then
    "$magick" -seed 7 -size 4000x3000 plasma:fractal -blur 0x1.5 -quality 92 "$work/in.jpg"
fi
in=$work/in.jpg

hyperfine --warmup 1 --runs "${RUNS:-5}" --export-markdown "$work/results.md" \
    -n "png: QuorvixHush" "$hush -i $in -o $work/hush.png -ow" \
    -n "png: libjpeg+libpng" "$work/plain_convert png $in $work/plain.png" \
    -n "png: ImageMagick" "$magick $in -define png:compression-level=9 -define png:compression-filter=5 $work/magick.png" \
    -n "jpeg: QuorvixHush" "$hush -i $in -o $work/hush.jpg -ow" \
    -n "jpeg: libjpeg" "$work/plain_convert jpeg $in $work/plain.jpg" \
    -n "jpeg: ImageMagick" "$magick $in -quality 90 $work/magick.jpg" \
    -n "bmp8: QuorvixHush" "$hush -i $in -o $work/hush.bmp -ow -bit 8" \
    -n "bmp8: libjpeg" "$work/plain_convert bmp8 $in $work/plain.bmp" \
    -n "bmp8: ImageMagick" "$magick $in -dither FloydSteinberg -colors 236 -type Palette BMP3:$work/magick.bmp"

ls -l "$work"/hush.* "$work"/plain.* "$work"/magick.*
echo "results: $work/results.md"
