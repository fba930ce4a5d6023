#!/usr/bin/env bash
# The copy of large jobs, all of its work counted: KESTOR serving a queue
# against cp, dd and write loops doing the same work, and KESTOR.COM under
# dosrun against the host KESTOR.
#
# Builds the default preset if needed. For each job size of BENCH_SIZES (MiB,
# default "16 256 1024"), each of BENCH_PAIRS rounds (default 5) runs these,
# each on a settled machine (sync), timed until the command and every process
# it started have ended (bench/run_measured.cpp):
#   KESTOR        a queue of jobs of that size back to back (BENCH_JOBS, default
#                 3, and 1 at 1024 MiB and more), one KESTOR run each; every
#                 run writes printq.out and the server removes the job's file
#   cp + rm       cp of each of as many files of the same bytes to one output
#                 file, each followed by rm of its source
#   dd 256K + rm  the same with dd bs=256K
#   write loop    the machine's limit: the same number of bytes written from
#                 memory in 256 KiB writes to one output file per job, and the
#                 rm of a source file each (bench/write_loop.cpp)
#   reserving loop  the same loop reserving the file 1 MiB ahead of its writes
#                 and freeing the rest at the end, as KESTOR's writes do so that
#                 a full disk is met at the DOS write that meets it: the limit
#                 for writes with that promise
#   reserving copy loop  the same reserving loop, each write's bytes first read
#                 from the source (256 KiB reads) and the source then removed:
#                 the limit for a copy with that promise, which reads every byte
#   keeping copy loop  the same copy loop, each write sent on to the disk at
#                 once and the file and its folder synced before the source
#                 goes: the limit for a copy that also keeps every byte before
#                 it is done, as KESTOR keeps printq.out before the finish
#   dd 8192 + rm  the same with dd bs=8192, KESTOR's own write size
# and prints the median wall times and, for each, the median of the rounds'
# ratios KESTOR / that row (pairing keeps a ratio meaningful on a machine
# whose speed drifts). Then, at BENCH_MIB MiB (default 256), BENCH_PAIRS pairs
# of one job served by KESTOR.COM under dosrun and by the host KESTOR,
# KESTOR's peak memory on that job and on a 16 MiB one (the copy runs through
# one 8192-byte buffer: the figure must not grow with the job), and, with
# valgrind, the user-space instructions KESTOR spends per KiB of a job, which
# is one 1 KiB NCP read and its share of the DOS write (callgrind, a 5 MiB job
# less a 1 MiB one).
set -euo pipefail
. "$(dirname "$0")/common.sh"
sizes="${BENCH_SIZES:-16 256 1024}"
big_mib="${BENCH_MIB:-256}"
pairs="${BENCH_PAIRS:-5}"
small_mib=16

bench_build kestor nwstation dosrun dos
kestor="$build/kestor/kestor"
nwstation="$build/tools/nwstation/nwstation"
dosrun="$build/tools/dosrun/dosrun"
kestor_com="$root/build/dos/KESTOR.COM"
c++ -O2 -std=c++20 -o "$work/write_loop" "$root/bench/write_loop.cpp"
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

pairs_of() { awk '{ printf "%s%.2f", (NR > 1 ? " " : ""), $1 }' "$1"; }
label() {
    case "$1" in
        kestor) echo "KESTOR, $jobs runs" ;;
        cp) echo "cp + rm" ;;
        dd256k) echo "dd bs=256K + rm" ;;
        loop) echo "256 KiB write loop + rm" ;;
        reserving) echo "reserving loop + rm" ;;
        copying) echo "reserving copy loop + rm" ;;
        keeping) echo "keeping copy loop + rm" ;;
        dd8192) echo "dd bs=8192 + rm" ;;
    esac
}

