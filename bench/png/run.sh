#!/usr/bin/env bash
# Converting a JPEG to PNG at maximum compression: QuorvixHush against ImageMagick (quality 95:
# zlib level 9, adaptive filters) and libvips (level 9, all filters), on a 12-megapixel
# photo-like picture and a 640 x 480 one. Goals: at least 4x faster than both at 12 megapixels
# with a file no larger than ImageMagick's; the small picture no slower than before.
# Usage: bench/png/run.sh BUILD_DIR WORK_DIR (see bench/lib.sh). RUNS defaults to 3 here;
# BASE_HUSH may name an earlier QuorvixHush, timed as "QuorvixHush-base" in the same run.
RUNS=${RUNS:-3}
source "$(dirname "$0")/../lib.sh"
bench_setup "$@"
bench_need hyperfine "$MAGICK" "$HUSH" vips

# Unblurred plasma: about 16.6 MB as a level-9 PNG. Made once.
[ -f "$WORK/12mp.jpg" ] || "$MAGICK" -seed 7 -size 4000x3000 plasma:fractal -quality 92 "$WORK/12mp.jpg"
[ -f "$WORK/640x480.jpg" ] || "$MAGICK" "$WORK/12mp.jpg" -resize 640x480! -quality 92 "$WORK/640x480.jpg"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
for case in 12mp 640x480; do
    in=$WORK/$case.jpg
    base=()
    [ -z "${BASE_HUSH:-}" ] || base=(QuorvixHush-base "$BASE_HUSH -i $in -o $WORK/base.png" "$WORK/base.png")
    bench_case "png-$case" \
        QuorvixHush "$HUSH -i $in -o $WORK/hush.png" "$WORK/hush.png" \
        "${base[@]}" \
        ImageMagick "$MAGICK $in -quality 95 $WORK/magick.png" "$WORK/magick.png" \
        libvips "vips pngsave $in $WORK/vips.png --compression 9 --filter all" "$WORK/vips.png"
done
# Keeping metadata (goal: under 1 ms a picture): the 640 x 480 picture as PNG with a colour
# profile, 300 dpi, EXIF, XMP and a comment, against the same pixels without them.
if command -v exiftool >/dev/null; then
    [ -f "$WORK/plain.png" ] || "$MAGICK" "$WORK/640x480.jpg" -strip PNG24:"$WORK/plain.png"
    [ -f "$WORK/meta.png" ] || { cp "$WORK/plain.png" "$WORK/meta.png" && exiftool -q -overwrite_original \
        "-icc_profile<=/usr/share/color/icc/compatibleWithAdobeRGB1998.icc" -XMP-dc:Title=Harbour \
        -EXIF:Artist=Ines -PNG:Comment=bench -PNG:PixelsPerUnitX=11811 -PNG:PixelsPerUnitY=11811 \
        -PNG:PixelUnits=meters "$WORK/meta.png"; }
    bench_case "png-metadata" \
        QuorvixHush-plain "$HUSH -i $WORK/plain.png -o $WORK/plain-out.png" "$WORK/plain-out.png" \
        QuorvixHush-metadata "$HUSH -i $WORK/meta.png -o $WORK/meta-out.png" "$WORK/meta-out.png"
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
