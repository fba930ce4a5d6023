#!/usr/bin/env bash
# Guest memory writes of KESTOR.COM under dosrun, per 8 KiB round of its copy.
#
# Builds the default preset's nwstation and dosrun and the dos preset's
# KESTOR.COM if needed, serves a job of 8 MiB and one of 16 MiB with
# dosrun KESTOR.COM, counting every guest memory write and INT 21h
# (bench/guest_write_counter.cpp, loaded with LD_PRELOAD), and prints both
# counts and their difference per 8 KiB round: what the copy loop itself
# costs, without the fixed cost of the steps around it.
set -euo pipefail
. "$(dirname "$0")/common.sh"
bench_build nwstation dosrun dos
nwstation="$build/tools/nwstation/nwstation"
dosrun="$build/tools/dosrun/dosrun"
kestor_com="$root/build/dos/KESTOR.COM"

c++ -O2 -std=c++20 -shared -fPIC -o "$work/guest_write_counter.so" \
    "$root/bench/guest_write_counter.cpp" -ldl

# Serves one job of $1 MiB and echoes "writes int21".
count() {
    local mib="$1" dir="$work/world-$1"
    empty_queue_world "$dir"
    head -c "$((mib * 1024 * 1024))" /dev/urandom > "$dir/job.bin"
    "$nwstation" submit "$dir" FS1 PRINTQ_0 "$dir/job.bin" >/dev/null
    local report
    report="$(cd "$dir/run" && NWSTATION="$dir" LD_PRELOAD="$work/guest_write_counter.so" \
        "$dosrun" "$kestor_com" FS1 PRINTQ_0 2>&1 >/dev/null | grep '^guest_writes=')"
    cmp -s "$dir/job.bin" "$dir/run/printq.out" || { echo "printq.out differs" >&2; exit 1; }
    local writes="${report#guest_writes=}"; writes="${writes%% *}"
    echo "$writes ${report#*int21=}"
}

read -r w8 i8 < <(count 8)
read -r w16 i16 < <(count 16)
printf '%-26s %14s %8s\n' "" "guest writes" "INT 21h"
printf '%-26s %14s %8s\n' "KESTOR.COM, 8 MiB job" "$w8" "$i8"
printf '%-26s %14s %8s\n' "KESTOR.COM, 16 MiB job" "$w16" "$i16"
awk -v a="$w8" -v b="$w16" -v ia="$i8" -v ib="$i16" 'BEGIN {
    printf "per 8 KiB round: %.1f guest writes, %.1f INT 21h\n", (b - a) / 1024, (ib - ia) / 1024 }'
