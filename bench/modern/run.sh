#!/usr/bin/env bash
# Today's formats with a 12-megapixel photo. Reading: HEIC to JPEG (quality 90) against
# heif-convert, ImageMagick and libvips; WebP to PNG against dwebp and libvips. Writing: JPEG to
# TIFF (deflate with the horizontal predictor) against libvips and ImageMagick, PNG to WebP (lossy
# at 75, and lossless) against cwebp and libvips, JPEG to HEIC and AVIF (libheif's default
# quality) against heif-enc, avifenc and libvips, and JPEG to JPEG XL against cjxl. Goal: faster
# than ImageMagick and libvips, and within 10 % of the format's own command-line tool.
# Usage: bench/modern/run.sh BUILD_DIR WORK_DIR (see bench/lib.sh)
source "$(dirname "$0")/../lib.sh"
bench_setup "$@"
bench_need hyperfine "$MAGICK" "$HUSH" vips cwebp dwebp heif-enc heif-convert avifenc cjxl

# A photo-like picture: smooth noise with some detail, saved as JPEG at 90 and as PNG (made once
# per size and kept in WORK_DIR).
if [[ ! -s $WORK/photo-$SIZE.ppm ]]; then
    "$MAGICK" -size "$SIZE" -seed 42 plasma:fractal -blur 0x1 -alpha off -depth 8 "$WORK/photo-$SIZE.ppm"
fi
"$MAGICK" "$WORK/photo-$SIZE.ppm" -quality 90 "$WORK/photo.jpg"
"$MAGICK" "$WORK/photo-$SIZE.ppm" "$WORK/photo.png"
# Inputs of the reading cases, made by the formats' own encoders at their default settings.
cwebp -quiet -q 75 "$WORK/photo.png" -o "$WORK/photo.webp"
heif-enc "$WORK/photo.png" -o "$WORK/photo.heic" >/dev/null

# All four write quality 90 with 4:2:0 chroma (heif-convert's and ours by default; ImageMagick and
# libvips keep full chroma at 90 unless told), so the outputs are of one size.
bench_case heic-to-jpg \
    QuorvixHush "$HUSH -i $WORK/photo.heic -o $WORK/hush-heic.jpg -q 90" "$WORK/hush-heic.jpg" \
    heif-convert "heif-convert -q 90 $WORK/photo.heic $WORK/heif-convert.jpg" "$WORK/heif-convert.jpg" \
    ImageMagick "$MAGICK $WORK/photo.heic -quality 90 -sampling-factor 2x2 $WORK/magick-heic.jpg" "$WORK/magick-heic.jpg" \
    libvips "vips copy $WORK/photo.heic $WORK/vips-heic.jpg[Q=90,subsample-mode=on]" "$WORK/vips-heic.jpg"

# PNG compression differs between the tools (the output sizes are in the table).
bench_case webp-to-png \
    QuorvixHush "$HUSH -i $WORK/photo.webp -o $WORK/hush-webp.png" "$WORK/hush-webp.png" \
    dwebp "dwebp -quiet -mt $WORK/photo.webp -o $WORK/dwebp.png" "$WORK/dwebp.png" \
    libvips "vips copy $WORK/photo.webp $WORK/vips-webp.png" "$WORK/vips-webp.png"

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

# cjxl would by default repack a JPEG input losslessly (a different task); --lossless_jpeg=0
# makes it decode the JPEG and encode the pixels at distance 1, as the converter does.
bench_case jpg-to-jxl \
    QuorvixHush "$HUSH -i $WORK/photo.jpg -o $WORK/hush.jxl" "$WORK/hush.jxl" \
    cjxl "cjxl --quiet --lossless_jpeg=0 -d 1 $WORK/photo.jpg $WORK/cjxl.jxl" "$WORK/cjxl.jxl"
