#!/usr/bin/env bash
# scripts/dosbox-bridge itself: its exit statuses and messages (a DOS
# command not found, a timeout, a DOSBox or an nwbridge killed mid-run, bad
# keys), keys from standard input, a '%' in an argument, and window mode's
# display and signals.
#
#   runner_test.sh --list | <source folder> <build folder with default/ and dos/> NAME
set -euo pipefail
. "$(dirname "$0")/scenario_lib.sh"

supervisor='.connections[0].user = "SUPERVISOR"'
prompt='(A)dd user to the Q_SERVERS property in the bindery.\r\n\r\n(D)elete user from the Q_SERVERS property in the bindery.\r\n'

# expect_run NAME STATUS STDERR [STDOUT]: the run in $dir ended STATUS with
# exactly STDERR (and STDOUT, printf escapes, when given).
expect_run() {
    [ "$(cat "$dir/status")" = "$2" ] || fail "$1" "status $(cat "$dir/status"), expected $2"
    [ "$(cat "$dir/err")" = "$3" ] || fail "$1" "standard error was:
$(cat "$dir/err")"
    if [ $# -ge 4 ]; then
        [ "$(od -An -c <"$dir/out")" = "$(printf "$4" | od -An -c)" ] ||
            fail "$1" "output: $(cat "$dir/out")"
    fi
}

# The runner's own statuses: one line on standard error each, no DOSBox log.
# NAME|--timeout|--link|world edit|command|status|standard error|standard output
runner_cases=(
    "unknown-command|60|ipx|.|KESTR FS1 PRINTQ_0|127|dosbox-bridge: DOS cannot find the command KESTR|"
    # Over the serial link (about 12 KB/s) a job of 64 KiB takes seconds.
    "timeout|1|serial|.servers[0].queues[0].jobs = []|KESTOR FS1 PRINTQ_0|124|dosbox-bridge: DOSBox did not finish within 1 s; give it more with --timeout|"
    # What MUNDIVEL printed before it waited in vain, and why it waited.
    "timeout-at-key|6|ipx|$supervisor|MUNDIVEL BOB FS1 PRINTQ_0|124|dosbox-bridge: DOSBox did not finish within 6 s; give it more with --timeout
dosbox-bridge: MUNDIVEL is waiting for a key: give one with --keys|$prompt"
)
runner_case() {  # NAME
    local entry name limit link edit command status err out
    for entry in "${runner_cases[@]}"; do
        [ "${entry%%|*}" = "$1" ] || continue
        IFS='|' read -r -d '' name limit link edit command status err out <<<"$entry" || true
        out=${out%$'\n'}
        dir="$work/$name"
        mkdir -p "$dir"
        make_world "$dir/world" "$edit"
        if [ "$name" = timeout ]; then
            head -c 65536 /dev/urandom >"$dir/job"
            "$nwstation" submit "$dir/world" FS1 PRINTQ_0 "$dir/job" >/dev/null
        fi
        local run_status=0
        bridge --link "$link" --timeout "$limit" "$dir/world" "$command" \
            >"$dir/out" 2>"$dir/err" || run_status=$?
        echo "$run_status" >"$dir/status"
        if [ "$name" = timeout ]; then
            expect_run "$name" "$status" "$err"
        else
            expect_run "$name" "$status" "$err" "$out"
        fi
    done
}

# A key with no name is a usage error before anything starts.
scenario_bad_keys() {
    dir="$work/bad-keys"
    mkdir -p "$dir"
    make_world "$dir/world" .
    local keys_status=0
    bridge --keys 'a{Bogus}' "$dir/world" KESTOR >/dev/null 2>"$dir/err" || keys_status=$?
    [ "$keys_status" = 2 ] || fail bad-keys "status $keys_status, expected 2"
    grep -q 'no key named {Bogus}' "$dir/err" || fail bad-keys "stderr: $(cat "$dir/err")"
}

# MUNDIVEL waits at its prompt in DOSBox (no key given) while this kills
# what the pattern $2 finds; the runner must say what ended and how.
# NAME|process to kill (pgrep -f, under $dir)|status|standard error
killed_cases=(
    "dosbox-killed|^dosbox -conf .*mount c \"DIR/drive/1\"|137|dosbox-bridge: DOSBox ended by signal 9 before the command finished"
    "nwbridge-killed|^\\S*/nwbridge serve DIR/world |125|dosbox-bridge: nwbridge ended by signal 9 (KILL) during the run"
)
killed_case() {  # NAME
    local entry name pattern status err runner pid _
    for entry in "${killed_cases[@]}"; do
        [ "${entry%%|*}" = "$1" ] || continue
        IFS='|' read -r name pattern status err <<<"$entry"
        dir="$work/$name"
        mkdir -p "$dir"
        make_world "$dir/world" "$supervisor"
        bridge --timeout 60 --drive "$dir/drive" "$dir/world" MUNDIVEL BOB FS1 PRINTQ_0 \
            >"$dir/out" 2>"$dir/err" &
        runner=$!
        # Until the program runs.
        for _ in $(seq 300); do [ -e "$dir/drive/1/OUTPUT.TXT" ] && break; sleep 0.1; done
        pid=$(pgrep -f "${pattern//DIR/$dir}" | head -n 1) || true
        if [ -z "$pid" ]; then
            fail "$name" "nothing to kill: $(cat "$dir/err")"
            kill "$runner"
        else
            kill -KILL "$pid"
        fi
        local run_status=0
        wait "$runner" || run_status=$?
        echo "$run_status" >"$dir/status"
        expect_run "$name" "$status" "$err"
    done
}

# Standard input is typed as keys, each byte as that key, and --keys wins
# over it: SUPERVISOR adds BOB with the 'a' of standard input, and deletes
# ALICE with the 'd' of --keys.
# NAME|standard input|options|user|status|Q_SERVERS afterwards
keys_cases=(
    "keys-stdin|a\\n||BOB|0|[\"ALICE\",\"BOB\"]"
    "keys-option-wins|a|--keys d|ALICE|0|[]"
)
keys_case() {  # NAME
    local entry name input options user status servers run_status=0
    for entry in "${keys_cases[@]}"; do
        [ "${entry%%|*}" = "$1" ] || continue
        IFS='|' read -r name input options user status servers <<<"$entry"
        dir="$work/$name"
        mkdir -p "$dir"
        make_world "$dir/world" "$supervisor"
        # shellcheck disable=SC2086 # the options' words
        printf "$input" | "$src/scripts/dosbox-bridge" --build "$build" --timeout 60 $options \
            "$dir/world" MUNDIVEL "$user" FS1 PRINTQ_0 >"$dir/out" 2>"$dir/err" || run_status=$?
        echo "$run_status" >"$dir/status"
        expect_run "$name" "$status" "" "$prompt"
        [ "$(jq -c '.servers[0].queues[0].servers' "$dir/world/world.json")" = "$servers" ] ||
            fail "$name" "Q_SERVERS: $(jq -c '.servers[0].queues[0].servers' "$dir/world/world.json")"
    done
}

# A '%' reaches the program as typed, though a batch file runs it.
scenario_percent() {
    dir="$work/percent"
    mkdir -p "$dir"
    make_world "$dir/world" .
    local run_status=0
    bridge --timeout 60 --add "$build/dos/tests/dos/ARGS.COM" "$dir/world" 'ARGS Q%1% 100% %%' \
        >"$dir/out" 2>"$dir/err" || run_status=$?
    echo "$run_status" >"$dir/status"
    expect_run percent 0 "" '4 [C:\\ARGS.COM] [Q%%1%%] [100%%] [%%%%]\r\n'
}

# A window needs a display; without one the runner says so before it starts.
scenario_window_no_display() {
    dir="$work/window-no-display"
    mkdir -p "$dir"
    make_world "$dir/world" .
    local run_status=0
    env -u DISPLAY "$src/scripts/dosbox-bridge" --build "$build" "$dir/world" \
        >"$dir/out" 2>"$dir/err" || run_status=$?
    echo "$run_status" >"$dir/status"
    expect_run window-no-display 2 "dosbox-bridge: a DOSBox window needs a display, and DISPLAY is not set; give a DOS command to run it headless
Run with --help for more information." ""
}

# A signal to a window-mode runner ends its DOSBoxes and nwbridge with it,
# before their drive folders go; SIGKILL too, which it cannot see. (SDL's
# dummy driver stands in for the display.)
scenario_window_signal() {  # SIGNAL
    local sig=$1 name="window-$1" runner _ left run_status=0
    dir="$work/$name"
    mkdir -p "$dir"
    make_world "$dir/world" .
    # Its own temporary folder, which SIGKILL leaves, inside this one.
    TMPDIR="$dir" DISPLAY=:0 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy env --default-signal \
        "$src/scripts/dosbox-bridge" --build "$build" --windows 2 --drive "$dir/drive" \
        "$dir/world" </dev/null >"$dir/out" 2>"$dir/err" &
    runner=$!
    for _ in $(seq 300); do
        [ "$(pgrep -fc "^dosbox -conf .*mount c \"$dir/drive/")" = 2 ] && break
        sleep 0.1
    done
    [ "$(pgrep -fc "^dosbox -conf .*mount c \"$dir/drive/")" = 2 ] ||
        fail "$name" "two DOSBox windows did not start: $(cat "$dir/err")"
    kill -s "$sig" "$runner"
    wait "$runner" || run_status=$?
    [ "$run_status" = $((128 + $(kill -l "$sig"))) ] || fail "$name" "status $run_status"
    for _ in $(seq 50); do
        left=$(pgrep -f "^(dosbox -conf .*mount c \"$dir/drive/|\\S*/nwbridge serve $dir/world )") ||
            break
        sleep 0.1
    done
    [ -z "$left" ] || fail "$name" "left running: $(ps -o pid,ppid,args -p "${left//$'\n'/,}")"
    [ -e "$dir/drive/2/NWLINK.COM" ] || fail "$name" "--drive was not kept"
}

# Over IPX each 8 KiB read of a job comes whole the first time, from the
# first read on: DOSBox's CPU is fast enough from its start for NWLINK to
# take every packet of an answer, and no call is asked again.
scenario_ipx_reads_whole() {
    dir="$work/ipx-reads-whole"
    mkdir -p "$dir"
    make_world "$dir/world" '.servers[0].queues[0].jobs = []'
    head -c 65536 /dev/urandom >"$dir/job"
    "$nwstation" submit "$dir/world" FS1 PRINTQ_0 "$dir/job" >/dev/null
    local run_status=0
    bridge --link ipx --timeout 60 --drive "$dir/drive" --bridge-log "$dir/log" "$dir/world" \
        KESTOR FS1 PRINTQ_0 >"$dir/out" 2>"$dir/err" || run_status=$?
    [ "$run_status" = 0 ] || fail ipx-reads-whole "status $run_status: $(cat "$dir/out" "$dir/err")"
    cmp -s "$dir/job" "$dir/drive/1/PRINTQ.OUT" || fail ipx-reads-whole "printq.out is not the job"
    grep -q ' 0 answered again,' "$dir/log" ||
        fail ipx-reads-whole "calls were asked again: $(tail -n 1 "$dir/log")"
}

# --version, of the runner and of ./check and ./demo: the project's version.
scenario_version() {
    local version tool
    version=$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
    [ "$("$src/scripts/dosbox-bridge" --version)" = "dosbox-bridge $version" ] ||
        fail version "dosbox-bridge --version: $("$src/scripts/dosbox-bridge" --version)"
    for tool in check demo; do
        [ "$("$src/$tool" --version)" = "$tool $version" ] ||
            fail version "./$tool --version: $("$src/$tool" --version 2>&1)"
    done
}

list_scenarios() {
    local entry
    for entry in "${runner_cases[@]}" "${killed_cases[@]}" "${keys_cases[@]}"; do
        echo "${entry%%|*}"
    done
    printf '%s\n' bad-keys percent window-no-display window-TERM window-INT window-HUP \
        window-KILL version ipx-reads-whole
}

run_named() {
    case $1 in
    unknown-command | timeout | timeout-at-key) runner_case "$1" ;;
    dosbox-killed | nwbridge-killed) killed_case "$1" ;;
    keys-*) keys_case "$1" ;;
    bad-keys) scenario_bad_keys ;;
    percent) scenario_percent ;;
    window-no-display) scenario_window_no_display ;;
    window-*) scenario_window_signal "${1#window-}" ;;
    version) scenario_version ;;
    ipx-reads-whole) scenario_ipx_reads_whole ;;
    esac
}

scenario_main "$@"
