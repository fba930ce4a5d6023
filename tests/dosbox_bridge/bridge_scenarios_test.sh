#!/usr/bin/env bash
# KESTOR.COM and MUNDIVEL.COM in headless DOSBox with NWLINK.COM, served by
# nwbridge, against the same scenario run by the host build: the output (DOS
# lines end in CR LF), the exit status, printq.out, the world afterwards and
# every NCP packet of the trace must be the same. Also the resident's own
# behaviour: loaded once, nested calls, several stations, a program's end,
# the token, no host.
#
#   bridge_scenarios_test.sh --list | <source folder> <build folder with default/ and dos/> NAME
set -euo pipefail
. "$(dirname "$0")/scenario_lib.sh"

# Scenarios: NAME|jq edit of the demo world|program and arguments|keys
scenarios=(
    "kestor-shell-new|.|KESTOR FS1 PRINTQ_0|"
    "kestor-vlm-old|.requester = \"vlm\" | .servers[0].version = \"2.15\"|KESTOR FS1 PRINTQ_0|"
    "kestor-both-empty|.requester = \"both\" | .servers[0].queues[0].jobs = []|KESTOR FS1 PRINTQ_0|"
    "kestor-refused|.servers[0].queues[0].servers = []|KESTOR FS1 PRINTQ_0|"
    "mundivel-add|.connections[0].user = \"SUPERVISOR\"|MUNDIVEL BOB FS1 PRINTQ_0|a"
    "mundivel-delete|.connections[0].user = \"SUPERVISOR\"|MUNDIVEL ALICE FS1 PRINTQ_0|d"
    # An extended key reads as 00h first (its scan code, 41h, is an 'A'):
    # "any other key" deletes.
    "mundivel-extended-key|.connections[0].user = \"SUPERVISOR\"|MUNDIVEL ALICE FS1 PRINTQ_0|{F7}"
    # DOS hands out handle 6 for the job file here, the host 5: the resident
    # must translate every read and close.
    "kestor-handles-apart|.|HOLDOPEN KESTOR FS1 PRINTQ_0|"
)

# The bytes a host program reads for the keys --keys types in DOS: an
# extended key is 00h and its scan code.
host_keys() {
    local rest=$1
    while [ -n "$rest" ]; do
        case $rest in
        '{F7}'*) printf '\000\101'; rest=${rest:4} ;;
        '{Enter}'*) printf '\r'; rest=${rest:7} ;;
        *) printf '%s' "${rest:0:1}"; rest=${rest:1} ;;
        esac
    done
}

