# shellcheck shell=bash
# Sourced by the DOSBox scenario files of this folder, each scenario a ctest
# entry of its own (see CMakeLists.txt). A scenario file defines
# list_scenarios (its scenario names, one a line) and run_named NAME (runs
# that one, reporting with fail), then calls scenario_main "$@":
#
#   FILE --list                                       the names
#   FILE <source folder> <build folder with default/ and dos/> NAME
#
# Each scenario works in a folder of its own and its nwbridge picks a free
# port, so that any number run at once.

fail() {
    echo "FAIL $1: $2" >&2
    failures=$((failures + 1))
}

make_world() {  # DIR JQ-EDIT
    "$nwstation" init "$1" >/dev/null
    jq "$2" "$1/world.json" >"$1/world.edited"
    mv "$1/world.edited" "$1/world.json"
}

packets() { tshark -r "$1" -x 2>/dev/null; }

# dosbox_conf SERIAL: a headless DOSBox's configuration, COM1 set to SERIAL
# (escapes such as \n taken, for further sections); its CPU speed as
# scripts/dosbox-bridge sets it.
dosbox_conf() {
    printf '[sdl]\noutput=surface\n[cpu]\ncore=normal\ncycles=fixed 50000\n[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[serial]\nserial1=%b\n' "$1"
}

# run_batch NAME DIR: DIR/c/RUN.BAT in a headless DOSBox configured by DIR/dosbox.conf.
run_batch() {
    HOME="$2/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 60 \
        dosbox -conf "$2/dosbox.conf" -c "mount c $2/c" -c "c:" -c "CALL RUN.BAT" \
        -c "exit" >"$2/dosbox.log" 2>&1 || fail "$1" "DOSBox did not finish in time"
}

# expect_dos NAME FILE STATUS-FILE TEXT STATUS: what a DOS run printed and its status.
expect_dos() {
    local expected actual status
    expected=$(printf "$4" | od -An -c)
    actual=$(od -An -c <"$2" 2>/dev/null) || actual="(no output)"
    [ "$expected" = "$actual" ] || fail "$1" "output differs; expected:
$expected
got:
$actual"
    status=$(tr -d '\r\n ' <"$3" 2>/dev/null) || status="(none)"
    [ "$status" = "$5" ] || fail "$1" "exit status $status, expected $5"
}

# The runner, on the build under test; standard input is never a terminal
# here and would be typed as keys, so each run gets none unless it says so.
bridge() { "$src/scripts/dosbox-bridge" --build "$build" "$@" </dev/null; }

scenario_main() {
    if [ "${1:-}" = --list ]; then
        list_scenarios
        exit 0
    fi
    if [ $# -ne 3 ]; then
        echo "usage: $0 --list | SOURCE-FOLDER BUILD-FOLDER SCENARIO" >&2
        exit 2
    fi
    src=$1
    build=$2
    local names
    names=$(list_scenarios)
    grep -qxF -- "$3" <<<"$names" || { echo "$0: no scenario named $3" >&2; exit 2; }
    nwstation="$build/default/tools/nwstation/nwstation"
    host_kestor="$build/default/kestor/kestor"
    host_mundivel="$build/default/mundivel/mundivel"
    nwbridge="$build/default/tools/nwbridge/nwbridge"
    local f
    for f in "$nwstation" "$host_kestor" "$host_mundivel" "$nwbridge"; do
        [ -x "$f" ] || { echo "$f is missing: build the default preset" >&2; exit 1; }
    done
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    failures=0
    run_named "$3"
    if [ "$failures" -ne 0 ]; then
        echo "$3: $failures check(s) failed" >&2
        exit 1
    fi
    echo "$3: as expected"
}
