#!/usr/bin/env bash
# Time of one KESTOR run on a small job and on queues of growing length.
#
# Builds the default preset if needed and prints the median wall time of
# BENCH_RUNS runs (default 5) of KESTOR serving one job: the built-in demo
# world (no NWSTATION, nothing saved), the demo world in a directory (loaded
# and saved like any world), and worlds whose queue holds 1, 100, 1,000,
# 10,000 and 100,000 jobs of a few bytes each (BENCH_QUEUES to change the
# list), then how many times longer each queue's run took than the one ten
# times shorter before it (1.0 x 10 for time in proportion to the queue).
# It also pairs each of BENCH_RUNS runs on the demo world in a directory
# with `cat` of the same job's file to a new file in a fresh folder (the
# redirection made by this script, outside the timing) and prints the
# median of the pairs' ratios: the small job against the plain copy a user
# would make. Each run gets a fresh copy of its world, made outside the timing. The time
# per run grows with the queue because the run loads the whole world.json
# (one listing of files/, no call per job file) and rewrites it, synced,
# when the job is finished (the stations' state, in stations.json, is
# written at each answered change and never synced). Then BENCH_RUNS
# interleaved pairs of KESTOR.COM under dosrun and the host KESTOR on the
# same job, built in and in a directory, each printed as the median of the
# pairs' ratios: what running the DOS program itself costs on a small job.
set -euo pipefail
. "$(dirname "$0")/common.sh"
runs="${BENCH_RUNS:-5}"
queues="${BENCH_QUEUES:-1 100 1000 10000 100000}"

bench_build kestor nwstation dosrun dos
bench_measurer
kestor="$build/kestor/kestor"
nwstation="$build/tools/nwstation/nwstation"
dosrun="$build/tools/dosrun/dosrun"
kestor_com="$root/build/dos/KESTOR.COM"

# A world in $1 whose queue holds $2 jobs, each with a file of its own.
make_queue_world() {
    local dir="$1" jobs="$2"
    mkdir -p "$dir/files"
    awk -v n="$jobs" -v dir="$dir" 'BEGIN {
        print "{"
        print "  \"requester\": \"shell\","
        print "  \"country\": 1,"
        print "  \"connections\": [ { \"server\": \"FS1\", \"user\": \"ALICE\", \"number\": 5 } ],"
        print "  \"servers\": [ {"
        print "    \"name\": \"FS1\", \"version\": \"3.11\","
        print "    \"users\": [\"SUPERVISOR\", \"ALICE\", \"BOB\"],"
        print "    \"queues\": [ { \"name\": \"PRINTQ_0\", \"servers\": [\"ALICE\"], \"jobs\": ["
        for (i = 1; i <= n; i++) {
            printf "      { \"number\": %d, \"file\": \"files/FS1-PRINTQ_0-%d\", \"type\": 0, \"description\": \"bench\", \"client\": \"BOB\" }%s\n", i, i, (i < n ? "," : "")
            printf "job %d\r\n", i > (dir "/files/FS1-PRINTQ_0-" i)
            close(dir "/files/FS1-PRINTQ_0-" i)
        }
        print "    ] } ]"
        print "  } ],"
        print "  \"faults\": []"
        print "}"
    }' > "$dir/world.json"
}

# Runs KESTOR $runs times on fresh copies of the world in $1 ("" for the
# built-in demo world) and echoes the median wall time in milliseconds.
time_runs() {
    local template="$1" report
    : > "$work/walls"
    for _ in $(seq "$runs"); do
        rm -rf "$work/w" "$work/run"
        mkdir -p "$work/run"
        [ -n "$template" ] && cp -a "$template" "$work/w"
        report="$(cd "$work/run" && if [ -n "$template" ]; then
            NWSTATION="$work/w" "$work/run_measured" "$kestor" FS1 PRINTQ_0
        else
            env -u NWSTATION "$work/run_measured" "$kestor" FS1 PRINTQ_0
        fi 2>&1 >/dev/null | tail -n 1)"
        case "$report" in
            *"status=0") ;;
            *) echo "failed: KESTOR on ${template:-the demo world} ($report)" >&2; exit 1 ;;
        esac
        local wall="${report#wall=}"
        echo "${wall%% *}" >> "$work/walls"
    done
    median < "$work/walls" | awk '{ printf "%.1f", $1 * 1000 }'
}

printf '%-36s %14s\n' "KESTOR serving one job" "wall (ms)"
printf '%-36s %14s\n' "demo world, built in (not saved)" "$(time_runs "")"
"$nwstation" init "$work/demo" >/dev/null
printf '%-36s %14s\n' "demo world in a directory" "$(time_runs "$work/demo")"

