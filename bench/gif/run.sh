#!/usr/bin/env bash
# GIF writing and reading on photo-like pictures.
#   write-photo         a 24-bit BMP to GIF: the codec alone (gif_convert), QuorvixHush, ImageMagick
#   read-photo          a 256-colour GIF (long LZW strings) to BMP: QuorvixHush, giflib's gif2rgb
#                       (GIF to raw RGB), ImageMagick
#   read-noisy          the same with fine noise (short strings, many table resets)
#   read-photo-replace  QuorvixHush replacing an existing output: written to a temporary file,
#                       flushed, then renamed over it
# Usage: bench/gif/run.sh BUILD_DIR WORK_DIR (see bench/lib.sh)
source "$(dirname "$0")/../lib.sh"
bench_setup "$@"
gif2rgb=/usr/bin/gif2rgb
bench_need hyperfine "$MAGICK" "$HUSH" "$gif2rgb"
codec=$BUILD/bench/gif_convert

"$MAGICK" -size "$SIZE" -seed 7 plasma:fractal -attenuate 0.3 +noise Gaussian -type TrueColor "bmp3:$WORK/in.bmp"
"$MAGICK" -size "$SIZE" -seed 7 plasma:fractal -colors 256 "$WORK/photo.gif"
"$MAGICK" -size "$SIZE" -seed 7 plasma:fractal -attenuate 0.3 +noise Gaussian -colors 256 "$WORK/noisy.gif"

bench_case write-photo \
    QuorvixGifCodec "$codec $WORK/in.bmp $WORK/codec.gif" "$WORK/codec.gif" \
    QuorvixHush "$HUSH -i $WORK/in.bmp -o $WORK/hush.gif" "$WORK/hush.gif" \
    ImageMagick "$MAGICK $WORK/in.bmp $WORK/magick.gif" "$WORK/magick.gif"

for picture in photo noisy; do
    bench_case "read-$picture" -N -- \
        QuorvixHush "$HUSH -i $WORK/$picture.gif -o $WORK/hush.bmp" "$WORK/hush.bmp" \
        gif2rgb "$gif2rgb -1 -o $WORK/giflib.rgb $WORK/$picture.gif" "$WORK/giflib.rgb" \
        ImageMagick "$MAGICK $WORK/$picture.gif $WORK/magick.bmp" "$WORK/magick.bmp"
done

"$HUSH" -i "$WORK/photo.gif" -o "$WORK/replaced.bmp" -ow
bench_case read-photo-replace -N -- \
    QuorvixHush "$HUSH -i $WORK/photo.gif -o $WORK/replaced.bmp -ow" -
