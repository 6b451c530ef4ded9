#!/usr/bin/env bash
# Peak resident memory of whole conversions: a 12 and a 48 megapixel JPEG photo to BMP, PNG, GIF
# and JPEG, and the 12 megapixel photo rotated by 45 degrees; ours beside libvips and ImageMagick.
# Standard error gets a table: the peak resident set (/usr/bin/time -v, "Maximum resident set
# size") in MB and its ratio to the working picture (width*height*3 bytes; for the rotation, to
# its source). Standard output gets the ROW lines of bench/lib.sh with the peak in MB where the
# others give seconds (lower is better in both). One run each: the peak does not vary.
# The photo is the largest of Debian's mate-backgrounds, stretched to each size.
# Usage: bench/memory/run.sh BUILD_DIR WORK_DIR (see bench/lib.sh; RUNS and SIZE are not used)
source "$(dirname "$0")/../lib.sh"
bench_setup "$@"
bench_need "$HUSH" vips "$MAGICK" /usr/bin/time
photo=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
[[ -f $photo ]] || { echo "missing: $photo (package mate-backgrounds)" >&2; exit 2; }

# peak_kb COMMAND...: runs the command and prints its peak resident set in kB.
peak_kb() {
    /usr/bin/time -v "$@" 2>"$WORK/time.txt" >/dev/null || { cat "$WORK/time.txt" >&2; exit 1; }
    awk -F': ' '/Maximum resident set size/ {print $2}' "$WORK/time.txt"
}

# row CASE TOOL PICTURE_BYTES COMMAND...: prints CASE, TOOL, peak MB and the ratio.
row() {
    local case=$1 tool=$2 bytes=$3 kb
    shift 3
    kb=$(peak_kb "$@")
    awk -v c="$case" -v t="$tool" -v kb="$kb" -v b="$bytes" \
        'BEGIN { printf "%s\t%s\t%.1f\t%.2f\n", c, t, kb / 1024, kb * 1024 / b > "/dev/stderr"
                 printf "ROW\t%s\t%s\t%.1f\t-\n", c, t, kb / 1024 }'
}

printf 'case\ttool\tpeak MB\tratio to picture\n' >&2
for size in 4000x3000 8000x6000; do
    input=$WORK/photo-$size.jpg
    [[ -f $input ]] || "$MAGICK" "$photo" -resize "$size!" -quality 90 "$input"
    w=${size%x*} h=${size#*x}
    bytes=$((w * h * 3))
    mp=$((w * h / 1000000))MP
    for ext in bmp png gif jpg; do
        out=$WORK/out-$size.$ext
        rm -f "$out"
        row "$mp JPEG to ${ext^^}" QuorvixHush "$bytes" "$HUSH" -i "$input" -o "$out" -ow
        rm -f "$out"
        row "$mp JPEG to ${ext^^}" vips "$bytes" vips copy "$input" "$out"
        rm -f "$out"
        # ImageMagick's GIF colour reduction of 48 megapixels runs for the better part of an hour.
        if [[ $ext != gif || $size == 4000x3000 ]]; then
            row "$mp JPEG to ${ext^^}" ImageMagick "$bytes" "$MAGICK" "$input" "$out"
            rm -f "$out"
        fi
    done
done
input=$WORK/photo-4000x3000.jpg
out=$WORK/rotated.bmp
bytes=$((4000 * 3000 * 3))
row "12MP rotate 45" QuorvixHush "$bytes" "$HUSH" -i "$input" -o "$out" -r 45 -ow
rm -f "$out"
row "12MP rotate 45" vips "$bytes" vips rotate "$input" "$out" 45
rm -f "$out"
row "12MP rotate 45" ImageMagick "$bytes" "$MAGICK" "$input" -rotate 45 "$out"
rm -f "$out"
