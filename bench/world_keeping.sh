#!/usr/bin/env bash
# Wall time of one KESTOR run with the world kept on disk (every answered
# change written and synced): on the demo job, and on a queue of 1,000 jobs
# (BENCH_JOBS to change it). Prints the best and the median of BENCH_RUNS
# runs (default 15) of each.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/default"
jobs="${BENCH_JOBS:-1000}"
runs="${BENCH_RUNS:-15}"

if [ ! -x "$build/kestor/kestor" ] || [ ! -x "$build/tools/nwstation/nwstation" ]; then
    (cd "$root" && cmake --preset default >/dev/null)
    cmake --build "$build" --target kestor nwstation
fi
kestor="$build/kestor/kestor"
nwstation="$build/tools/nwstation/nwstation"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run"

# A fresh world for each run: the demo world, plus $2 - 1 more small jobs.
make_world() {
    local dir="$1" count="$2"
    rm -rf "$dir"
    "$nwstation" init "$dir" >/dev/null
    [ "$count" -le 1 ] && return
    python3 - "$dir" "$count" <<'PY'
import json, sys
d, count = sys.argv[1], int(sys.argv[2])
w = json.load(open(d + "/world.json"))
q = w["servers"][0]["queues"][0]
for n in range(2, count + 1):
    f = "files/FS1-PRINTQ_0-%d" % n
    open(d + "/" + f, "w").write("job %d\r\n" % n)
    q["jobs"].append({"number": n, "file": f, "type": 0, "description": "job", "client": "BOB"})
json.dump(w, open(d + "/world.json", "w"), indent=2)
PY
}

measure() {
    local label="$1" count="$2" times=()
    for _ in $(seq "$runs"); do
        make_world "$work/world" "$count"
        local start end
        start=$(date +%s%N)
        (cd "$work/run" && NWSTATION="$work/world" "$kestor" FS1 PRINTQ_0 >/dev/null)
        end=$(date +%s%N)
        times+=($(( (end - start) / 1000 )))
    done
    sorted=($(printf '%s\n' "${times[@]}" | sort -n))
    printf '%-28s best %6.1f ms   median %6.1f ms   (%d runs)\n' "$label" \
        "$(echo "${sorted[0]} / 1000" | bc -l)" "$(echo "${sorted[$(( runs / 2 ))]} / 1000" | bc -l)" "$runs"
}

measure "KESTOR, demo job" 1
measure "KESTOR, queue of $jobs jobs" "$jobs"
