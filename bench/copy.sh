#!/usr/bin/env bash
# The copy of large jobs, all of its work counted: KESTOR serving a queue
# against cp, dd and a plain write loop doing the same work, and KESTOR.COM
# under dosrun against the host KESTOR.
#
# Builds the default preset if needed. Each of BENCH_PAIRS rounds (default 5)
# runs these, each on a settled machine (sync), timed until the command and
# every process it started have ended (bench/run_measured.cpp):
#   KESTOR        a queue of BENCH_JOBS jobs (default 3) of BENCH_MIB MiB
#                 (default 256), one KESTOR run each, back to back; every run
#                 writes printq.out and the server removes the job's file
#   cp + rm       cp of each of as many files of the same bytes to one output
#                 file, each followed by rm of its source
#   dd 256K + rm  the same with dd bs=256K
#   write loop    the machine's limit: the same number of bytes written from
#                 memory in 256 KiB writes to one output file per job, and the
#                 rm of a source file each (bench/write_loop.cpp)
#   dd 8192 + rm  the same with dd bs=8192, KESTOR's own write size
# and prints the median wall times and, for each, the median of the rounds'
# ratios KESTOR / that row (pairing keeps a ratio meaningful on a machine
# whose speed drifts). Then BENCH_PAIRS pairs of one job served by KESTOR.COM
# under dosrun and by the host KESTOR, KESTOR's peak memory on a BENCH_MIB
# job and on a 16 MiB one (the copy runs through one 8192-byte buffer: the
# figure must not grow with the job), and, with valgrind, the user-space
# instructions KESTOR spends per KiB of a job, which is one 1 KiB NCP read and
# its share of the DOS write (callgrind, a 5 MiB job less a 1 MiB one).
set -euo pipefail
. "$(dirname "$0")/common.sh"
big_mib="${BENCH_MIB:-256}"
jobs="${BENCH_JOBS:-3}"
pairs="${BENCH_PAIRS:-5}"
small_mib=16
size=$((big_mib * 1024 * 1024))

bench_build kestor nwstation dosrun dos
kestor="$build/kestor/kestor"
nwstation="$build/tools/nwstation/nwstation"
dosrun="$build/tools/dosrun/dosrun"
kestor_com="$root/build/dos/KESTOR.COM"
c++ -O2 -std=c++20 -o "$work/write_loop" "$root/bench/write_loop.cpp"

head -c "$size" /dev/urandom > "$work/big.bin"
head -c "$((small_mib * 1024 * 1024))" /dev/urandom > "$work/small.bin"
mkdir -p "$work/plain"

# A world in $1 whose queue holds $2 jobs of file $3.
queue_world() {
    local i
    empty_queue_world "$1"
    for i in $(seq "$2"); do "$nwstation" submit "$1" FS1 PRINTQ_0 "$3" >/dev/null; done
}

