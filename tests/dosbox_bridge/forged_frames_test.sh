#!/usr/bin/env bash
# A forger on the loopback address during a KESTOR run of a 2 MiB job in DOSBox over
# its IPX network: it sends the station's UDP port datagrams shaped as nwbridge's
# (its node, the link socket), failure ANSWERs for every call sequence,
# WRITEs into DOS memory and done ANSWERs carrying bytes for DOS memory as a
# call's last changes ride in its ANSWER, none of them signed for the
# session. NWLINK drops them all: the job is still served whole, and nothing
# else changes.
#
#   forged_frames_test.sh <source folder> <build folder with default/ and dos/>
set -euo pipefail

src=$1
build=$2
nwstation="$build/default/tools/nwstation/nwstation"
[ -x "$build/default/tools/nwbridge/nwbridge" ] && [ -x "$nwstation" ] ||
    { echo "build the default preset first" >&2; exit 1; }

work=$(mktemp -d)
forger=""
cleanup() {
    [ -n "$forger" ] && kill "$forger" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$nwstation" init "$work/world" >/dev/null
jq '.servers[0].queues[0].jobs = []' "$work/world/world.json" >"$work/edited"
mv "$work/edited" "$work/world/world.json"
head -c 2097152 /dev/urandom >"$work/job"
"$nwstation" submit "$work/world" FS1 PRINTQ_0 "$work/job" >/dev/null

"$src/scripts/dosbox-bridge" --build "$build" --timeout 100 --drive "$work/c" \
    --bridge-log "$work/bridge.log" "$work/world" KESTOR FS1 PRINTQ_0 </dev/null >"$work/out" 2>"$work/err" &
runner=$!

# The forger finds the UDP port of the DOSBox this run started and floods it.
python3 - "$runner" >"$work/forger.log" 2>&1 <<'PY' &
import os, random, re, socket, struct, subprocess, sys, time

runner = int(sys.argv[1])

def descendants(pid):
    found, todo = set(), [pid]
    while todo:
        p = todo.pop()
        try:
            children = open(f"/proc/{p}/task/{p}/children").read().split()
        except OSError:
            continue
        for c in map(int, children):
            found.add(c)
            todo.append(c)
    return found

def station_port():
    for pid in descendants(runner):
        try:
            if open(f"/proc/{pid}/comm").read().strip() != "dosbox":
                continue
        except OSError:
            continue
        out = subprocess.run(["ss", "-uanpH"], capture_output=True, text=True).stdout
        for line in out.splitlines():
            if f"pid={pid}," in line:
                m = re.search(r"(?:127\.0\.0\.1|0\.0\.0\.0|\*):(\d+)\s", line)
                if m:
                    return int(m.group(1))
    return None

def frame(kind, payload):
    body = bytes([kind]) + struct.pack("<H", len(payload)) + payload
    crc = 0xFFFF
    for b in body:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return b"\xA5" + body + struct.pack("<H", crc)

def packet(port, data):
    node = bytes([127, 0, 0, 1]) + struct.pack(">H", port)
    header = struct.pack(">HHBB", 0xFFFF, 30 + len(data), 0, 4)
    header += b"\0\0\0\0" + node + struct.pack(">H", 0x4E57)
    header += b"\0\0\0\0" + bytes([0, 0, 0, 0, 0, 1]) + struct.pack(">H", 0x4E57)
    return header + data

port = None
deadline = time.time() + 60
while port is None and time.time() < deadline:
    port = station_port()
    time.sleep(0.05)
if port is None:
    print("no station found")
    sys.exit(1)
print(f"station on port {port}", flush=True)
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sent = 0
registers = bytes(20)
while True:
    for seq in range(256):
        # A failure ANSWER for call `seq`, counting no WRITEs, with a made-up
        # signature; a WRITE of that call into the program's memory; and a
        # done ANSWER carrying 64 bytes for the program's memory.
        answer = bytes([1, seq]) + registers + b"\0\0" + os.urandom(12)
        write = bytes([seq]) + struct.pack("<HH", 0x0100, 0x1000) + b"\xCC" * 64 + os.urandom(12)
        carrying = (bytes([0, seq]) + registers + b"\0\0" + struct.pack("<HHH", 0x0100, 0x1000, 64)
                    + b"\xCC" * 64 + os.urandom(12))
        try:
            sock.sendto(packet(port, frame(0x84, answer)), ("127.0.0.1", port))
            sock.sendto(packet(port, frame(0x83, write)), ("127.0.0.1", port))
            sock.sendto(packet(port, frame(0x84, carrying)), ("127.0.0.1", port))
        except OSError:
            sys.exit(0)
        sent += 3
        if seq % 16 == 0:
            print(f"sent {sent}", flush=True)
            time.sleep(0.08)
PY
forger=$!

status=0
wait "$runner" || status=$?
kill "$forger" 2>/dev/null || true
wait "$forger" 2>/dev/null || true
forger=""

failures=0
fail() {
    echo "FAIL: $1" >&2
    failures=$((failures + 1))
}
grep -q "station on port" "$work/forger.log" || fail "the forger found no station: $(cat "$work/forger.log")"
sent=$(sed -n 's/^sent //p' "$work/forger.log" | tail -1)
[ "${sent:-0}" -ge 1000 ] || fail "the forger sent only ${sent:-0} datagrams"
[ "$status" = 0 ] || fail "KESTOR's status $status: $(cat "$work/out" "$work/err")"
grep -q "Processed Job successfully" "$work/out" || fail "the job was not served: $(cat "$work/out")"
cmp -s "$work/job" "$work/c/1/PRINTQ.OUT" || cmp -s "$work/job" "$work/c/1/printq.out" ||
    fail "printq.out is not the job's bytes"
grep -q "0 failed" "$work/bridge.log" || fail "nwbridge: $(cat "$work/bridge.log")"
[ "$failures" = 0 ] || exit 1
echo "forged frames: $sent datagrams sent during the job, none taken"
