#!/usr/bin/env bash
# Copy speed and memory of KESTOR against dd on the same bytes, and of
# KESTOR.COM under dosrun against the host KESTOR.
#
# Builds the default preset if needed, makes a world whose queue holds one
# job of 256 MiB (BENCH_MIB to change it), then runs BENCH_PAIRS pairs
# (default 5): KESTOR serves the job (queued afresh before each pair, outside
# the timing) and `dd bs=8192` copies the same bytes. It prints the median
# wall times and the median of the pairs' ratios (pairing keeps the ratio
# meaningful on a machine whose speed drifts), both peak memory figures, and
# KESTOR's peak memory on a 16 MiB job beside it: the copy runs through one
# 8192-byte buffer, so that figure must not grow with the job. Each pair also
# lets KESTOR.COM serve the job under dosrun, and the median of its ratio to
# the host KESTOR is printed. Each timed run starts on a settled machine
# (see settle in common.sh).
set -euo pipefail
. "$(dirname "$0")/common.sh"
big_mib="${BENCH_MIB:-256}"
pairs="${BENCH_PAIRS:-5}"
small_mib=16

bench_build kestor nwstation dosrun dos
kestor="$build/kestor/kestor"
nwstation="$build/tools/nwstation/nwstation"
dosrun="$build/tools/dosrun/dosrun"
kestor_com="$root/build/dos/KESTOR.COM"

head -c "$((big_mib * 1024 * 1024))" /dev/urandom > "$work/big.bin"
head -c "$((small_mib * 1024 * 1024))" /dev/urandom > "$work/small.bin"
mkdir -p "$work/dd"

: > "$work/k_wall"; : > "$work/d_wall"; : > "$work/c_wall"; : > "$work/ratio"; : > "$work/c_ratio"
k_rss=0; d_rss=0; c_rss=0
for _ in $(seq "$pairs"); do
    empty_queue_world "$work/big"
    "$nwstation" submit "$work/big" FS1 PRINTQ_0 "$work/big.bin" >/dev/null
    settle "$work/big"
    read -r kw kr < <(NWSTATION="$work/big" measure "$work/big/run" "$kestor" FS1 PRINTQ_0)
    cmp -s "$work/big.bin" "$work/big/run/printq.out" || { echo "printq.out differs" >&2; exit 1; }
    rm -f "$work/dd/out"
    settle "$work/big"
    read -r dw dr < <(measure "$work/dd" dd if="$work/big.bin" of="$work/dd/out" bs=8192)
    echo "$kw" >> "$work/k_wall"; echo "$dw" >> "$work/d_wall"
    awk -v k="$kw" -v d="$dw" 'BEGIN { print (d > 0 ? k / d : 0) }' >> "$work/ratio"
    [ "$kr" -gt "$k_rss" ] && k_rss="$kr"
    [ "$dr" -gt "$d_rss" ] && d_rss="$dr"
    empty_queue_world "$work/big"
    "$nwstation" submit "$work/big" FS1 PRINTQ_0 "$work/big.bin" >/dev/null
    settle "$work/big"
    read -r cw cr < <(NWSTATION="$work/big" measure "$work/big/run" "$dosrun" "$kestor_com" FS1 PRINTQ_0)
    cmp -s "$work/big.bin" "$work/big/run/printq.out" || { echo "dosrun: printq.out differs" >&2; exit 1; }
    echo "$cw" >> "$work/c_wall"
    awk -v c="$cw" -v k="$kw" 'BEGIN { print (k > 0 ? c / k : 0) }' >> "$work/c_ratio"
    [ "$cr" -gt "$c_rss" ] && c_rss="$cr"
done
empty_queue_world "$work/small"
"$nwstation" submit "$work/small" FS1 PRINTQ_0 "$work/small.bin" >/dev/null
settle "$work/big"
read -r s_wall s_rss < <(NWSTATION="$work/small" measure "$work/small/run" "$kestor" FS1 PRINTQ_0)

k_wall="$(median < "$work/k_wall")"
d_wall="$(median < "$work/d_wall")"
printf '%-28s %10s %14s\n' "" "wall (s)" "peak RSS (KiB)"
printf '%-28s %10s %14s\n' "KESTOR, $big_mib MiB job" "$k_wall" "$k_rss"
printf '%-28s %10s %14s\n' "dd bs=8192, $big_mib MiB" "$d_wall" "$d_rss"
printf '%-28s %10s %14s\n' "KESTOR, $small_mib MiB job" "$s_wall" "$s_rss"
printf '%-28s %10s %14s\n' "dosrun KESTOR.COM, $big_mib MiB" "$(median < "$work/c_wall")" "$c_rss"
echo "(wall: median of $pairs runs; peak RSS: the largest run)"
printf 'KESTOR / dd wall time, median of %d pairs: %.2f (pairs: %s)\n' "$pairs" \
    "$(median < "$work/ratio")" "$(awk '{ printf "%s%.2f", (NR > 1 ? " " : ""), $1 }' "$work/ratio")"
awk -v b="$k_rss" -v s="$s_rss" -v bm="$big_mib" -v sm="$small_mib" \
    'BEGIN { printf "KESTOR peak memory, %d MiB job / %d MiB job: %.2f\n", bm, sm, (s > 0 ? b / s : 0) }'
printf 'dosrun KESTOR.COM / KESTOR wall time, median of %d pairs: %.2f (pairs: %s)\n' "$pairs" \
    "$(median < "$work/c_ratio")" "$(awk '{ printf "%s%.2f", (NR > 1 ? " " : ""), $1 }' "$work/c_ratio")"