# Sources for a plain copy: $jobs files of the job's bytes in $work/plain.
plain_sources() {
    local i
    rm -f "$work/plain"/*
    for i in $(seq "$jobs"); do cp "$work/big.bin" "$work/plain/src$i"; done
}

# Runs `bash -c SCRIPT` in $work/plain on a settled machine; echoes "wall maxrss".
timed_plain() {
    settle
    measure "$work/plain" bash -c "$1"
}

# One row of the plain peers: fresh sources, then the command, timed into ROW.wall.
plain_row() {
    plain_sources
    read -r w _ < <(timed_plain "$2")
    echo "$w" >> "$work/$1.wall"
}

rows=(kestor cp dd256k loop dd8192)
for r in "${rows[@]}"; do : > "$work/$r.wall"; done
for r in "${rows[@]:1}"; do : > "$work/$r.ratio"; done
: > "$work/com.wall"; : > "$work/one.wall"; : > "$work/com.ratio"
k_rss=0; c_rss=0
srcs="$(for i in $(seq "$jobs"); do printf 'src%d ' "$i"; done)"
for _ in $(seq "$pairs"); do
    queue_world "$work/q" "$jobs" "$work/big.bin"
    settle
    read -r kw kr < <(NWSTATION="$work/q" measure "$work/q/run" bash -c \
        "for i in \$(seq $jobs); do '$kestor' FS1 PRINTQ_0 >/dev/null || exit 1; done")
    cmp -s "$work/big.bin" "$work/q/run/printq.out" || { echo "printq.out differs" >&2; exit 1; }
    [ -z "$(ls -A "$work/q/files")" ] || { echo "job files left behind" >&2; exit 1; }
    [ "$kr" -gt "$k_rss" ] && k_rss="$kr"
    echo "$kw" >> "$work/kestor.wall"

    plain_row cp "for s in $srcs; do cp \$s out && rm \$s || exit 1; done"
    plain_row dd256k "for s in $srcs; do dd if=\$s of=out bs=256K status=none && rm \$s || exit 1; done"
    plain_row loop "'$work/write_loop' out $size $srcs"
    plain_row dd8192 "for s in $srcs; do dd if=\$s of=out bs=8192 status=none && rm \$s || exit 1; done"
    rm -f "$work/plain"/*
    for r in "${rows[@]:1}"; do
        awk -v k="$kw" -v d="$(tail -n 1 "$work/$r.wall")" 'BEGIN { print (d > 0 ? k / d : 0) }' \
            >> "$work/$r.ratio"
    done

    queue_world "$work/one" 1 "$work/big.bin"
    settle
    read -r ow _ < <(NWSTATION="$work/one" measure "$work/one/run" "$kestor" FS1 PRINTQ_0)
    queue_world "$work/one" 1 "$work/big.bin"
    settle
    read -r cw cr < <(NWSTATION="$work/one" measure "$work/one/run" "$dosrun" "$kestor_com" FS1 PRINTQ_0)
    cmp -s "$work/big.bin" "$work/one/run/printq.out" || { echo "dosrun: printq.out differs" >&2; exit 1; }
    [ "$cr" -gt "$c_rss" ] && c_rss="$cr"
    echo "$ow" >> "$work/one.wall"; echo "$cw" >> "$work/com.wall"
    awk -v c="$cw" -v k="$ow" 'BEGIN { print (k > 0 ? c / k : 0) }' >> "$work/com.ratio"
done
rm -rf "$work/q" "$work/one"
queue_world "$work/small" 1 "$work/small.bin"
settle
read -r _ s_rss < <(NWSTATION="$work/small" measure "$work/small/run" "$kestor" FS1 PRINTQ_0)

pairs_of() { awk '{ printf "%s%.2f", (NR > 1 ? " " : ""), $1 }' "$1"; }
label() {
    case "$1" in
        kestor) echo "KESTOR, $jobs runs" ;;
        cp) echo "cp + rm" ;;
        dd256k) echo "dd bs=256K + rm" ;;
        loop) echo "256 KiB write loop + rm" ;;
        dd8192) echo "dd bs=8192 + rm" ;;
    esac
}
echo "$jobs jobs of $big_mib MiB back to back, $pairs rounds"
printf '%-26s %10s %22s\n' "" "wall (s)" "KESTOR / row (median)"
for r in "${rows[@]}"; do
    if [ "$r" = kestor ]; then
        printf '%-26s %10.3f\n' "$(label "$r")" "$(median < "$work/$r.wall")"
    else
        printf '%-26s %10.3f %22.2f   (rounds: %s)\n' "$(label "$r")" "$(median < "$work/$r.wall")" \
            "$(median < "$work/$r.ratio")" "$(pairs_of "$work/$r.ratio")"
    fi
done
echo "(wall: median of $pairs runs, each until it and every process it started ended)"
printf 'dosrun KESTOR.COM / KESTOR, one %d MiB job, median of %d pairs: %.2f (pairs: %s; %.3f s / %.3f s)\n' \
    "$big_mib" "$pairs" "$(median < "$work/com.ratio")" "$(pairs_of "$work/com.ratio")" \
    "$(median < "$work/com.wall")" "$(median < "$work/one.wall")"
printf 'peak RSS (KiB): KESTOR %d MiB job %d, %d MiB job %d (ratio %.2f); dosrun KESTOR.COM %d\n' \
    "$big_mib" "$k_rss" "$small_mib" "$s_rss" "$(awk -v b="$k_rss" -v s="$s_rss" 'BEGIN { print (s > 0 ? b / s : 0) }')" "$c_rss"

if command -v valgrind >/dev/null && [ "${BENCH_CALLGRIND:-1}" != 0 ]; then
    # Instructions of a run serving a job of $1 MiB.
    instructions() {
        head -c "$(($1 * 1024 * 1024))" "$work/big.bin" > "$work/cg.bin"
        queue_world "$work/cg" 1 "$work/cg.bin"
        (cd "$work/cg/run" && NWSTATION="$work/cg" valgrind --tool=callgrind \
            --callgrind-out-file="$work/cg.out" "$kestor" FS1 PRINTQ_0 >/dev/null 2>&1)
        awk '/^(summary|totals):/ { print $2; exit }' "$work/cg.out"
    }
    large="$(instructions 5)"
    small="$(instructions 1)"
    awk -v l="$large" -v s="$small" \
        'BEGIN { printf "instructions per KiB copied (one 1 KiB NCP read and its share of the write): %.0f\n", (l - s) / 4096 }'
fi
