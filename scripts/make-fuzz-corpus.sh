#!/usr/bin/env bash
# Regenerates the fuzz seed corpus: small pictures of each readable format made by ImageMagick,
# each prefixed with its extension and a line feed (the fuzz target's input layout).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/fuzz/corpus"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
IM=/usr/bin/convert
$IM -size 13x7 gradient:red-blue "$tmp/src.png"
$IM -size 9x5 xc:white -fill black -draw "point 2,2" "$tmp/mono.png"
$IM "$tmp/src.png" BMP3:"$tmp/bmp24.bmp" && { printf 'bmp\n'; cat "$tmp/bmp24.bmp"; } >"$out/bmp24"
for spec in "bmp8:-type palette BMP3" "bmprle:-type palette -compress RLE BMP3" "bmp4:-colors 16 BMP3" \
            "bmp1:-monochrome BMP3" "bmpos2:-type palette BMP2" "bmp32:-alpha on BMP"; do
  name=${spec%%:*}; rest=${spec#*:}; fmt=${rest##* }; opts=${rest% *}
  [ "$opts" = "$fmt" ] && opts=""
  # shellcheck disable=SC2086
  $IM "$tmp/src.png" $opts "$fmt:$tmp/$name.bmp" && { printf 'bmp\n'; cat "$tmp/$name.bmp"; } >"$out/$name"
done
$IM "$tmp/src.png" -define icon:auto-resize=16 "$tmp/i.ico" && { printf 'ico\n'; cat "$tmp/i.ico"; } >"$out/ico"
$IM "$tmp/src.png" -quality 50 "$tmp/j.jpg" && { printf 'jpg\n'; cat "$tmp/j.jpg"; } >"$out/jpg"
$IM "$tmp/src.png" -interlace Plane -quality 50 "$tmp/jp.jpg" && { printf 'jpg\n'; cat "$tmp/jp.jpg"; } >"$out/jpg-progressive"
$IM "$tmp/src.png" "$tmp/t.tga" && { printf 'tga\n'; cat "$tmp/t.tga"; } >"$out/tga"
$IM "$tmp/src.png" -compress RLE "$tmp/tr.tga" && { printf 'tga\n'; cat "$tmp/tr.tga"; } >"$out/tga-rle"
$IM "$tmp/src.png" -type palette "$tmp/tp.tga" && { printf 'tga\n'; cat "$tmp/tp.tga"; } >"$out/tga-palette"
$IM "$tmp/src.png" "$tmp/g.gif" && { printf 'gif\n'; cat "$tmp/g.gif"; } >"$out/gif"
$IM "$tmp/src.png" -interlace GIF "$tmp/gi.gif" && { printf 'gif\n'; cat "$tmp/gi.gif"; } >"$out/gif-interlaced"
$IM "$tmp/src.png" "$tmp/p.png" && { printf 'png\n'; cat "$tmp/p.png"; } >"$out/png"
$IM "$tmp/src.png" -interlace PNG -depth 16 "$tmp/pi.png" && { printf 'png\n'; cat "$tmp/pi.png"; } >"$out/png-interlaced16"
$IM "$tmp/mono.png" -type palette PNG8:"$tmp/pp.png" && { printf 'png\n'; cat "$tmp/pp.png"; } >"$out/png-palette"
$IM "$tmp/src.png" -alpha on -channel A -evaluate set 50% "$tmp/pa.png" && { printf 'png\n'; cat "$tmp/pa.png"; } >"$out/png-alpha"
# Today's formats, each written by its own Debian encoder.
seed() { { printf '%s\n' "$1"; cat "$2"; } >"$out/$3"; }
$IM "$tmp/src.png" -depth 8 "$tmp/s8.png"
$IM "$tmp/src.png" -depth 8 "$tmp/s8.ppm"
$IM "$tmp/src.png" -depth 8 -alpha set -channel A -fx 'i/w' +channel "$tmp/sa.png"
cwebp -quiet -q 50 "$tmp/s8.png" -o "$tmp/w.webp" && seed webp "$tmp/w.webp" webp-lossy
cwebp -quiet -lossless "$tmp/sa.png" -o "$tmp/wl.webp" && seed webp "$tmp/wl.webp" webp-lossless-alpha
cwebp -quiet -q 50 -alpha_q 50 "$tmp/sa.png" -o "$tmp/wa.webp" && seed webp "$tmp/wa.webp" webp-lossy-alpha
img2webp -q 50 "$tmp/s8.png" -d 100 "$tmp/sa.png" -o "$tmp/wn.webp" >/dev/null 2>&1 && seed webp "$tmp/wn.webp" webp-anim
heif-enc -q 30 "$tmp/s8.png" -o "$tmp/h.heic" >/dev/null && seed heic "$tmp/h.heic" heic
avifenc --min 20 --max 40 "$tmp/sa.png" "$tmp/a.avif" >/dev/null && seed avif "$tmp/a.avif" avif-alpha
cjxl -q 50 "$tmp/s8.png" "$tmp/x.jxl" >/dev/null 2>&1 && seed jxl "$tmp/x.jxl" jxl-lossy
cjxl -d 0 "$tmp/sa.png" "$tmp/xl.jxl" >/dev/null 2>&1 && seed jxl "$tmp/xl.jxl" jxl-lossless-alpha
opj_compress -i "$tmp/s8.ppm" -o "$tmp/j.jp2" -n 2 -r 20 >/dev/null && seed jp2 "$tmp/j.jp2" jp2
opj_compress -i "$tmp/s8.ppm" -o "$tmp/j.j2k" -n 2 -mct 0 >/dev/null && seed j2k "$tmp/j.j2k" j2k
$IM "$tmp/src.png" -quality 50 "$tmp/m.jpg" && cat "$tmp/m.jpg" "$tmp/m.jpg" >"$tmp/m.mpo" && seed mpo "$tmp/m.mpo" mpo
ls -la "$out"
