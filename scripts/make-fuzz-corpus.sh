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
$IM "$tmp/src.png" -quality 50 "$tmp/jm.jpg" && exiftool -q -overwrite_original -Orientation#=6 -GPSLatitude=48.5 \
  -GPSLatitudeRef=N -XMP:Title=seed -IPTC:Keywords=seed -Comment=seed "-ICC_Profile<=/usr/share/color/icc/sRGB.icc" \
  "$tmp/jm.jpg" && { printf 'jpg\n'; cat "$tmp/jm.jpg"; } >"$out/jpg-metadata"
$IM "$tmp/src.png" "$tmp/t.tga" && { printf 'tga\n'; cat "$tmp/t.tga"; } >"$out/tga"
$IM "$tmp/src.png" -compress RLE "$tmp/tr.tga" && { printf 'tga\n'; cat "$tmp/tr.tga"; } >"$out/tga-rle"
$IM "$tmp/src.png" -type palette "$tmp/tp.tga" && { printf 'tga\n'; cat "$tmp/tp.tga"; } >"$out/tga-palette"
$IM "$tmp/src.png" "$tmp/g.gif" && { printf 'gif\n'; cat "$tmp/g.gif"; } >"$out/gif"
$IM "$tmp/src.png" -interlace GIF "$tmp/gi.gif" && { printf 'gif\n'; cat "$tmp/gi.gif"; } >"$out/gif-interlaced"
$IM "$tmp/src.png" "$tmp/p.png" && { printf 'png\n'; cat "$tmp/p.png"; } >"$out/png"
$IM "$tmp/src.png" -interlace PNG -depth 16 "$tmp/pi.png" && { printf 'png\n'; cat "$tmp/pi.png"; } >"$out/png-interlaced16"
$IM "$tmp/mono.png" -type palette PNG8:"$tmp/pp.png" && { printf 'png\n'; cat "$tmp/pp.png"; } >"$out/png-palette"
$IM "$tmp/src.png" -alpha on -channel A -evaluate set 50% "$tmp/pa.png" && { printf 'png\n'; cat "$tmp/pa.png"; } >"$out/png-alpha"
# PNG metadata chunks: profile, resolution, EXIF, XMP, plain and compressed texts (-z); and one
# made by hand with ImageMagick's raw EXIF profile text, a compressed iTXt and a zTXt.
EXIFTOOL="/usr/bin/exiftool -q -overwrite_original"
long=$(printf 'packed text %.0s' $(seq 40))
$IM "$tmp/src.png" -density 300 -units PixelsPerInch PNG24:"$tmp/pm.png" &&
  $EXIFTOOL "-icc_profile<=/usr/share/color/icc/sRGB.icc" -XMP-dc:Title=Harbour -EXIF:Artist=Ines \
    -EXIF:Orientation#=6 -PNG:Comment=plain "$tmp/pm.png" &&
  $EXIFTOOL -z "-PNG:Description=$long" "$tmp/pm.png" &&
  { printf 'png\n'; cat "$tmp/pm.png"; } >"$out/png-metadata"
/usr/bin/python3 - "$out/png-texts" <<'PY'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
exif = b'Exif\0\0MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0'
raw = b'\nexif\n%8d\n' % len(exif) + exif.hex().encode() + b'\n'
ihdr = struct.pack('>IIBBBBB', 3, 2, 8, 2, 0, 0, 0)
png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr)
       + chunk(b'zTXt', b'Raw profile type exif\0\0' + zlib.compress(raw))
       + chunk(b'iTXt', b'Comment\0\x01\0de\0Kommentar\0' + zlib.compress('dr\u00fcben'.encode()))
       + chunk(b'zTXt', b'Description\0\0' + zlib.compress(b'packed ' * 30))
       + chunk(b'IDAT', zlib.compress(bytes(2 * 10)))
       + chunk(b'tEXt', b'Comment\0after the image')
       + chunk(b'IEND', b''))
open(sys.argv[1], 'wb').write(b'png\n' + png)
PY
# What readers keep besides the pixels: profiles, XMP, IPTC, orientation, resolution, alpha.
ICC=/usr/share/color/icc
seed() { { printf '%s\n' "$1"; cat "$2"; } >"$out/$3"; }
meta="-XMP-dc:Title=Seed -IPTC:ObjectName=Seed"
$IM "$tmp/src.png" -compress none "$tmp/m.tif" && exiftool -q -overwrite_original "-ICC_Profile<=$ICC/Gray.icc" $meta \
  -XResolution=300 -YResolution=150 -ResolutionUnit=cm "$tmp/m.tif" && tiffset -s 274 6 "$tmp/m.tif" && seed tif "$tmp/m.tif" tif-meta
$IM "$tmp/src.png" -colorspace CMYK -compress none "$tmp/c.tif" &&
  exiftool -q -overwrite_original "-ICC_Profile<=$ICC/ghostscript/ps_cmyk.icc" "$tmp/c.tif" && seed tif "$tmp/c.tif" tif-cmyk-icc
$IM "$tmp/src.png" -define tiff:endian=msb -compress none "$tmp/e.tif" && exiftool -q -overwrite_original -Make=Seed \
  -DateTimeOriginal="2024:05:06 07:08:09" -GPSLatitude=47.37 -GPSLatitudeRef=N "$tmp/e.tif" && seed tif "$tmp/e.tif" tif-exif-gps
$IM "$tmp/src.png" -alpha on -channel A -fx 'i/w' +channel -define bmp:subtype=ARGB4444 BMP:"$tmp/a4.bmp" &&
  seed bmp "$tmp/a4.bmp" bmp16-argb4444
$IM "$tmp/src.png" -alpha on -channel A -fx 'i/w' +channel -type GrayscaleAlpha -compress none "$tmp/ga.tif" &&
  seed tif "$tmp/ga.tif" tif-grey-alpha
