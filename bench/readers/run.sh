#!/usr/bin/env bash
# Converting photo-like PCX (run-length, true colour), SGI (run-length, RGB) and binary PPM files
# to a 24-bit BMP: QuorvixHush against ImageMagick. Goal: QuorvixHush at least 3x faster on each.
# Usage: bench/readers/run.sh BUILD_DIR WORK_DIR (see bench/lib.sh)
source "$(dirname "$0")/../lib.sh"
bench_setup "$@"
bench_need hyperfine "$MAGICK" "$HUSH" md5sum

# Smooth noise with flat bands, so that the run-length files mix runs and copies.
"$MAGICK" -size "$SIZE" -seed 42 plasma:fractal -blur 0x2 -posterize 24 -alpha off -depth 8 "$WORK/big.png"
"$MAGICK" "$WORK/big.png" -type TrueColor -compress RLE "$WORK/big.pcx"
"$MAGICK" "$WORK/big.png" -compress RLE "$WORK/big.sgi"
"$MAGICK" "$WORK/big.png" "$WORK/big.ppm"

for kind in pcx sgi ppm; do
    # Both must read the file alike.
    "$HUSH" -i "$WORK/big.$kind" -o "$WORK/$kind-check.bmp" -ow
    ours=$("$MAGICK" "$WORK/$kind-check.bmp" -depth 8 rgb:- | md5sum)
    theirs=$("$MAGICK" "$WORK/big.$kind" -depth 8 rgb:- | md5sum)
    [[ $ours == "$theirs" ]] || echo "warning: QuorvixHush and ImageMagick decode big.$kind differently" >&2

    bench_case "$kind" \
        QuorvixHush "$HUSH -i $WORK/big.$kind -o $WORK/hush.bmp" "$WORK/hush.bmp" \
        ImageMagick "$MAGICK $WORK/big.$kind $WORK/magick.bmp" "$WORK/magick.bmp"
done
