#!/usr/bin/env bash
# Converting a photo-like Targa file, uncompressed and run-length encoded, to a 24-bit BMP:
# QuorvixHush against ImageMagick. Goal: QuorvixHush at least 3x faster on both files.
# Usage: bench/targa/run.sh BUILD_DIR WORK_DIR (see bench/lib.sh)
source "$(dirname "$0")/../lib.sh"
bench_setup "$@"
bench_need hyperfine "$MAGICK" "$HUSH" md5sum

# Smooth noise with flat bands, so that the run-length file mixes runs and raw packets.
"$MAGICK" -size "$SIZE" -seed 42 plasma:fractal -blur 0x2 -posterize 24 -alpha off "$WORK/big.png"
"$MAGICK" "$WORK/big.png" "$WORK/plain.tga"
"$MAGICK" "$WORK/big.png" -compress RLE "$WORK/rle.tga"

for kind in plain rle; do
    # Both must read the file alike (rows placed by the file's origin).
    "$HUSH" -i "$WORK/$kind.tga" -o "$WORK/$kind-check.bmp" -ow
    ours=$("$MAGICK" "$WORK/$kind-check.bmp" -depth 8 rgb:- | md5sum)
    theirs=$("$MAGICK" "$WORK/$kind.tga" -auto-orient -depth 8 rgb:- | md5sum)
    [[ $ours == "$theirs" ]] || echo "warning: QuorvixHush and ImageMagick decode $kind.tga differently" >&2

    bench_case "tga-$kind" \
        QuorvixHush "$HUSH -i $WORK/$kind.tga -o $WORK/hush.bmp" "$WORK/hush.bmp" \
        ImageMagick "$MAGICK $WORK/$kind.tga $WORK/magick.bmp" "$WORK/magick.bmp"
done
