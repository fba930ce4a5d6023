#!/usr/bin/env bash
# KESTOR.COM and MUNDIVEL.COM in headless DOSBox with NWLINK.COM, served by
# nwbridge, against the same scenario run by the host build: the output (DOS
# lines end in CR LF), the exit status, printq.out, the world afterwards and
# every NCP packet of the trace must be the same.
#
#   bridge_scenarios_test.sh <source folder> <build folder with default/ and dos/>
set -euo pipefail

src=$1
build=$2
nwstation="$build/default/tools/nwstation/nwstation"
host_kestor="$build/default/kestor/kestor"
host_mundivel="$build/default/mundivel/mundivel"
for f in "$nwstation" "$host_kestor" "$host_mundivel" "$build/default/tools/nwbridge/nwbridge"; do
    [ -x "$f" ] || { echo "$f is missing: build the default preset first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Scenarios: NAME|jq edit of the demo world|program and arguments|keys
scenarios=(
    "kestor-shell-new|.|KESTOR FS1 PRINTQ_0|"
    "kestor-vlm-old|.requester = \"vlm\" | .servers[0].version = \"2.15\"|KESTOR FS1 PRINTQ_0|"
    "kestor-both-empty|.requester = \"both\" | .servers[0].queues[0].jobs = []|KESTOR FS1 PRINTQ_0|"
    "kestor-refused|.servers[0].queues[0].servers = []|KESTOR FS1 PRINTQ_0|"
    "mundivel-add|.connections[0].user = \"SUPERVISOR\"|MUNDIVEL BOB FS1 PRINTQ_0|a"
    "mundivel-delete|.connections[0].user = \"SUPERVISOR\"|MUNDIVEL ALICE FS1 PRINTQ_0|d"
)

failures=0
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

for entry in "${scenarios[@]}"; do
    # jq edits may hold '|': the fields are name, edit..., command, keys.
    name=${entry%%|*}
    keys=${entry##*|}
    rest=${entry%|*}
    command=${rest##*|}
    rest=${rest%|*}
    edit=${rest#*|}
    program=${command%% *}
    args=${command#* }
    dir="$work/$name"
    mkdir -p "$dir/host-run" "$dir/dos-drive"
    make_world "$dir/host-world" "$edit"
    make_world "$dir/dos-world" "$edit"

    host_bin=$host_kestor
    [ "$program" = MUNDIVEL ] && host_bin=$host_mundivel
    host_status=0
    # $args unquoted: split into the program's arguments.
    (cd "$dir/host-run" && printf '%s' "$keys" |
        NWSTATION="$dir/host-world" NWTRACE="$dir/host.pcap" "$host_bin" $args \
        >"$dir/host.out") || host_status=$?

    dos_status=0
    keys_option=()
    [ -n "$keys" ] && keys_option=(--keys "$keys")
    NWTRACE="$dir/dos.pcap" "$src/scripts/dosbox-bridge" --build "$build" --timeout 60 \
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
    dos_printq="$dir/dos-drive/PRINTQ.OUT"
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
    echo "$name: status $dos_status, $(grep -c . "$dir/dos.out" || true) output lines," \
        "$(packets "$dir/dos.pcap" | grep -c '^0000' || true) NCP packets"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "every scenario ran the same in DOSBox as on the host"