# One run's wall time, in seconds, from run_measured's report on standard input.
wall_of_report() {
    local report
    report="$(tail -n 1)"
    case "$report" in *"status=0") ;; *) echo "failed: $report" >&2; exit 1 ;; esac
    report="${report#wall=}"
    echo "${report%% *}"
}
: > "$work/ratios"; : > "$work/kwalls"; : > "$work/cwalls"
for _ in $(seq "$runs"); do
    rm -rf "$work/w" "$work/run"; cp -a "$work/demo" "$work/w"; mkdir -p "$work/run"; sync
    k="$(cd "$work/run" && NWSTATION="$work/w" "$work/run_measured" "$kestor" FS1 PRINTQ_0 2>&1 >/dev/null |
        wall_of_report)"
    rm -rf "$work/w" "$work/run"; cp -a "$work/demo" "$work/w"; mkdir -p "$work/run"; sync
    c="$(cd "$work/run" && { "$work/run_measured" cat "$work/w/files/FS1-PRINTQ_0-1" > out; } 2>&1 |
        wall_of_report)"
    echo "$k" >> "$work/kwalls"; echo "$c" >> "$work/cwalls"
    awk -v k="$k" -v c="$c" 'BEGIN { print (c > 0 ? k / c : 0) }' >> "$work/ratios"
done
printf 'demo job in a directory / `cat f > out`, %d pairs: %.2f (%.1f ms / %.1f ms; pairs: %s)\n' \
    "$runs" "$(median < "$work/ratios")" "$(median < "$work/kwalls" | awk '{ print $1 * 1000 }')" \
    "$(median < "$work/cwalls" | awk '{ print $1 * 1000 }')" \
    "$(awk '{ printf "%s%.2f", (NR > 1 ? " " : ""), $1 }' "$work/ratios")"

# One run of the command after "--" serving the demo job, in a fresh folder,
# on a fresh copy of the world in $1 ("" for the built-in demo world); echoes
# its wall time in seconds.
demo_run() {
    local template="$1"; shift
    rm -rf "$work/w" "$work/run"; mkdir -p "$work/run"
    [ -n "$template" ] && cp -a "$template" "$work/w"
    sync
    (cd "$work/run" && if [ -n "$template" ]; then
        NWSTATION="$work/w" "$work/run_measured" "$@"
    else
        env -u NWSTATION "$work/run_measured" "$@"
    fi 2>&1 >/dev/null | wall_of_report)
}
# The row of dosrun KESTOR.COM against KESTOR on the world in $1, named $2.
dosrun_pairs() {
    local d k
    : > "$work/ratios"; : > "$work/dwalls"; : > "$work/kwalls"
    for _ in $(seq "$runs"); do
        d="$(demo_run "$1" "$dosrun" "$kestor_com" FS1 PRINTQ_0)"
        k="$(demo_run "$1" "$kestor" FS1 PRINTQ_0)"
        echo "$d" >> "$work/dwalls"; echo "$k" >> "$work/kwalls"
        awk -v d="$d" -v k="$k" 'BEGIN { print (k > 0 ? d / k : 0) }' >> "$work/ratios"
    done
    printf 'dosrun KESTOR.COM / KESTOR, demo job %s, %d pairs: %.2f (%.1f ms / %.1f ms; pairs: %s)\n' \
        "$2" "$runs" "$(median < "$work/ratios")" "$(median < "$work/dwalls" | awk '{ print $1 * 1000 }')" \
        "$(median < "$work/kwalls" | awk '{ print $1 * 1000 }')" \
        "$(awk '{ printf "%s%.2f", (NR > 1 ? " " : ""), $1 }' "$work/ratios")"
}
dosrun_pairs "" "built in"
dosrun_pairs "$work/demo" "in a directory"

declare -A wall_of
for n in $queues; do
    make_queue_world "$work/q$n" "$n"
    wall_of[$n]="$(time_runs "$work/q$n")"
    printf '%-36s %14s\n' "queue of $n jobs" "${wall_of[$n]}"
    rm -rf "$work/q$n"
done
for n in $queues; do
    shorter=$((n / 10))
    [ -n "${wall_of[$shorter]:-}" ] || continue
    printf '%-36s %14s\n' "growth from $shorter to $n jobs" \
        "$(awk -v a="${wall_of[$shorter]}" -v b="${wall_of[$n]}" 'BEGIN { printf "%.1fx", b / a }')"
done
echo "(median of $runs runs each)"
