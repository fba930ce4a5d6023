# Sourced by the benchmark scripts: the build they run, a scratch folder,
# the world they serve, and how a run is measured.
#
# After sourcing: $root, $build (the default preset's, or BENCH_BUILD: a folder
# laid out as a build, to measure other binaries), $work (removed at exit),
# and the helpers below.

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BENCH_BUILD:-$root/build/default}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Builds the default preset's TARGETS when one of their programs is missing
# (kestor, nwstation, dosrun), and the dos preset with "dos".
bench_build() {
    local missing=() t
    for t in "$@"; do
        case "$t" in
            dos) [ -f "$root/build/dos/KESTOR.COM" ] ||
                    (cd "$root" && cmake --preset dos >/dev/null && cmake --build --preset dos) ;;
            kestor) [ -x "$build/kestor/kestor" ] || missing+=("$t") ;;
            *) [ -x "$build/tools/$t/$t" ] || missing+=("$t") ;;
        esac
    done
    if [ ${#missing[@]} -gt 0 ]; then
        (cd "$root" && cmake --preset default >/dev/null)
        cmake --build "$build" --target "${missing[@]}"
    fi
}

# A world in $1 (made anew) with an empty queue PRINTQ_0 on a 3.11 server,
# served by ALICE on connection 5; $1/run is where a program runs.
empty_queue_world() {
    local dir="$1"
    rm -rf "$dir"
    mkdir -p "$dir/files" "$dir/run"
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
}

# Compiles bench/run_measured.cpp into $work once.
bench_measurer() {
    [ -x "$work/run_measured" ] ||
        c++ -O2 -std=c++20 -o "$work/run_measured" "$root/bench/run_measured.cpp"
}

# Runs a command in directory $1 and echoes "wall maxrss" (seconds, KiB);
# a run that does not end with status 0 stops the benchmark.
measure() {
    local dir="$1"; shift
    local report
    bench_measurer
    report="$(cd "$dir" && "$work/run_measured" "$@" 2>&1 >/dev/null | tail -n 1)"
    case "$report" in
        *"status=0") ;;
        *) echo "failed: $* ($report)" >&2; exit 1 ;;
    esac
    local wall="${report#wall=}"; wall="${wall%% *}"
    local rss="${report#*maxrss=}"; rss="${rss%% *}"
    echo "$wall $rss"
}

# Lets the machine settle before a timed run, so that no run pays for the
# one before it: writes every dirty page to disk. (Every timed run has
# ended with all it started, so nothing else is left working.)
settle() { sync; }

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
