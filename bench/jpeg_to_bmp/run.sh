#!/usr/bin/env bash
# Converting a photo-like JPEG to a 24-bit BMP, and the converter's start-up.
#   jpeg-to-bmp  QuorvixHush -i big.jpg -o out.bmp, plain libjpeg (plain_jpeg_to_bmp, the floor of
#                the job), ImageMagick
#   start-up     QuorvixHush stopping at its first check (no arguments), against the start of the
#                plain program that prints its usage line (the floor of any process start)
# Goals: QuorvixHush within 1.3x of plain libjpeg; start-up under 5 ms.
# Usage: bench/jpeg_to_bmp/run.sh BUILD_DIR WORK_DIR (see bench/lib.sh)
source "$(dirname "$0")/../lib.sh"
bench_setup "$@"
bench_need hyperfine "$MAGICK" "$HUSH"
plain=$BUILD/bench/plain_jpeg_to_bmp

"$MAGICK" -size "$SIZE" -seed 42 plasma:fractal -quality 90 "$WORK/big.jpg"

bench_case jpeg-to-bmp \
    QuorvixHush "$HUSH -i $WORK/big.jpg -o $WORK/hush.bmp" "$WORK/hush.bmp" \
    "plain libjpeg" "$plain $WORK/big.jpg $WORK/plain.bmp" "$WORK/plain.bmp" \
    ImageMagick "$MAGICK $WORK/big.jpg $WORK/magick.bmp" "$WORK/magick.bmp"
cmp -s "$WORK/hush.bmp" "$WORK/plain.bmp" ||
    echo "warning: QuorvixHush and plain libjpeg wrote different BMP files" >&2

# A failed check ends at once; its status is not what is measured.
RUNS=$((RUNS * 20)) bench_case start-up -N --ignore-failure -- \
    QuorvixHush "$HUSH" - \
    "process floor" "$plain" -
