#!/usr/bin/env bash
# Speed of the serial link between NWLINK.COM in DOSBox and nwbridge, and the
# wall time of the demo job served by KESTOR.COM in DOSBox.
#
# Builds the default and dos presets if needed, then runs in headless DOSBox
# (scripts/dosbox-bridge): KESTOR with no arguments (DOSBox's start and end,
# NWLINK's hello, no requester call), the demo job, and a job of 64 KiB
# (BENCH_KIB to change it). Prints each wall time, the bytes nwbridge sent and
# received, and the job bytes per second that the larger job adds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
kib="${BENCH_KIB:-64}"

for preset in default dos; do
    (cd "$root" && cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" >/dev/null)
done
nwstation="$build/default/tools/nwstation/nwstation"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# run NAME WORLD-EDIT COMMAND...: prints "NAME wall link-bytes"
run() {
    local name=$1 world="$work/$1-world"
    shift
    "$nwstation" init "$world" >/dev/null
    if [ "$name" = big ]; then
        jq '.servers[0].queues[0].jobs = []' "$world/world.json" >"$world/edited"
        mv "$world/edited" "$world/world.json"
        head -c $((kib * 1024)) /dev/urandom >"$work/big.job"
        "$nwstation" submit "$world" FS1 PRINTQ_0 "$work/big.job" >/dev/null
    fi
    local start end
    start=$(date +%s.%N)
    "$root/scripts/dosbox-bridge" --build "$build" --timeout 600 --bridge-log "$work/$name.log" \
        "$world" "$@" >/dev/null || true
    end=$(date +%s.%N)
    local bytes
    bytes=$(sed -n 's/.* \([0-9]*\) bytes in, \([0-9]*\) out.*/\1 \2/p' "$work/$name.log")
    echo "$name $(echo "$end - $start" | bc -l) $bytes"
}

read -r _ t_base in_base out_base < <(run base KESTOR)
read -r _ t_demo in_demo out_demo < <(run demo KESTOR FS1 PRINTQ_0)
read -r _ t_big in_big out_big < <(run big KESTOR FS1 PRINTQ_0)

printf 'DOSBox start, NWLINK hello and end (KESTOR usage): %.2f s, link %d bytes in, %d out\n' \
    "$t_base" "$in_base" "$out_base"
printf 'demo job (73 bytes) in DOSBox:                     %.2f s, link %d bytes in, %d out\n' \
    "$t_demo" "$in_demo" "$out_demo"
printf '%d KiB job in DOSBox:                              %.2f s, link %d bytes in, %d out\n' \
    "$kib" "$t_big" "$in_big" "$out_big"
printf 'job data over the link: %.1f KB/s (extra job bytes / extra time over the demo job)\n' \
    "$(echo "($kib * 1024 - 73) / ($t_big - $t_demo) / 1000" | bc -l)"
printf 'link bytes both ways during the %d KiB job: %.1f KB/s over its extra time\n' "$kib" \
    "$(echo "($in_big + $out_big - $in_base - $out_base) / ($t_big - $t_base) / 1000" | bc -l)"
