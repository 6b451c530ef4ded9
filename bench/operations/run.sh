#!/usr/bin/env bash
# Resizing, rotation and colour effects (operations_bench, Google Benchmark), each beside
# ImageMagick doing the nearest equivalent; see README.md beside this script. Processor times:
# ours as "Quorvix" (fresh memory each round, as a converter run) and "Quorvix reused memory",
# ImageMagick's as measured by the benchmark (no output files: the size column is -); then whole
# converter runs beside the peer programs, timed by hyperfine.
# Usage: bench/operations/run.sh BUILD_DIR WORK_DIR (see bench/lib.sh)
source "$(dirname "$0")/../lib.sh"
bench_setup "$@"
bench="$BUILD/bench/operations/operations_bench"
bench_need "$bench"

"$bench" --size="$SIZE" --benchmark_repetitions="$RUNS" --benchmark_report_aggregates_only=true \
    --benchmark_out="$WORK/operations.json" --benchmark_out_format=json >&2
/usr/bin/python3 - "$WORK/operations.json" <<'PY'
import json, sys
tools = {"quorvix": "Quorvix", "quorvix_reused_memory": "Quorvix reused memory", "imagemagick": "ImageMagick"}
scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") != "median" or b.get("error_occurred"):
        continue
    case, kind = b["run_name"].split("/", 1)
    kind = kind.split("/")[0]
    # ImageMagick's figure is its measured processor time (manual time), ours the CPU time.
    seconds = (b["real_time"] if kind == "imagemagick" else b["cpu_time"]) * scale[b["time_unit"]]
    print(f"ROW\t{case}\t{tools[kind]}\t{seconds:.6f}\t-")
PY

# Whole runs: a 12-megapixel JPEG to a 25 % JPEG (quality 90) with the Lanczos-3 filter, against
# vipsthumbnail (same output size) and ImageMagick. The photo is cut from the largest picture of
# Debian's mate-backgrounds (apt-get install mate-backgrounds) when it is installed, else a
# photo-like plasma of SIZE. hyperfine's lines on standard error give user and system time too.
bench_need hyperfine "$MAGICK" "$HUSH" vipsthumbnail
photo=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
if [[ ! -s $WORK/photo-$SIZE.jpg ]]; then
    if [[ -f $photo ]]; then
        "$MAGICK" "$photo" -resize "$SIZE^" -gravity center -extent "$SIZE" -quality 90 "$WORK/photo-$SIZE.jpg"
    else
        "$MAGICK" -size "$SIZE" -seed 42 plasma:fractal -blur 0x1 -alpha off -quality 90 "$WORK/photo-$SIZE.jpg"
    fi
fi
width=${SIZE%x*} height=${SIZE#*x}
quarter=$(((width + 2) / 4))x$(((height + 2) / 4))
bench_case jpg-to-quarter-lanczos \
    QuorvixHush "$HUSH -i $WORK/photo-$SIZE.jpg -o $WORK/hush-quarter.jpg -s 25% -filter lanczos" "$WORK/hush-quarter.jpg" \
    vipsthumbnail "vipsthumbnail $WORK/photo-$SIZE.jpg --size $quarter -o $WORK/vips-quarter.jpg[Q=90]" "$WORK/vips-quarter.jpg" \
    ImageMagick "$MAGICK $WORK/photo-$SIZE.jpg -filter Lanczos -resize 25% -quality 90 $WORK/magick-quarter.jpg" "$WORK/magick-quarter.jpg"

# Whole process: the same photo turned by 10 degrees with Catmull-Rom sampling (and bilinear, to
# set beside libvips' default), JPEG to JPEG, beside libvips (bilinear and bicubic) and ImageMagick's distortion with the same
# interpolation. Peak memory and processor time of one run of each go to standard error.
bench_need vips
photo=$WORK/photo-$SIZE.jpg
rotate_tools=(Quorvix "Quorvix bilinear" "vips bilinear" "vips bicubic" ImageMagick)
rotate_commands=(
    "$HUSH -i $photo -o $WORK/turned_q.jpg -r 10 -filter bicubic"
    "$HUSH -i $photo -o $WORK/turned_ql.jpg -r 10 -filter bilinear"
    "vips rotate $photo $WORK/turned_vl.jpg 10"
    "vips rotate $photo $WORK/turned_vc.jpg 10 --interpolate bicubic"
    "$MAGICK $photo -filter Point -interpolate Catrom -distort SRT 10 $WORK/turned_m.jpg"
)
rotate_outputs=("$WORK/turned_q.jpg" "$WORK/turned_ql.jpg" "$WORK/turned_vl.jpg" "$WORK/turned_vc.jpg" "$WORK/turned_m.jpg")
rotate_args=()
for i in "${!rotate_tools[@]}"; do
    rotate_args+=("${rotate_tools[$i]}" "${rotate_commands[$i]}" "${rotate_outputs[$i]}")
done
bench_case rotate_12mp_10deg_bicubic "${rotate_args[@]}"
for i in "${!rotate_tools[@]}"; do
    # %M: peak resident set in KiB; %U, %S: processor seconds.
    rm -f "${rotate_outputs[$i]}"
    # shellcheck disable=SC2086 # the command is split into its words (no spaces in the paths)
    read -r kib user system < <(/usr/bin/time -f "%M %U %S" ${rotate_commands[$i]} 2>&1 >/dev/null | tail -1)
    echo "rotate_12mp_10deg_bicubic ${rotate_tools[$i]}: peak $((kib / 1024)) MB," \
        "user+sys $(awk "BEGIN { print $user + $system }") s" >&2
done
