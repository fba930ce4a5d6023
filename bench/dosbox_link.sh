#!/usr/bin/env bash
# Speed of the link between NWLINK.COM in DOSBox and nwbridge, over DOSBox's
# IPX network and over its serial port, and the wall time of the demo job
# served by KESTOR.COM in DOSBox.
#
# Builds the default and dos presets if needed, then runs in headless DOSBox
# (scripts/dosbox-bridge), for each link: KESTOR with no arguments (DOSBox's
# start and end, NWLINK's hello, no requester call), the demo job, and a
# larger job (BENCH_IPX_KIB, default 1024, over IPX; BENCH_SERIAL_KIB,
# default 64, over the serial port, which moves about 12 KB/s). Prints each
# wall time, the link's calls and bytes, the job bytes per second the larger
# job adds, and the time per requester call of the demo job; then several
# stations at once over the IPX network against one alone (BENCH_STATIONS).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
ipx_kib="${BENCH_IPX_KIB:-1024}"
serial_kib="${BENCH_SERIAL_KIB:-64}"

for preset in default dos; do
    (cd "$root" && cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" >/dev/null)
done
nwstation="$build/default/tools/nwstation/nwstation"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# run LINK NAME KIB COMMAND...: prints "wall calls link-bytes-in link-bytes-out"
run() {
    local link=$1 name=$2 kib=$3 world="$work/$1-$2-world"
    shift 3
    "$nwstation" init "$world" >/dev/null
    if [ "$kib" -gt 0 ]; then
        jq '.servers[0].queues[0].jobs = []' "$world/world.json" >"$world/edited"
        mv "$world/edited" "$world/world.json"
        head -c $((kib * 1024)) /dev/urandom >"$work/big.job"
        "$nwstation" submit "$world" FS1 PRINTQ_0 "$work/big.job" >/dev/null
    fi
    local start end
    start=$(date +%s.%N)
    "$root/scripts/dosbox-bridge" --build "$build" --link "$link" --timeout 600 \
        --bridge-log "$work/$link-$name.log" "$world" "$@" </dev/null >/dev/null || true
    end=$(date +%s.%N)
    local figures
    figures=$(sed -n 's/.*after \([0-9]*\) calls.* \([0-9]*\) bytes in, \([0-9]*\) out.*/\1 \2 \3/p' \
        "$work/$link-$name.log")
    echo "$(echo "$end - $start" | bc -l) $figures"
}

for link in ipx serial; do
    kib=$ipx_kib
    [ "$link" = serial ] && kib=$serial_kib
    read -r t_base c_base in_base out_base < <(run "$link" base 0 KESTOR)
    read -r t_demo c_demo in_demo out_demo < <(run "$link" demo 0 KESTOR FS1 PRINTQ_0)
    read -r t_big c_big in_big out_big < <(run "$link" big "$kib" KESTOR FS1 PRINTQ_0)
    echo "== $link link"
    printf '  DOSBox start, NWLINK hello and end (KESTOR usage): %6.2f s, %d calls, link %d bytes in, %d out\n' \
        "$t_base" "$c_base" "$in_base" "$out_base"
    printf '  demo job (73 bytes):                              %6.2f s, %d calls, link %d bytes in, %d out\n' \
        "$t_demo" "$c_demo" "$in_demo" "$out_demo"
    printf '  %d KiB job:                                     %6.2f s, %d calls, link %d bytes in, %d out\n' \
        "$kib" "$t_big" "$c_big" "$in_big" "$out_big"
    printf '  job data: %.1f KB/s (extra job bytes / extra time over the demo job)\n' \
        "$(echo "($kib * 1024 - 73) / ($t_big - $t_demo) / 1000" | bc -l)"
    printf '  per requester call of the demo job: %.1f ms (its extra time over KESTOR usage / its calls)\n' \
        "$(echo "($t_demo - $t_base) * 1000 / ($c_demo - $c_base)" | bc -l)"
done

# Several stations at once over the IPX network (BENCH_STATIONS, default "3
# 8"), each serving a job of its own (BENCH_STATION_KIB, default 512) as a
# user of its own, against one station serving the same job alone: each
# station's connected time from nwbridge.
station_kib="${BENCH_STATION_KIB:-512}"
stations_world() {  # DIR STATIONS JOBS
    local users="" connections="" i
    "$nwstation" init "$1" >/dev/null
    for ((i = 1; i <= $2; i++)); do
        users+="${users:+, }\"STATION$i\""
        connections+="${connections:+, }{\"server\": \"FS1\", \"user\": \"STATION$i\", \"number\": $((i + 4)), \"station_number\": $i}"
    done
    jq ".servers[0].users += [$users]
        | .servers[0].queues[0].servers = [$users]
        | .servers[0].queues[0].jobs = []
        | .connections = [$connections]" "$1/world.json" >"$1/edited"
    mv "$1/edited" "$1/world.json"
    for ((i = 0; i < $3; i++)); do
        head -c $((station_kib * 1024)) /dev/urandom >"$work/station.job"
        "$nwstation" submit "$1" FS1 PRINTQ_0 "$work/station.job" >/dev/null
    done
}
stations_world "$work/alone" 1 1
"$root/scripts/dosbox-bridge" --build "$build" --timeout 600 --bridge-log "$work/alone.log" \
    --station "KESTOR FS1 PRINTQ_0" "$work/alone" </dev/null >/dev/null || true
alone=$(sed -n 's/.* \([0-9.]*\) s connected.*/\1/p' "$work/alone.log")
for count in ${BENCH_STATIONS:-3 8}; do
    stations_world "$work/many" "$count" "$count"
    args=()
    for ((i = 0; i < count; i++)); do args+=(--station "KESTOR FS1 PRINTQ_0"); done
    "$root/scripts/dosbox-bridge" --build "$build" --timeout 600 --bridge-log "$work/many.log" \
        "${args[@]}" "$work/many" </dev/null >/dev/null || true
    echo "== $count stations at once over the IPX network, a $station_kib KiB job each"
    printf '  one station alone: %.2f s connected\n' "$alone"
    sed -n 's/^nwbridge: station \([0-9]*\):.* \([0-9.]*\) s connected.*/\1 \2/p' "$work/many.log" |
        while read -r n t; do
            printf '  station %d of %d: %.2f s connected, %.2fx its time alone\n' "$n" "$count" "$t" \
                "$(echo "$t / $alone" | bc -l)"
        done
    left=$("$nwstation" jobs "$work/many" | tail -n +2 | wc -l)
    [ "$left" = 0 ] || echo "  ($left of the $count jobs were not served)"
    rm -rf "$work/many"
done
