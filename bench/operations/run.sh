#!/usr/bin/env bash
# Resizing, rotation and colour effects (operations_bench, Google Benchmark), each beside
# ImageMagick doing the nearest equivalent; see README.md beside this script. Processor times:
# ours as "Quorvix" (fresh memory each round, as a converter run) and "Quorvix reused memory",
# ImageMagick's as measured by the benchmark. No output files: the size column is -.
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
