#!/usr/bin/env bash
# Converting a WMF of about 4000 records (rectangles, ellipses, polygons, lines, text, one
# embedded 256 x 256 bitmap; 1600 x 1200 pixels) to a BMP: QuorvixHush against ImageMagick with
# its WMF reader (libwmf). Goal: QuorvixHush faster. SIZE does not apply; RECORDS sets the count.
# Usage: bench/metafile/run.sh BUILD_DIR WORK_DIR (see bench/lib.sh)
source "$(dirname "$0")/../lib.sh"
bench_setup "$@"
bench_need hyperfine "$MAGICK" "$HUSH" python3

python3 "$(dirname "$0")/make_wmf.py" "$WORK/shapes.wmf" "${RECORDS:-4000}"
# ImageMagick must have its WMF reader; it reads at 72 dots per inch unless told otherwise.
"$MAGICK" -density 96 "$WORK/shapes.wmf" "$WORK/magick-check.bmp" ||
    { echo "ImageMagick cannot read WMF here (install libmagickcore-6.q16-6-extra)" >&2; exit 2; }

bench_case wmf-to-bmp \
    QuorvixHush "$HUSH -i $WORK/shapes.wmf -o $WORK/hush.bmp" "$WORK/hush.bmp" \
    ImageMagick "$MAGICK -density 96 $WORK/shapes.wmf $WORK/magick.bmp" "$WORK/magick.bmp"