rows=(kestor cp dd256k loop reserving copying keeping dd8192)
# The table of one job size: $1 MiB, $jobs jobs a round.
copy_rows() {
    local mib="$1" size=$(($1 * 1024 * 1024)) r kw srcs
    head -c "$size" /dev/urandom > "$work/big.bin"
    for r in "${rows[@]}"; do : > "$work/$r.wall"; done
    for r in "${rows[@]:1}"; do : > "$work/$r.ratio"; done
    srcs="$(for i in $(seq "$jobs"); do printf 'src%d ' "$i"; done)"
    for _ in $(seq "$pairs"); do
        queue_world "$work/q" "$jobs" "$work/big.bin"
        settle
        read -r kw _ < <(NWSTATION="$work/q" measure "$work/q/run" bash -c \
            "for i in \$(seq $jobs); do '$kestor' FS1 PRINTQ_0 >/dev/null || exit 1; done")
        cmp -s "$work/big.bin" "$work/q/run/printq.out" || { echo "printq.out differs" >&2; exit 1; }
        [ -z "$(ls -A "$work/q/files")" ] || { echo "job files left behind" >&2; exit 1; }
        rm -rf "$work/q"
        echo "$kw" >> "$work/kestor.wall"

        plain_row cp "for s in $srcs; do cp \$s out && rm \$s || exit 1; done"
        plain_row dd256k "for s in $srcs; do dd if=\$s of=out bs=256K status=none && rm \$s || exit 1; done"
        plain_row loop "'$work/write_loop' out $size $srcs"
        plain_row reserving "'$work/write_loop' --reserve out $size $srcs"
        plain_row copying "'$work/write_loop' --reserve --copy out $size $srcs"
        plain_row keeping "'$work/write_loop' --reserve --copy --keep out $size $srcs"
        plain_row dd8192 "for s in $srcs; do dd if=\$s of=out bs=8192 status=none && rm \$s || exit 1; done"
        rm -f "$work/plain"/*
        for r in "${rows[@]:1}"; do
            awk -v k="$kw" -v d="$(tail -n 1 "$work/$r.wall")" 'BEGIN { print (d > 0 ? k / d : 0) }' \
                >> "$work/$r.ratio"
        done
    done
    echo "$jobs jobs of $mib MiB back to back, $pairs rounds"
    printf '%-26s %10s %22s\n' "" "wall (s)" "KESTOR / row (median)"
    for r in "${rows[@]}"; do
        if [ "$r" = kestor ]; then
            printf '%-26s %10.3f\n' "$(label "$r")" "$(median < "$work/$r.wall")"
        else
            printf '%-26s %10.3f %22.2f   (rounds: %s)\n' "$(label "$r")" "$(median < "$work/$r.wall")" \
                "$(median < "$work/$r.ratio")" "$(pairs_of "$work/$r.ratio")"
        fi
    done
    echo
}

for mib in $sizes; do
    jobs="${BENCH_JOBS:-$([ "$mib" -ge 1024 ] && echo 1 || echo 3)}"
    copy_rows "$mib"
done
echo "(wall: median of $pairs runs, each until it and every process it started ended)"

# dosrun against the host, and peak memory, at BENCH_MIB MiB.
size=$((big_mib * 1024 * 1024))
head -c "$size" /dev/urandom > "$work/big.bin"
head -c "$((small_mib * 1024 * 1024))" /dev/urandom > "$work/small.bin"
: > "$work/com.wall"; : > "$work/one.wall"; : > "$work/com.ratio"
k_rss=0; c_rss=0
for _ in $(seq "$pairs"); do
    queue_world "$work/one" 1 "$work/big.bin"
    settle
    read -r ow kr < <(NWSTATION="$work/one" measure "$work/one/run" "$kestor" FS1 PRINTQ_0)
    [ "$kr" -gt "$k_rss" ] && k_rss="$kr"
    queue_world "$work/one" 1 "$work/big.bin"
    settle
    read -r cw cr < <(NWSTATION="$work/one" measure "$work/one/run" "$dosrun" "$kestor_com" FS1 PRINTQ_0)
    cmp -s "$work/big.bin" "$work/one/run/printq.out" || { echo "dosrun: printq.out differs" >&2; exit 1; }
    [ "$cr" -gt "$c_rss" ] && c_rss="$cr"
    echo "$ow" >> "$work/one.wall"; echo "$cw" >> "$work/com.wall"
    awk -v c="$cw" -v k="$ow" 'BEGIN { print (k > 0 ? c / k : 0) }' >> "$work/com.ratio"
done
rm -rf "$work/one"
queue_world "$work/small" 1 "$work/small.bin"
settle
read -r _ s_rss < <(NWSTATION="$work/small" measure "$work/small/run" "$kestor" FS1 PRINTQ_0)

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
