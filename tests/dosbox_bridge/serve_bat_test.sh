#!/usr/bin/env bash
# SERVE.BAT in headless DOSBox with NWLINK.COM, served by nwbridge: three
# jobs (one with a Ctrl-Z and NUL bytes, one of 20 KiB) served in one run
# into a folder that already has PRINTQ.001, each job's bytes exact under the
# next free name and the queue empty afterwards; a device (NUL) instead of a
# folder; and where it must stop with status 1, no job taken: a queue KESTOR
# may not serve, and a destination that is neither device nor folder.
# dosbox-bridge puts SERVE.BAT on drive C, and FIND.COM for DOS's FIND,
# which DOSBox lacks.
#
#   serve_bat_test.sh <source folder> <build folder with default/ and dos/>
set -euo pipefail

src=$1
build=$2
nwstation="$build/default/tools/nwstation/nwstation"
for f in "$nwstation" "$build/default/tools/nwbridge/nwbridge"; do
    if [ ! -x "$f" ]; then
        (cd "$src" && cmake --preset default >/dev/null &&
            cmake --build --preset default --target nwstation nwbridge >/dev/null) ||
            { echo "cannot build the default preset's host tools" >&2; exit 1; }
        break
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL $1: $2" >&2
    failures=$((failures + 1))
}

# serve NAME WORLD [DESTINATION]: SERVE.BAT run on drive C in $work/NAME/d/1,
# into the folder C:\OUT unless another destination is given; its status in
# $status.
serve() {
    local dir="$work/$1"
    status=0
    "$src/scripts/dosbox-bridge" --build "$build" --timeout 90 --drive "$dir/d" "$2" \
        "CALL SERVE FS1 PRINTQ_0 ${3:-C:\OUT}" >"$dir/dos.out" 2>"$dir/dos.err" || status=$?
    if grep -q . "$dir/dos.err"; then fail "$1" "the runner reported: $(cat "$dir/dos.err")"; fi
}

# Three jobs, kept aside in the order they are queued.
name=three-jobs
dir="$work/$name"
mkdir -p "$dir/d/1/OUT" "$dir/jobs"
"$nwstation" init "$dir/world" >/dev/null
cp "$dir/world/files/FS1-PRINTQ_0-1" "$dir/jobs/1"
printf 'binary\000\032after Ctrl-Z\r\nno line end' >"$dir/jobs/2"
head -c 20480 /dev/urandom >"$dir/jobs/3"
"$nwstation" submit "$dir/world" FS1 PRINTQ_0 "$dir/jobs/2" >/dev/null
"$nwstation" submit "$dir/world" FS1 PRINTQ_0 "$dir/jobs/3" >/dev/null
printf 'an earlier job, kept\r\n' >"$dir/d/1/OUT/PRINTQ.001"
cp "$dir/d/1/OUT/PRINTQ.001" "$dir/earlier"
serve "$name" "$dir/world"
[ "$status" = 0 ] || fail "$name" "SERVE.BAT ended with status $status"
cmp -s "$dir/earlier" "$dir/d/1/OUT/PRINTQ.001" || fail "$name" "PRINTQ.001, in use, was changed"
for n in 1 2 3; do
    cmp -s "$dir/jobs/$n" "$dir/d/1/OUT/PRINTQ.00$((n + 1))" ||
        fail "$name" "job $n is not byte for byte in OUT/PRINTQ.00$((n + 1))"
done
got=$(cd "$dir/d/1/OUT" && ls)
[ "$got" = $'PRINTQ.001\nPRINTQ.002\nPRINTQ.003\nPRINTQ.004' ] ||
    fail "$name" "OUT holds $(echo $got), not PRINTQ.001 to PRINTQ.004"
jobs=$("$nwstation" jobs "$dir/world" | tail -n +2)
[ -z "$jobs" ] || fail "$name" "the queue is not empty afterwards: $jobs"
[ ! -e "$dir/d/1/SERVE.LOG" ] || fail "$name" "SERVE.LOG was left after an empty queue"

# KESTOR refused (ALICE is not in Q_SERVERS): status 1, the job stays, nothing copied.
name=refused
dir="$work/$name"
mkdir -p "$dir/d/1/OUT"
"$nwstation" init "$dir/world" >/dev/null
"$nwstation" remove-member "$dir/world" FS1 PRINTQ_0 ALICE >/dev/null
serve "$name" "$dir/world"
[ "$status" = 1 ] || fail "$name" "SERVE.BAT ended with status $status, not 1"
[ -z "$(ls "$dir/d/1/OUT")" ] || fail "$name" "OUT is not empty: $(ls "$dir/d/1/OUT")"
"$nwstation" jobs "$dir/world" | grep -q ' 1 .* queued$' || fail "$name" "job 1 is not queued any more"
[ -e "$dir/d/1/SERVE.LOG" ] || fail "$name" "SERVE.LOG, KESTOR's output, was not kept"

# A device: every job goes to NUL (named in lower case), the queue is served.
name=device
dir="$work/$name"
mkdir -p "$dir/d/1/OUT"
"$nwstation" init "$dir/world" >/dev/null
serve "$name" "$dir/world" nul
[ "$status" = 0 ] || fail "$name" "SERVE.BAT ended with status $status"
jobs=$("$nwstation" jobs "$dir/world" | tail -n +2)
[ -z "$jobs" ] || fail "$name" "the queue is not empty afterwards: $jobs"
[ -z "$(ls "$dir/d/1/OUT")" ] || fail "$name" "a job went into OUT: $(ls "$dir/d/1/OUT")"

# No such folder, and no device: refused before KESTOR runs.
name=no-folder
dir="$work/$name"
mkdir -p "$dir/d/1"
"$nwstation" init "$dir/world" >/dev/null
serve "$name" "$dir/world" 'C:\NOPE'
[ "$status" = 1 ] || fail "$name" "SERVE.BAT ended with status $status, not 1"
"$nwstation" jobs "$dir/world" | grep -q ' 1 .* queued$' || fail "$name" "job 1 is not queued any more"
[ ! -e "$dir/d/1/NOPE" ] && [ ! -e "$dir/d/1/PRINTQ.OUT" ] || fail "$name" "a job was taken or a file made"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "SERVE.BAT: three jobs served whole into a folder, a queue to a device; a refused queue and no such folder stop it with status 1"
