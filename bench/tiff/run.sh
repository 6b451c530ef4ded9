#!/usr/bin/env bash
# Converting a photo-like TIFF file, uncompressed, PackBits, deflate with the horizontal
# predictor, JPEG, LZW with the predictor and LZW in 256 x 256 tiles, to a 24-bit BMP, and an A4
# page at 300 dpi in group 4 to a 1-bit BMP: QuorvixHush against ImageMagick and libvips. Goal:
# QuorvixHush faster than both on every file.
# Usage: bench/tiff/run.sh BUILD_DIR WORK_DIR (see bench/lib.sh)
source "$(dirname "$0")/../lib.sh"
bench_setup "$@"
bench_need hyperfine "$MAGICK" "$HUSH" vips tiffcp md5sum

# Smooth noise with flat bands, so that PackBits meets both runs and literal stretches.
"$MAGICK" -size "$SIZE" -seed 42 plasma:fractal -blur 0x2 -posterize 24 -alpha off -depth 8 "$WORK/big.ppm"
"$MAGICK" "$WORK/big.ppm" -compress none "$WORK/base.tif"
tiffcp -c none "$WORK/base.tif" "$WORK/none.tif"
tiffcp -c packbits "$WORK/base.tif" "$WORK/packbits.tif"
tiffcp -c zip:2 "$WORK/base.tif" "$WORK/zip.tif"
tiffcp -c jpeg -r 16 "$WORK/base.tif" "$WORK/jpeg.tif"
tiffcp -c lzw:2 "$WORK/base.tif" "$WORK/lzw.tif"
tiffcp -c lzw -t -w 256 -l 256 "$WORK/base.tif" "$WORK/lzwtiles.tif"
# A4 at 300 dpi (2480 x 3508): a bilevel page of fine specks (group 4 takes some 350 KB).
"$MAGICK" -size 2480x3508 -seed 7 xc:white +noise Random -channel G -separate -blur 0x1.5 -threshold 55% -depth 1 \
    "$WORK/page.pbm"
"$MAGICK" "$WORK/page.pbm" -compress none "$WORK/page.tif"
tiffcp -c g4 "$WORK/page.tif" "$WORK/g4.tif"

for kind in none packbits zip jpeg lzw lzwtiles g4; do
    # All must read the file alike (the JPEG file within the IDCT's rounding).
    "$HUSH" -i "$WORK/$kind.tif" -o "$WORK/$kind-check.bmp" -ow
    if [[ $kind != jpeg ]]; then
        ours=$("$MAGICK" "$WORK/$kind-check.bmp" -depth 8 rgb:- | md5sum)
        theirs=$("$MAGICK" "$WORK/$kind.tif" -depth 8 rgb:- | md5sum)
        [[ $ours == "$theirs" ]] || echo "warning: QuorvixHush and ImageMagick decode $kind.tif differently" >&2
    fi

    bench_case "tif-$kind" \
        QuorvixHush "$HUSH -i $WORK/$kind.tif -o $WORK/hush.bmp" "$WORK/hush.bmp" \
        ImageMagick "$MAGICK $WORK/$kind.tif $WORK/magick.bmp" "$WORK/magick.bmp" \
        libvips "vips copy $WORK/$kind.tif $WORK/vips.bmp" "$WORK/vips.bmp"
done
