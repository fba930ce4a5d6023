#!/usr/bin/env bash
# Runs one fuzz target for NW_FUZZ_SECONDS seconds (default 30), starting
# from its seed corpus; new inputs go to WORK/corpus, a crashing input to
# WORK/artifacts. Prints one line of figures; on a finding, the fuzzer's
# report, and exits non-zero.
# Usage: run_fuzz_target.sh TARGET SEED_DIR WORK_DIR
set -uo pipefail
if [ $# -ne 3 ]; then
    echo "usage: $0 TARGET SEED_DIR WORK_DIR" >&2
    exit 2
fi
target="$1" seeds="$2" work="$3"
seconds="${NW_FUZZ_SECONDS:-30}"
name="$(basename "$target")"
mkdir -p "$work/corpus" "$work/artifacts"
"$target" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$work/corpus" "$seeds" > "$work/log" 2>&1
status=$?
runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)"
inputs="$(find "$work/corpus" -type f | wc -l)"
if [ "$status" -ne 0 ]; then
    echo "$name: FAILED after ${runs:-?} executions (status $status); the input is in $work/artifacts"
    tail -n 60 "$work/log"
    exit 1
fi
echo "$name: ${runs:-?} executions in ${seconds} s, $inputs inputs learnt (seeds: $seeds)"