$IM "$tmp/src.png" -alpha on -channel A -fx 'i/w' +channel -compress RLE "$tmp/m.psd" &&
  exiftool -q -overwrite_original "-ICC_Profile<=$ICC/LStar-RGB.icc" $meta -Photoshop:XResolution=300 \
  -Photoshop:YResolution=300 "$tmp/m.psd" && seed psd "$tmp/m.psd" psd-meta-rgba
$IM "$tmp/src.png" -colorspace CMYK "$tmp/c.psd" &&
  exiftool -q -overwrite_original "-ICC_Profile<=$ICC/ghostscript/ps_cmyk.icc" "$tmp/c.psd" && seed psd "$tmp/c.psd" psd-cmyk-icc
$IM "$tmp/src.png" -alpha on -channel A -fx 'i/w' +channel -profile $ICC/LStar-RGB.icc -density 300 BMP:"$tmp/v5.bmp" &&
  seed bmp "$tmp/v5.bmp" bmp-v5-alpha-icc
# A 32-bit Targa with a TGA 2.0 extension area saying premultiplied alpha.
$IM "$tmp/src.png" -alpha on -channel A -fx 'i/w' +channel "$tmp/a.tga" && python3 -c "
import struct, sys
data = open(sys.argv[1], 'rb').read()
ext = bytearray(495); ext[0:2] = struct.pack('<H', 495); ext[494] = 4
open(sys.argv[1], 'wb').write(data + ext + struct.pack('<II', len(data), 0) + b'TRUEVISION-XFILE.\0')" "$tmp/a.tga" &&
  seed tga "$tmp/a.tga" tga-ext-premultiplied
# Today's formats, each written by its own Debian encoder.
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
# LZW with the predictor over flat bands in strips of 5 rows: strings longer than 32 bytes.
$IM -size 64x20 xc:navy -fill orange -draw "rectangle 0,8 63,13" -alpha off -type TrueColor -depth 8 -compress none "$tmp/fl.tif" &&
  tiffcp -c lzw:2 -r 5 "$tmp/fl.tif" "$tmp/flz.tif" && seed tif "$tmp/flz.tif" tif-lzw-pred-runs
# Variants of today's formats: grey, 16-bit, tiles, subsampling, mixed animation frames.
$IM "$tmp/src.png" -colorspace Gray -depth 8 "$tmp/g8.png"
$IM "$tmp/src.png" -colorspace Gray -depth 8 "$tmp/g8.pgm"
$IM "$tmp/src.png" -depth 16 "$tmp/s16.png"
$IM "$tmp/src.png" -depth 16 "$tmp/s16.ppm"
$IM -size 40x36 gradient:red-blue -depth 8 "$tmp/big.png"
cwebp -quiet -q 50 "$tmp/g8.png" -o "$tmp/wg.webp" && seed webp "$tmp/wg.webp" webp-grey
img2webp -loop 2 -lossy "$tmp/s8.png" -d 50 "$tmp/g8.png" -lossless "$tmp/sa.png" -o "$tmp/wm.webp" >/dev/null 2>&1 &&
  seed webp "$tmp/wm.webp" webp-anim-mixed
heif-enc -q 30 "$tmp/sa.png" -o "$tmp/ha.heic" >/dev/null && seed heic "$tmp/ha.heic" heic-alpha
heif-enc -q 30 -p chroma=444 "$tmp/g8.png" -o "$tmp/hg.heic" >/dev/null && seed heic "$tmp/hg.heic" heic-grey-444
avifenc -s 8 --min 30 --max 40 -d 10 "$tmp/s8.png" "$tmp/a10.avif" >/dev/null && seed avif "$tmp/a10.avif" avif-10bit
avifenc -s 8 --min 30 --max 40 -y 400 "$tmp/g8.png" "$tmp/ag.avif" >/dev/null && seed avif "$tmp/ag.avif" avif-grey
avifenc -s 8 --min 30 --max 40 --tilerowslog2 1 --tilecolslog2 1 "$tmp/big.png" "$tmp/at.avif" >/dev/null &&
  seed avif "$tmp/at.avif" avif-tiles
avifenc -s 8 --min 30 --max 40 --crop 0,0,10,6 "$tmp/s8.png" "$tmp/ac.avif" >/dev/null && seed avif "$tmp/ac.avif" avif-crop
cjxl -d 0 "$tmp/s16.png" "$tmp/x16.jxl" >/dev/null 2>&1 && seed jxl "$tmp/x16.jxl" jxl-16bit
cjxl -d 2 "$tmp/g8.png" "$tmp/xg.jxl" >/dev/null 2>&1 && seed jxl "$tmp/xg.jxl" jxl-grey
opj_compress -i "$tmp/g8.pgm" -o "$tmp/jg.jp2" -n 2 >/dev/null && seed jp2 "$tmp/jg.jp2" jp2-grey
opj_compress -i "$tmp/s16.ppm" -o "$tmp/j16.jp2" -n 2 >/dev/null && seed jp2 "$tmp/j16.jp2" jp2-16bit
opj_compress -i "$tmp/s8.ppm" -o "$tmp/js.jp2" -n 2 -s 2,2 >/dev/null && seed jp2 "$tmp/js.jp2" jp2-subsampled
opj_compress -i "$tmp/sa.png" -o "$tmp/ja.jp2" -n 2 >/dev/null && seed jp2 "$tmp/ja.jp2" jp2-alpha
opj_compress -i "$tmp/big.png" -o "$tmp/jt.j2k" -n 2 -t 16,16 -p RPCL -SOP -EPH >/dev/null && seed j2k "$tmp/jt.j2k" j2k-tiles
ls -la "$out"
