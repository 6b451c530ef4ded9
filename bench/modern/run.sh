#!/usr/bin/env bash
# Writing today's formats from a 12-megapixel photo: JPEG to TIFF (deflate with the horizontal
# predictor) against libvips and ImageMagick, PNG to WebP (lossy at 75) against cwebp and libvips,
# JPEG to HEIC and AVIF (libheif's default quality) against heif-enc, avifenc and libvips, and
# JPEG to JPEG XL against cjxl. Goal: faster than ImageMagick and libvips, and within 10 % of the
# format's own command-line tool.
# Usage: bench/modern/run.sh BUILD_DIR WORK_DIR (see bench/lib.sh)
source "$(dirname "$0")/../lib.sh"
bench_setup "$@"
bench_need hyperfine "$MAGICK" "$HUSH" vips cwebp heif-enc avifenc cjxl

# A photo-like picture: smooth noise with some detail, saved as JPEG at 90 and as PNG (made once
# per size and kept in WORK_DIR).
if [[ ! -s $WORK/photo-$SIZE.ppm ]]; then
    "$MAGICK" -size "$SIZE" -seed 42 plasma:fractal -blur 0x1 -alpha off -depth 8 "$WORK/photo-$SIZE.ppm"
fi
"$MAGICK" "$WORK/photo-$SIZE.ppm" -quality 90 "$WORK/photo.jpg"
"$MAGICK" "$WORK/photo-$SIZE.ppm" "$WORK/photo.png"

bench_case jpg-to-tif \
    QuorvixHush "$HUSH -i $WORK/photo.jpg -o $WORK/hush.tif" "$WORK/hush.tif" \
    ImageMagick "$MAGICK $WORK/photo.jpg -compress zip -define tiff:predictor=2 $WORK/magick.tif" "$WORK/magick.tif" \
    libvips "vips copy $WORK/photo.jpg $WORK/vips.tif[compression=deflate,predictor=horizontal]" "$WORK/vips.tif"

bench_case png-to-webp \
    QuorvixHush "$HUSH -i $WORK/photo.png -o $WORK/hush.webp" "$WORK/hush.webp" \
    cwebp "cwebp -quiet -mt -q 75 $WORK/photo.png -o $WORK/cwebp.webp" "$WORK/cwebp.webp" \
    libvips "vips copy $WORK/photo.png $WORK/vips.webp[Q=75]" "$WORK/vips.webp"

bench_case png-to-webp-lossless \
    QuorvixHush "$HUSH -i $WORK/photo.png -o $WORK/hush-lossless.webp -lossless" "$WORK/hush-lossless.webp" \
    cwebp "cwebp -quiet -mt -lossless $WORK/photo.png -o $WORK/cwebp-lossless.webp" "$WORK/cwebp-lossless.webp" \
    libvips "vips copy $WORK/photo.png $WORK/vips-lossless.webp[lossless]" "$WORK/vips-lossless.webp"

# The HEIF encoders take seconds per picture: fewer runs.
RUNS=${HEIF_RUNS:-3}
bench_case jpg-to-heic \
    QuorvixHush "$HUSH -i $WORK/photo.jpg -o $WORK/hush.heic" "$WORK/hush.heic" \
    heif-enc "heif-enc $WORK/photo.jpg -o $WORK/heif-enc.heic" "$WORK/heif-enc.heic" \
    libvips "vips copy $WORK/photo.jpg $WORK/vips.heic" "$WORK/vips.heic"

bench_case jpg-to-avif \
    QuorvixHush "$HUSH -i $WORK/photo.jpg -o $WORK/hush.avif" "$WORK/hush.avif" \
    heif-enc "heif-enc -A $WORK/photo.jpg -o $WORK/heif-enc.avif" "$WORK/heif-enc.avif" \
    avifenc "avifenc -j 2 $WORK/photo.jpg $WORK/avifenc.avif" "$WORK/avifenc.avif" \
    libvips "vips copy $WORK/photo.jpg $WORK/vips.avif" "$WORK/vips.avif"

bench_case jpg-to-jxl \
    QuorvixHush "$HUSH -i $WORK/photo.jpg -o $WORK/hush.jxl" "$WORK/hush.jxl" \
    cjxl "cjxl --quiet -j 0 -d 1 $WORK/photo.jpg $WORK/cjxl.jxl" "$WORK/cjxl.jxl"
