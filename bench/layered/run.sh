#!/usr/bin/env bash
# The layered readers and the library's own PNG reader on 12-megapixel photo-like pictures:
#  - a PackBits-compressed RGB Photoshop file converted to a 24-bit BMP, QuorvixHush against
#    ImageMagick; goal: QuorvixHush at least 3x faster;
#  - one PNG loaded by the format library's reader and by the libpng binding (bench program
#    png_load); goal: the library reader within 1.2x of the binding's time.
# Usage: bench/layered/run.sh BUILD_DIR WORK_DIR (see bench/lib.sh)
source "$(dirname "$0")/../lib.sh"
bench_setup "$@"
LOAD=$BUILD/bench/png_load
bench_need hyperfine "$MAGICK" "$HUSH" "$LOAD" md5sum

# Smooth noise with fine detail, made once.
[ -f "$WORK/big.png" ] || "$MAGICK" -size "$SIZE" -seed 42 plasma:fractal -blur 0x1 -alpha off -depth 8 "$WORK/big.png"
[ -f "$WORK/big.psd" ] || "$MAGICK" "$WORK/big.png" -compress RLE "$WORK/big.psd"

# Both must read the Photoshop file alike.
"$HUSH" -i "$WORK/big.psd" -o "$WORK/check.bmp" -ow
ours=$("$MAGICK" "$WORK/check.bmp" -depth 8 rgb:- | md5sum)
theirs=$("$MAGICK" "$WORK/big.psd[0]" -depth 8 rgb:- | md5sum)
[[ $ours == "$theirs" ]] || echo "warning: QuorvixHush and ImageMagick decode big.psd differently" >&2

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
bench_case psd-packbits \
    QuorvixHush "$HUSH -i $WORK/big.psd -o $WORK/hush.bmp" "$WORK/hush.bmp" \
    ImageMagick "$MAGICK $WORK/big.psd[0] $WORK/magick.bmp" "$WORK/magick.bmp"

bench_case png-load \
    QuorvixPngReader "$LOAD library $WORK/big.png" - \
    PngBinding "$LOAD binding $WORK/big.png" -
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