# run_scenario LINK ENTRY [FAULT]: one scenario in DOSBox against the host
# build, with nwbridge losing or repeating one packet when FAULT is given.
run_scenario() {
    local link=$1 entry=$2 fault=${3:-}
    local name keys rest command edit host_command program args dir host_bin host_status
    local dos_status lf crlf host_printq dos_printq
    local fault_option=()
    [ -n "$fault" ] && fault_option=(--packet-fault "$fault")
    # jq edits may hold '|': the fields are name, edit..., command, keys.
    name=$link-${entry%%|*}${fault:+-$fault}
    keys=${entry##*|}
    rest=${entry%|*}
    command=${rest##*|}
    rest=${rest%|*}
    edit=${rest#*|}
    host_command=${command#HOLDOPEN }
    program=${host_command%% *}
    args=${host_command#* }
    dir="$work/$name"
    mkdir -p "$dir/host-run" "$dir/dos-drive"
    make_world "$dir/host-world" "$edit"
    make_world "$dir/dos-world" "$edit"

    host_bin=$host_kestor
    [ "$program" = MUNDIVEL ] && host_bin=$host_mundivel
    host_status=0
    # $args unquoted: split into the program's arguments.
    (cd "$dir/host-run" && host_keys "$keys" |
        NWSTATION="$dir/host-world" NWTRACE="$dir/host.pcap" "$host_bin" $args \
        >"$dir/host.out") || host_status=$?

    dos_status=0
    keys_option=()
    [ -n "$keys" ] && keys_option=(--keys "$keys")
    NWTRACE="$dir/dos.pcap" bridge --timeout 60 \
        --link "$link" "${fault_option[@]}" --bridge-log "$dir/bridge.log" \
        --add "$build/dos/tests/dosbox_bridge/HOLDOPEN.COM" \
        --drive "$dir/dos-drive" "${keys_option[@]}" "$dir/dos-world" "$command" \
        >"$dir/dos.out.crlf" 2>"$dir/dos.err" || dos_status=$?
    if grep -q . "$dir/dos.err"; then fail "$name" "the runner reported: $(cat "$dir/dos.err")"; fi

    # Every DOS line ends in CR LF, every host line in LF.
    lf=$(tr -cd '\n' <"$dir/dos.out.crlf" | wc -c)
    crlf=$(grep -c $'\r$' "$dir/dos.out.crlf" || true)
    [ "$lf" = "$crlf" ] || fail "$name" "$((lf - crlf)) DOS line(s) end without CR LF"
    tr -d '\r' <"$dir/dos.out.crlf" >"$dir/dos.out"
    cmp -s "$dir/host.out" "$dir/dos.out" || fail "$name" "output differs:
$(diff "$dir/host.out" "$dir/dos.out")"
    [ "$host_status" = "$dos_status" ] ||
        fail "$name" "exit status $dos_status in DOS, $host_status on the host"

    host_printq="$dir/host-run/printq.out"
    dos_printq="$dir/dos-drive/1/PRINTQ.OUT"
    if [ -e "$host_printq" ] || [ -e "$dos_printq" ]; then
        cmp -s "$host_printq" "$dos_printq" || fail "$name" "printq.out differs"
    fi

    diff <("$nwstation" show "$dir/host-world") <("$nwstation" show "$dir/dos-world") \
        >"$dir/world.diff" || fail "$name" "world afterwards differs:
$(cat "$dir/world.diff")"

    [ -s "$dir/host.pcap" ] || fail "$name" "no host trace"
    diff <(packets "$dir/host.pcap") <(packets "$dir/dos.pcap") >"$dir/trace.diff" ||
        fail "$name" "NCP packets differ:
$(head -40 "$dir/trace.diff")"
    # The memory every call reads went along with it: no call waited for a READ.
    grep -q ' 0 memory reads)' "$dir/bridge.log" ||
        fail "$name" "calls read DOS memory on demand: $(cat "$dir/bridge.log")"
    echo "$name: status $dos_status, $(grep -c . "$dir/dos.out" || true) output lines," \
        "$(packets "$dir/dos.pcap" | grep -c '^0000' || true) NCP packets"
}

# A packet lost or repeated in either direction, early (the hello and its
# writes), amid the calls and near the end: the same bytes, the same world,
# nothing lost and nothing applied twice. MUNDIVEL's add fails when it
# reaches the server twice.
faults=(drop-to-dos repeat-to-dos drop-from-dos repeat-from-dos)
kestor_packets=(2 3 20 41 45)
mundivel_packets=(3 5 6 7 8)

# Loaded once only: a second NWLINK refuses and leaves the first in place.
scenario_twice() {
    dir="$work/twice"
    mkdir -p "$dir/drive"
    make_world "$dir/world" .
    twice_status=0
    bridge --timeout 60 --drive "$dir/drive" "$dir/world" \
        NWLINK >"$dir/out" 2>"$dir/err" || twice_status=$?
    echo "$twice_status" >"$dir/status"
    expect_dos twice "$dir/out" "$dir/status" 'NWLINK: the requester is loaded already.\r\n' 1
    if grep -q . "$dir/err"; then fail twice "the runner reported: $(cat "$dir/err")"; fi
}

# A requester call made from a timer tick while the resident serves another
# is refused, and the outer call is still answered.
scenario_nested() {
    dir="$work/nested"
    mkdir -p "$dir"
    make_world "$dir/world" .
    nested_status=0
    bridge --timeout 60 \
        --add "$build/dos/tests/dosbox_bridge/NESTED.COM" "$dir/world" NESTED \
        >"$dir/out" 2>"$dir/err" || nested_status=$?
    echo "$nested_status" >"$dir/status"
    expect_dos nested "$dir/out" "$dir/status" 'outer AL=05 nested CF=1 AX=001F\r\n' 0
    if grep -q . "$dir/err"; then fail nested "the runner reported: $(cat "$dir/err")"; fi
}

# Three stations at once on one world, each with connections of its own:
# MUNDIVEL adds BOB in one while KESTOR serves in the two others. Each job
# is served exactly once, by one station, whole.
# make_three_world DIR [JQ-EDIT]: the demo world with a second job (job1 and
# job2 beside it) and a connection of its own for each of three stations.
make_three_world() {
    make_world "$1/world" '.servers[0].users += ["CAROL"] | .servers[0].queues[0].servers += ["CAROL"]
    | .connections = [{"server": "FS1", "user": "SUPERVISOR", "number": 5, "station_number": 1},
                      {"server": "FS1", "user": "ALICE", "number": 6, "station_number": 2},
                      {"server": "FS1", "user": "CAROL", "number": 7, "station_number": 3}]'"${2:+ | $2}"
    head -c 30000 /dev/urandom >"$1/job2"
    "$nwstation" submit "$1/world" FS1 PRINTQ_0 "$1/job2" >/dev/null
    cp "$1/world/$(jq -r '.servers[0].queues[0].jobs[0].file' "$1/world/world.json")" "$1/job1"
}
# check_jobs_served NAME DIR: the queue is empty and the two job files are
# in the printq.out of stations 2 and 3, one each, whole.
check_jobs_served() {
    local name=$1 dir=$2 served expected
    [ "$(jq -c '.servers[0].queues[0].jobs' "$dir/world/world.json")" = "[]" ] ||
        fail "$name" "jobs left: $(jq -c '.servers[0].queues[0].jobs' "$dir/world/world.json")"
    served=$(for n in 2 3; do cksum <"$dir/drive/$n/PRINTQ.OUT"; done | sort)
    expected=$(for f in job1 job2; do cksum <"$dir/$f"; done | sort)
    [ "$served" = "$expected" ] || fail "$name" "the stations' printq.out are not the two jobs, one each"
    [ "$(grep -c 'Processed Job successfully' "$dir/out")" = 2 ] || fail "$name" "not two jobs served"
}
scenario_three() {
    dir="$work/three"
    mkdir -p "$dir"
    make_three_world "$dir"
    three_status=0
    bridge --timeout 60 --drive "$dir/drive" \
        --station "MUNDIVEL BOB FS1 PRINTQ_0" --station-keys a \
        --station "KESTOR FS1 PRINTQ_0" --station "KESTOR FS1 PRINTQ_0" "$dir/world" \
        >"$dir/out" 2>"$dir/err" || three_status=$?
    [ "$three_status" = 0 ] || fail three "status $three_status: $(cat "$dir/out" "$dir/err")"
    if grep -q . "$dir/err"; then fail three "the runner reported: $(cat "$dir/err")"; fi
    for n in 1 2 3; do
        grep -q "^== station $n: .* (status 0)" "$dir/out" || fail three "station $n: $(cat "$dir/out")"
    done
    [ "$(jq -c '.servers[0].queues[0].servers' "$dir/world/world.json")" = '["ALICE","CAROL","BOB"]' ] ||
        fail three "Q_SERVERS: $(jq -c '.servers[0].queues[0].servers' "$dir/world/world.json")"
    check_jobs_served three "$dir"
    [ "$(jq '.connections | length' "$dir/world/world.json")" = 3 ] ||
        fail three "a station's save lost the other stations' connections"
}

# Two stations on the one connection of the demo world, as two host programs
# can share it: each is a station of its own on the server, and each job is
# served once, by one of them, whole.
scenario_two_shared() {
    dir="$work/two-shared"
    mkdir -p "$dir"
    make_world "$dir/world" .
    head -c 30000 /dev/urandom >"$dir/job2"
    "$nwstation" submit "$dir/world" FS1 PRINTQ_0 "$dir/job2" >/dev/null
    cp "$dir/world/$(jq -r '.servers[0].queues[0].jobs[0].file' "$dir/world/world.json")" "$dir/job1"
    shared_status=0
    bridge --timeout 60 --drive "$dir/drive" \
        --station "KESTOR FS1 PRINTQ_0" --station "KESTOR FS1 PRINTQ_0" "$dir/world" \
        >"$dir/out" 2>"$dir/err" || shared_status=$?
    [ "$shared_status" = 0 ] || fail two-shared "status $shared_status: $(cat "$dir/out" "$dir/err")"
    [ "$(jq -c '.servers[0].queues[0].jobs' "$dir/world/world.json")" = "[]" ] ||
        fail two-shared "jobs left: $(jq -c '.servers[0].queues[0].jobs' "$dir/world/world.json")"
    [ "$(for n in 1 2; do cksum <"$dir/drive/$n/PRINTQ.OUT"; done | sort)" = \
      "$(for f in job1 job2; do cksum <"$dir/$f"; done | sort)" ] ||
        fail two-shared "the stations' printq.out are not the two jobs, one each"
}

# The same three, with a kill fault on the change MUNDIVEL makes: its PC is
# switched off (status 137) before the server sees it, while nwbridge goes on
# serving the two others, which serve each job exactly once.
scenario_three_killed() {
    dir="$work/three-killed"
    mkdir -p "$dir"
    make_three_world "$dir" '.faults = [{"ncp": "23/65", "kill": "before"}]'
    three_status=0
    bridge --timeout 60 --drive "$dir/drive" \
        --station "MUNDIVEL BOB FS1 PRINTQ_0" --station-keys a \
        --station "KESTOR FS1 PRINTQ_0" --station "KESTOR FS1 PRINTQ_0" "$dir/world" \
        >"$dir/out" 2>"$dir/err" || three_status=$?
    [ "$three_status" = 137 ] || fail three-killed "status $three_status: $(cat "$dir/out" "$dir/err")"
    [ "$(cat "$dir/err")" = "dosbox-bridge: station 1: the world's kill fault switched it off" ] ||
        fail three-killed "stderr: $(cat "$dir/err")"
    grep -q "^== station 1: .* (status 137)" "$dir/out" || fail three-killed "station 1: $(cat "$dir/out")"
    for n in 2 3; do
        grep -q "^== station $n: .* (status 0)" "$dir/out" || fail three-killed "station $n: $(cat "$dir/out")"
    done
    [ "$(jq -c '.servers[0].queues[0].servers' "$dir/world/world.json")" = '["ALICE","CAROL"]' ] ||
        fail three-killed "Q_SERVERS: $(jq -c '.servers[0].queues[0].servers' "$dir/world/world.json")"
    check_jobs_served three-killed "$dir"
}

# Runs the DOS command $3 (a test program of ENDS.COM and RUNS.COM) as case
# $1 and expects status 0 and $2 Close File requests in its trace.
ending_case() {
    local dir="$work/$1" status=0 closes
    mkdir -p "$dir"
    make_world "$dir/world" .
    NWTRACE="$dir/trace.pcap" bridge --timeout 60 \
        --before "ENDS SV" --add "$build/dos/tests/dosbox_bridge/ENDS.COM" \
        --add "$build/dos/tests/dosbox_bridge/RUNS.COM" "$dir/world" "$3" \
        >"$dir/out" 2>"$dir/err" || status=$?
    [ "$status" = 0 ] || fail "$1" "status $status: $(cat "$dir/err")"
    closes=$(tshark -r "$dir/trace.pcap" 2>/dev/null | grep -c 'Close File' || true)
    [ "$closes" = "$2" ] || fail "$1" "$closes Close File requests, expected $2"
}

# However a program ends (INT 21h 4Ch or 00h, INT 20h, Ctrl-C, or DOS ending
# it itself as after a critical error), what it left open on the servers is
# closed there: one Close File in the trace.
# A program that another runs ends in each of those ways: only its own server
# file is closed (the one of the program that ran it stays open on the host),
# and the next program's handle of the same number is its own (RUNS.COM's
# status). Two Close File: the inner program's at its end, the outer one's.
ending_closes() {  # NAME: the Close File requests its trace must hold
    case $1 in
    ends-31) echo 0 ;;
    runs-31) echo 1 ;;
    ends-*) echo 1 ;;
    runs-*) echo 2 ;;
    esac
}
ending_command() {  # NAME: ends-4C is "ENDS 4C", runs-31 "RUNS 31"
    local what=${1%%-*}
    echo "${what^^} ${1#*-}"
}

# The world's kill fault switches the station off, as it kills a host program:
# DOSBox ends at once and the world afterwards is the host run's.
scenario_killed() {
    dir="$work/killed"
    mkdir -p "$dir/host-run" "$dir/drive"
    kill_edit='.faults = [{"ncp": "23/131", "kill": "after"}]'
    make_world "$dir/host-world" "$kill_edit"
    make_world "$dir/dos-world" "$kill_edit"
    host_status=0
    (cd "$dir/host-run" && NWSTATION="$dir/host-world" "$host_kestor" FS1 PRINTQ_0 >/dev/null) \
        2>/dev/null || host_status=$?
    dos_status=0
    bridge --timeout 60 --drive "$dir/drive" \
        "$dir/dos-world" "KESTOR FS1 PRINTQ_0" >/dev/null 2>"$dir/err" || dos_status=$?
    [ "$host_status" = 137 ] || fail killed "the host program ended $host_status, not by SIGKILL"
    [ "$dos_status" = 137 ] || fail killed "status $dos_status in DOS, expected 137"
    [ "$(cat "$dir/err")" = "dosbox-bridge: the world's kill fault switched the station off" ] ||
        fail killed "stderr: $(cat "$dir/err")"
    diff <("$nwstation" show "$dir/host-world") <("$nwstation" show "$dir/dos-world") \
        >"$dir/world.diff" || fail killed "world afterwards differs:
$(cat "$dir/world.diff")"
}

# A resident without the bridge's token is refused, and nothing is served.
scenario_token() {
    dir="$work/token"
    mkdir -p "$dir/c" "$dir/home"
    make_world "$dir/world" .
    cp "$build/dos/NWLINK.COM" "$build/dos/KESTOR.COM" "$dir/c/"
    (umask 077 && printf '0123456789ABCDEF0123456789ABCDEF\n' >"$dir/token")
    "$build/default/tools/nwbridge/nwbridge" serve "$dir/world" --token-file "$dir/token" \
        --port-file "$dir/port" --accept-timeout 60 >/dev/null 2>"$dir/bridge.err" &
    token_bridge=$!
    for _ in $(seq 100); do [ -s "$dir/port" ] && break; sleep 0.05; done
    dosbox_conf "nullmodem server:127.0.0.1 port:$(cat "$dir/port") transparent:1" >"$dir/dosbox.conf"
    {
        echo '@ECHO OFF'
        echo 'NWLINK 0123456789ABCDEF0123456789ABCDEE > LINK.OUT'
        echo 'IF ERRORLEVEL 1 GOTO L1'
        echo 'ECHO 0> LINK.ST'
        echo 'GOTO END'
        echo ':L1'
        echo 'ECHO 1> LINK.ST'
        echo ':END'
    } | sed 's/$/\r/' >"$dir/c/RUN.BAT"
    run_batch token "$dir"
    kill "$token_bridge" 2>/dev/null || true
    wait "$token_bridge" 2>/dev/null || true
    expect_dos token "$dir/c/LINK.OUT" "$dir/c/LINK.ST" 'NWLINK: the host refused the requester.\r\n' 1
    grep -q "without this bridge's token" "$dir/bridge.err" ||
        fail token "nwbridge did not say why: $(cat "$dir/bridge.err")"
    if grep -q 0123456789ABCDEF "$dir/bridge.err"; then fail token "nwbridge showed the token"; fi
    diff <("$nwstation" show "$dir/world") <(make_world "$dir/fresh" . && "$nwstation" show "$dir/fresh") \
        >/dev/null || fail token "the world changed"
}

# No serial port, or nobody serving it: NWLINK refuses, hooks nothing, and
# KESTOR then finds no requester (silent, status 1). Any port without an
# nwbridge behind it does: nothing there speaks the link. (Below the
# ephemeral ports, where the other scenarios' nwbridges listen.)
nohost_cases=(
    "nouart|disabled|NWLINK: there is no serial port COM1.\\r\\n"
    "silent|nullmodem server:127.0.0.1 port:$((20000 + RANDOM % 12000)) transparent:1|NWLINK: the host does not answer on COM1.\\r\\n"
    # The IPX driver is there but the network has no bridge on it.
    "ipx-silent|disabled\n[ipx]\nipx=true|NWLINK: the host does not answer on the IPX network.\\r\\n"
)
scenario_nohost() {  # NAME
    local name=$1 entry serial message
    for entry in "${nohost_cases[@]}"; do
        [ "${entry%%|*}" = "$name" ] || continue
        IFS='|' read -r _ serial message <<<"$entry"
        dir="$work/$name"
        mkdir -p "$dir/c" "$dir/home"
        cp "$build/dos/NWLINK.COM" "$build/dos/KESTOR.COM" "$dir/c/"
        dosbox_conf "$serial" >"$dir/dosbox.conf"
        {
            echo '@ECHO OFF'
            echo 'NWLINK > LINK.OUT'
            echo 'IF ERRORLEVEL 1 GOTO L1'
            echo 'ECHO 0> LINK.ST'
            echo 'GOTO K'
            echo ':L1'
            echo 'ECHO 1> LINK.ST'
            echo ':K'
            echo 'KESTOR FS1 PRINTQ_0 > KESTOR.OUT'
            echo 'IF ERRORLEVEL 2 GOTO K2'
            echo 'IF ERRORLEVEL 1 GOTO K1'
            echo 'ECHO 0> KESTOR.ST'
            echo 'GOTO END'
            echo ':K2'
            echo 'ECHO 2+> KESTOR.ST'
            echo 'GOTO END'
            echo ':K1'
            echo 'ECHO 1> KESTOR.ST'
            echo ':END'
        } | sed 's/$/\r/' >"$dir/c/RUN.BAT"
        run_batch "$name" "$dir"
        expect_dos "$name" "$dir/c/LINK.OUT" "$dir/c/LINK.ST" "$message" 1
        expect_dos "$name-kestor" "$dir/c/KESTOR.OUT" "$dir/c/KESTOR.ST" '' 1
    done
}

list_scenarios() {
    local link entry fault n how
    for link in ipx serial; do
        for entry in "${scenarios[@]}"; do echo "$link-${entry%%|*}"; done
    done
    for fault in "${faults[@]}"; do
        for n in "${kestor_packets[@]}"; do echo "ipx-${scenarios[0]%%|*}-$fault-$n"; done
        for n in "${mundivel_packets[@]}"; do echo "ipx-${scenarios[4]%%|*}-$fault-$n"; done
    done
    echo twice nested three two-shared three-killed killed token | tr ' ' '\n'
    for how in 4C 00 20 23 24 31; do echo "ends-$how"; echo "runs-$how"; done
    for entry in "${nohost_cases[@]}"; do echo "${entry%%|*}"; done
}

# scenario_entry NAME: the entry of scenarios named NAME.
scenario_entry() {
    local entry
    for entry in "${scenarios[@]}"; do
        [ "${entry%%|*}" = "$1" ] && { echo "$entry"; return 0; }
    done
    return 1
}

run_named() {
    case $1 in
    twice | nested | three | killed | token) "scenario_$1" ;;
    two-shared) scenario_two_shared ;;
    three-killed) scenario_three_killed ;;
    ends-* | runs-*) ending_case "$1" "$(ending_closes "$1")" "$(ending_command "$1")" ;;
    nouart | silent | ipx-silent) scenario_nohost "$1" ;;
    *)
        if [[ $1 =~ ^ipx-(.+)-((drop|repeat)-(to|from)-dos)-([0-9]+)$ ]]; then
            run_scenario ipx "$(scenario_entry "${BASH_REMATCH[1]}")" \
                "${BASH_REMATCH[2]}:${BASH_REMATCH[5]}"
        else
            run_scenario "${1%%-*}" "$(scenario_entry "${1#*-}")"
        fi ;;
    esac
}

scenario_main "$@"
