# Shared by the area scripts bench/*/run.sh, which all follow one contract:
#   bench/AREA/run.sh BUILD_DIR WORK_DIR
# BUILD_DIR is a release build configured with -DQUORVIX_BENCH=ON; WORK_DIR holds the inputs and
# outputs. A script prints one line per timed command on standard output,
#   ROW <tab> case <tab> tool <tab> median seconds <tab> output bytes or -
# where tools whose names begin with "Quorvix" are ours and the others are the peers; everything
# else goes to standard error. RUNS sets the timed runs per command (default 5), SIZE the
# picture size (default 4000x3000, 12 megapixels).
set -euo pipefail

RUNS=${RUNS:-5}
SIZE=${SIZE:-4000x3000}
MAGICK=/usr/bin/convert # the real ImageMagick, not a wrapper earlier in PATH

# bench_setup BUILD_DIR WORK_DIR: sets BUILD and WORK (absolute) and HUSH.
bench_setup() {
    [[ $# -eq 2 ]] || { echo "usage: $0 BUILD_DIR WORK_DIR" >&2; exit 2; }
    BUILD=$(cd "$1" && pwd)
    mkdir -p "$2"
    WORK=$(cd "$2" && pwd)
    HUSH=$BUILD/apps/QuorvixHush
}

# bench_need PROGRAM...: stops with a message when a program is missing.
bench_need() {
    local program
    for program in "$@"; do
        command -v "$program" >/dev/null || { echo "missing: $program" >&2; exit 2; }
    done
}

# bench_case CASE [hyperfine options --] TOOL COMMAND OUTPUT [TOOL COMMAND OUTPUT]...
# Times the commands in one hyperfine run and prints their ROW lines. OUTPUT is the file the
# command writes (removed before every run, so each run writes a new file), or - for none.
bench_case() {
    local name=$1 options=() commands=() outputs=() tools=()
    shift
    if [[ " $* " == *" -- "* ]]; then
        while [[ $1 != -- ]]; do options+=("$1"); shift; done
        shift
    fi
    while (($#)); do
        tools+=("$1"); commands+=(-n "$1" "$2"); outputs+=("$3")
        shift 3
    done
    # Each command's output is removed before each of its runs; commands without one do nothing.
    local prepare=() output any=
    for output in "${outputs[@]}"; do
        if [[ $output == - ]]; then prepare+=(--prepare true); else prepare+=(--prepare "rm -f $output"); any=1; fi
    done
    [[ -n $any ]] || prepare=()
    local json=$WORK/$name.json
    hyperfine --style basic --warmup 1 --runs "$RUNS" "${prepare[@]}" "${options[@]}" \
        --export-json "$json" "${commands[@]}" >&2
    /usr/bin/python3 - "$json" "$name" "${tools[@]}" -- "${outputs[@]}" <<'PY'
import json, os, sys
args = sys.argv[1:]
path, case = args[0], args[1]
split = args.index("--")
tools, outputs = args[2:split], args[split + 1:]
medians = {r["command"]: r["median"] for r in json.load(open(path))["results"]}
for tool, output in zip(tools, outputs):
    size = str(os.path.getsize(output)) if output != "-" and os.path.exists(output) else "-"
    print(f"ROW\t{case}\t{tool}\t{medians[tool]:.6f}\t{size}")
PY
}
