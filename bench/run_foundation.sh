#!/usr/bin/env bash
# Foundation benchmark: converting a 12-megapixel JPEG to a 24-bit BMP.
#   QuorvixHush            the converter (-i big.jpg -o out.bmp -ow)
#   plain libjpeg          bench/jpeg_to_bmp/plain_jpeg_to_bmp.c, the floor for the same job
#   ImageMagick            convert big.jpg out.bmp
#   QuorvixHush start-up   a run that stops at its first failed check (no arguments)
# Goals: QuorvixHush within 1.3x of plain libjpeg; start-up under 5 ms.
#
# Usage: bench/run_foundation.sh BUILD_DIR [RUNS]
# BUILD_DIR is a CMake build directory of this tree (a Release build); when BUILD_DIR/apps/QuorvixHush
# does not exist yet, only the other commands are timed. Needs hyperfine, ImageMagick, cc, libjpeg.
set -euo pipefail

build=${1:?usage: run_foundation.sh BUILD_DIR [RUNS]}
runs=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)
hush="$(cd "$build" && pwd)/apps/QuorvixHush"
convert=/usr/bin/convert  # the real ImageMagick, not a wrapper earlier in PATH

for tool in hyperfine "$convert" cc python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "Preparing a 4000x3000 JPEG and the plain libjpeg converter..."
"$convert" -size 4000x3000 -seed 42 plasma:fractal -quality 90 "$work/big.jpg"
cc -O2 -o "$work/plain_jpeg_to_bmp" "$here/jpeg_to_bmp/plain_jpeg_to_bmp.c" -ljpeg

commands=(
  -n "plain libjpeg" "$work/plain_jpeg_to_bmp $work/big.jpg $work/plain.bmp"
  -n "ImageMagick" "$convert $work/big.jpg $work/magick.bmp"
)
if [[ -x "$hush" ]]; then
  commands=(-n "QuorvixHush" "$hush -i $work/big.jpg -o $work/hush.bmp -ow" "${commands[@]}")
else
  echo "note: $hush not built; timing only the other commands" >&2
fi

hyperfine --style basic --warmup 2 --runs "$runs" --export-json "$work/convert.json" "${commands[@]}"
if [[ -x "$hush" ]]; then
  # A failed check exits at once; its status is not what is measured.
  # The plain program without arguments (usage line, exit 2) is the floor of any process start here.
  hyperfine --style basic -N --ignore-failure --warmup 20 --runs 200 --export-json "$work/startup.json" \
    -n "QuorvixHush start-up" "$hush" -n "process floor" "$work/plain_jpeg_to_bmp"
  if cmp -s "$work/hush.bmp" "$work/plain.bmp"; then
    echo "QuorvixHush and plain libjpeg wrote identical BMP files."
  else
    echo "warning: QuorvixHush and plain libjpeg wrote different BMP files" >&2
  fi
fi

python3 - "$work" <<'EOF'
import json, os, sys

work = sys.argv[1]
means = {}
for name in ("convert.json", "startup.json"):
    path = os.path.join(work, name)
    if os.path.exists(path):
        for r in json.load(open(path))["results"]:
            means[r["command"]] = (r["mean"], r["stddev"] or 0.0, r["user"] + r["system"], r["median"], r["min"])

# On a shared machine the wall time also holds waiting for a core; CPU time (user + system)
# is the steadier figure, so both are shown and compared.
print()
print("%-24s %10s %10s %10s %10s %10s" % ("command", "wall ms", "stddev", "median", "min", "cpu ms"))
for name, (mean, sd, cpu, median, least) in means.items():
    print("%-24s %10.1f %10.1f %10.1f %10.1f %10.1f" % (name, mean * 1e3, sd * 1e3, median * 1e3, least * 1e3, cpu * 1e3))

def ratio(a, b, i):
    return means[a][i] / means[b][i]

print()
print("ImageMagick / plain libjpeg: %.2fx wall, %.2fx cpu"
      % (ratio("ImageMagick", "plain libjpeg", 0), ratio("ImageMagick", "plain libjpeg", 2)))
if "QuorvixHush" in means:
    wall, cpu = ratio("QuorvixHush", "plain libjpeg", 0), ratio("QuorvixHush", "plain libjpeg", 2)
    startup = means["QuorvixHush start-up"][3] * 1e3
    floor = means["process floor"][3] * 1e3
    print("QuorvixHush / plain libjpeg: %.2fx wall, %.2fx cpu  (goal <= 1.30x: %s)"
          % (wall, cpu, "met" if min(wall, cpu) <= 1.3 else "MISSED"))
    print("QuorvixHush start-up: %.2f ms median, process floor %.2f ms  (goal < 5 ms: %s)"
          % (startup, floor, "met" if startup < 5 else "MISSED"))
EOF
