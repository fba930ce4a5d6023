#!/usr/bin/env bash
# Copy speed and memory of KESTOR against dd on the same bytes, and of
# KESTOR.COM under dosrun against the host KESTOR.
#
# Builds the default preset if needed, makes a world whose queue holds one
# job of 256 MiB (BENCH_MIB to change it), lets KESTOR serve it and copies the
# same bytes with `dd bs=8192`, then prints both wall times, their ratio and
# both peak memory figures, and KESTOR's peak memory on a 16 MiB job beside it:
# the copy runs through one 8192-byte buffer, so that figure must not grow
# with the job. Then KESTOR.COM under dosrun and the host KESTOR serve the
# same job in turn, BENCH_PAIRS times (default 5), each on a fresh copy of the
# world, and the median of the pairs' wall-time ratios is printed: on a busy
# machine one run of each says little.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/default"
big_mib="${BENCH_MIB:-256}"
small_mib=16
pairs="${BENCH_PAIRS:-5}"

if [ ! -x "$build/kestor/kestor" ] || [ ! -x "$build/tools/nwstation/nwstation" ] ||
   [ ! -x "$build/tools/dosrun/dosrun" ]; then
    (cd "$root" && cmake --preset default >/dev/null)
    cmake --build "$build" --target kestor nwstation dosrun
fi
if [ ! -f "$root/build/dos/KESTOR.COM" ]; then
    (cd "$root" && cmake --preset dos >/dev/null && cmake --build --preset dos)
fi
kestor="$build/kestor/kestor"
nwstation="$build/tools/nwstation/nwstation"
dosrun="$build/tools/dosrun/dosrun"
kestor_com="$root/build/dos/KESTOR.COM"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
c++ -O2 -std=c++20 -o "$work/run_measured" "$root/bench/run_measured.cpp"

# A world with an empty queue on a 3.11 server, then one job of $1 MiB.
make_world() {
    local dir="$1" mib="$2"
    mkdir -p "$dir/files"
    cat > "$dir/world.json" <<'JSON'
{
  "requester": "shell",
  "country": 1,
  "connections": [ { "server": "FS1", "user": "ALICE", "number": 5 } ],
  "servers": [ {
    "name": "FS1",
    "version": "3.11",
    "users": ["SUPERVISOR", "ALICE", "BOB"],
    "queues": [ { "name": "PRINTQ_0", "servers": ["ALICE"], "jobs": [] } ]
  } ],
  "faults": []
}
JSON
    head -c "$((mib * 1024 * 1024))" /dev/urandom > "$dir/job.bin"
    "$nwstation" submit "$dir" FS1 PRINTQ_0 "$dir/job.bin" >/dev/null
}

# Runs a command in directory $1 and echoes "wall maxrss".
measure() {
    local dir="$1"; shift
    local report
    report="$(cd "$dir" && "$work/run_measured" "$@" 2>&1 >/dev/null | tail -n 1)"
    case "$report" in
        *"status=0") ;;
        *) echo "failed: $* ($report)" >&2; exit 1 ;;
    esac
    local wall="${report#wall=}"; wall="${wall%% *}"
    local rss="${report#*maxrss=}"; rss="${rss%% *}"
    echo "$wall $rss"
}

# A fresh copy of world $1 in $2: the job's bytes linked, not copied, since
# serving a job only removes its file.
fresh_world() {
    rm -rf "$2"
    cp -al "$1" "$2"
    rm -f "$2/world.json" "$2/world.lock"
    cp "$1/world.json" "$2/"
    [ ! -e "$1/world.lock" ] || cp "$1/world.lock" "$2/"
    mkdir -p "$2/run"
}

# The middle value of its arguments.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

make_world "$work/big" "$big_mib"
make_world "$work/small" "$small_mib"
mkdir -p "$work/big-host/run" "$work/small/run" "$work/dd"
fresh_world "$work/big" "$work/big-host"

read -r k_wall k_rss < <(NWSTATION="$work/big-host" measure "$work/big-host/run" "$kestor" FS1 PRINTQ_0)
cmp -s "$work/big/job.bin" "$work/big-host/run/printq.out" || { echo "printq.out differs" >&2; exit 1; }
rm -rf "$work/big-host"
read -r d_wall d_rss < <(measure "$work/dd" dd if="$work/big/job.bin" of="$work/dd/out" bs=8192)
rm -f "$work/dd/out"
read -r s_wall s_rss < <(NWSTATION="$work/small" measure "$work/small/run" "$kestor" FS1 PRINTQ_0)

c_walls=() h_walls=() ratios=()
for _ in $(seq 1 "$pairs"); do
    fresh_world "$work/big" "$work/pair-dos"
    read -r c_wall c_rss < <(NWSTATION="$work/pair-dos" measure "$work/pair-dos/run" "$dosrun" "$kestor_com" FS1 PRINTQ_0)
    cmp -s "$work/big/job.bin" "$work/pair-dos/run/printq.out" || { echo "dosrun: printq.out differs" >&2; exit 1; }
    rm -rf "$work/pair-dos"
    fresh_world "$work/big" "$work/pair-host"
    read -r h_wall _ < <(NWSTATION="$work/pair-host" measure "$work/pair-host/run" "$kestor" FS1 PRINTQ_0)
    cmp -s "$work/big/job.bin" "$work/pair-host/run/printq.out" || { echo "printq.out differs" >&2; exit 1; }
    rm -rf "$work/pair-host"
    c_walls+=("$c_wall") h_walls+=("$h_wall")
    ratios+=("$(awk -v c="$c_wall" -v h="$h_wall" 'BEGIN { printf "%.3f", (h > 0 ? c / h : 0) }')")
done

printf '%-28s %10s %14s\n' "" "wall (s)" "peak RSS (KiB)"
printf '%-28s %10s %14s\n' "KESTOR, $big_mib MiB job" "$k_wall" "$k_rss"
printf '%-28s %10s %14s\n' "dd bs=8192, $big_mib MiB" "$d_wall" "$d_rss"
printf '%-28s %10s %14s\n' "KESTOR, $small_mib MiB job" "$s_wall" "$s_rss"
printf '%-28s %10s %14s\n' "dosrun KESTOR.COM, $big_mib MiB" "$(median "${c_walls[@]}")" "$c_rss"
printf '%-28s %10s\n' "KESTOR beside it, median" "$(median "${h_walls[@]}")"
awk -v k="$k_wall" -v d="$d_wall" 'BEGIN { printf "KESTOR / dd wall time: %.1f\n", (d > 0 ? k / d : 0) }'
awk -v b="$k_rss" -v s="$s_rss" -v bm="$big_mib" -v sm="$small_mib" \
    'BEGIN { printf "KESTOR peak memory, %d MiB job / %d MiB job: %.2f\n", bm, sm, (s > 0 ? b / s : 0) }'
echo "dosrun KESTOR.COM / KESTOR wall time, median of $pairs pairs: $(median "${ratios[@]}") (each pair: ${ratios[*]})"
