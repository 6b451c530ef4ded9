#!/usr/bin/env bash
# Orientation and metadata through a conversion.
#   orientation-6  a photo-like JPEG whose EXIF says "turn 90 degrees clockwise" to JPEG, turned
#                  upright: QuorvixHush; the same pixels with orientation 1 (QuorvixHush upright,
#                  the cost without a turn); libvips (vips autorot, then saved), ImageMagick
#                  (convert -auto-orient); all at JPEG quality 90
#   metadata       a small JPEG with EXIF (camera, dates, GPS), XMP and IPTC to JPEG: kept
#                  (QuorvixHush), dropped with -strip, and the same pixels without any metadata
#   profile        the same with an Adobe RGB profile: kept, and -strip (colours converted to sRGB)
# Goals: orientation 6 at most 10 % slower than orientation 1 and faster than both peers;
# keeping metadata adds under 1 ms a picture.
# Usage: bench/metadata/run.sh BUILD_DIR WORK_DIR (see bench/lib.sh)
source "$(dirname "$0")/../lib.sh"
bench_setup "$@"
bench_need hyperfine "$MAGICK" "$HUSH" vips exiftool
adobe=/usr/share/color/icc/compatibleWithAdobeRGB1998.icc

"$MAGICK" -size "$SIZE" -seed 42 plasma:fractal -quality 90 "$WORK/upright.jpg"
cp "$WORK/upright.jpg" "$WORK/turn6.jpg"
exiftool -q -overwrite_original -n -Orientation=1 "$WORK/upright.jpg"
exiftool -q -overwrite_original -n -Orientation=6 "$WORK/turn6.jpg"

bench_case orientation-6 \
    QuorvixHush "$HUSH -i $WORK/turn6.jpg -o $WORK/hush.jpg" "$WORK/hush.jpg" \
    "QuorvixHush upright" "$HUSH -i $WORK/upright.jpg -o $WORK/upright-out.jpg" "$WORK/upright-out.jpg" \
    libvips "vips autorot $WORK/turn6.jpg $WORK/vips.jpg[Q=90]" "$WORK/vips.jpg" \
    ImageMagick "$MAGICK $WORK/turn6.jpg -auto-orient -quality 90 $WORK/magick.jpg" "$WORK/magick.jpg"

"$MAGICK" -size 640x480 -seed 42 plasma:fractal -quality 90 "$WORK/bare.jpg"
cp "$WORK/bare.jpg" "$WORK/meta.jpg"
exiftool -q -overwrite_original -Make=Quorvix -Model=Bench "-DateTimeOriginal=2026:12:16 01:00:00" \
    -GPSLatitude=47.37 -GPSLatitudeRef=N -GPSLongitude=8.54 -GPSLongitudeRef=E \
    -XMP-dc:Title=Bench -XMP-dc:Creator=Quorvix -IPTC:Keywords=bench -IPTC:City=Zurich "$WORK/meta.jpg"
cp "$WORK/meta.jpg" "$WORK/profile.jpg"
exiftool -q -overwrite_original "-ICC_Profile<=$adobe" "$WORK/profile.jpg"

RUNS=$((RUNS * 10)) bench_case metadata -N -- \
    QuorvixHush "$HUSH -i $WORK/meta.jpg -o $WORK/meta-kept.jpg" "$WORK/meta-kept.jpg" \
    "QuorvixHush -strip" "$HUSH -i $WORK/meta.jpg -o $WORK/meta-stripped.jpg -strip" "$WORK/meta-stripped.jpg" \
    "QuorvixHush no metadata" "$HUSH -i $WORK/bare.jpg -o $WORK/bare-out.jpg" "$WORK/bare-out.jpg"

RUNS=$((RUNS * 10)) bench_case profile -N -- \
    QuorvixHush "$HUSH -i $WORK/profile.jpg -o $WORK/profile-kept.jpg" "$WORK/profile-kept.jpg" \
    "QuorvixHush -strip" "$HUSH -i $WORK/profile.jpg -o $WORK/profile-stripped.jpg -strip" "$WORK/profile-stripped.jpg"

# The turn alone, every orientation, and a JPEG decoded upright, turned while decoding and
# turned after decoding (the table goes to the log).
"$BUILD/bench/metadata/turn_bench" --benchmark_min_time=0.2 >&2
