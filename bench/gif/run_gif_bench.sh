#!/bin/sh
# Times converting a 12-megapixel 24-bit picture to GIF: the codec alone, QuorvixHush (when
# its build exists) and ImageMagick, in one hyperfine run.
#   bench/gif/run_gif_bench.sh [build-dir]
# Needs hyperfine and ImageMagick; the build dir must hold the built libraries.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=${1:-$src/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A photo-like picture: smooth plasma with fine noise, 4000 x 3000, 24-bit BMP.
/usr/bin/convert -size 4000x3000 -seed 7 plasma:fractal -attenuate 0.3 +noise Gaussian \
    -type TrueColor "bmp3:$work/in.bmp"

g++ -std=c++20 -O2 -I"$src" "$here/gif_convert.cpp" -o "$work/gif_convert" \
    "$build/codecs/libquorvix_gif.a" "$build/platform/libquorvix_platform.a" -ljpeg -lpng -lz -lpthread

set -- "$work/gif_convert $work/in.bmp $work/codec.gif" "/usr/bin/convert $work/in.bmp $work/magick.gif"
if [ -x "$build/apps/QuorvixHush" ]; then
    set -- "$@" "$build/apps/QuorvixHush -i $work/in.bmp -o $work/hush.gif -ow"
fi
hyperfine --warmup 1 --runs 5 "$@"
ls -l "$work"/*.gif
