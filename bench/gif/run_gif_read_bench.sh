#!/bin/sh
# Times reading a 12-megapixel GIF and writing it as a picture file: QuorvixHush (GIF to BMP)
# against giflib's gif2rgb (GIF to raw RGB) and ImageMagick (GIF to BMP), in one hyperfine run.
#   bench/gif/run_gif_read_bench.sh [build-dir]
# Needs hyperfine, ImageMagick and giflib-tools; the build dir must hold apps/QuorvixHush.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=${1:-$src/build}
hush="$build/apps/QuorvixHush"
[ -x "$hush" ] || { echo "no $hush: build QuorvixHush first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Two pictures of 4000 x 3000 with 256 colours: photo-like (plasma, long LZW strings) and
# noisy (short strings, many table resets).
/usr/bin/convert -size 4000x3000 -seed 7 plasma:fractal -colors 256 "$work/photo.gif"
/usr/bin/convert -size 4000x3000 -seed 7 plasma:fractal -attenuate 0.3 +noise Gaussian -colors 256 "$work/noisy.gif"
ls -l "$work"/*.gif

for picture in photo noisy; do
    in="$work/$picture.gif"
    # Each run writes a new file: replacing an existing output adds a flush to disk that the
    # other tools do not make (see the -ow row below).
    hyperfine -N --warmup 2 --runs 10 --prepare "rm -f $work/hush.bmp $work/giflib.rgb $work/magick.bmp" \
        -n "QuorvixHush $picture" "$hush -i $in -o $work/hush.bmp -ow" \
        -n "gif2rgb $picture" "/usr/bin/gif2rgb -1 -o $work/giflib.rgb $in" \
        -n "ImageMagick $picture" "/usr/bin/convert $in $work/magick.bmp"
done
# Replacing an existing output: written to a temporary file, flushed, then renamed over it.
hyperfine -N --warmup 2 --runs 10 -n "QuorvixHush photo, replacing the output" "$hush -i $work/photo.gif -o $work/hush.bmp -ow"

