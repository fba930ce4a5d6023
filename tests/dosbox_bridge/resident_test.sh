#!/usr/bin/env bash
# NWLINK.COM as a resident: its usage, unloading (also refused when a later
# program hooked INT 21h), a second load, and LOADHIGH, each with MEM's
# figures before NWLINK loads (M0), once it is loaded (M1) and after the
# command (M2), on the IPX and the serial link.
#
#   resident_test.sh --list | <source folder> <build folder with default/ and dos/> NAME
set -euo pipefail
. "$(dirname "$0")/scenario_lib.sh"

usage='NWLINK: usage: NWLINK token [station] to load, NWLINK /U to unload.\r\n'
job='\r\nProcessed Job successfully:\r\nJobNum: 1    size: 73\r\nSuccess\r\n'
# NAME|link|--load-high or not|a command before|the command|its output|its status|
# conventional KB taken once loaded (M0 - M1)|M2 is M0 or M1 (conventional)|
# upper memory: M2 is M0 or M1
cases=(
    "usage|ipx||REM|NWLINK /?|$usage|0|low|M1|M1"
    "unload-ipx|ipx||REM|NWLINK /U|NWLINK: requester unloaded.\r\n|0|low|M0|M0"
    "unload-serial|serial||REM|NWLINK /U|NWLINK: requester unloaded.\r\n|0|low|M0|M0"
    "unload-hooked|ipx||HOOK21|NWLINK /U|NWLINK: not unloaded, INT 21h was hooked after it by HOOK21.\r\n|1|low|M1|M1"
    "unload-hooked-high|ipx|--load-high|HOOK21|NWLINK /U|NWLINK: not unloaded, INT 21h was hooked after it by HOOK21.\r\n|1|high|M1|M1"
    "not-loaded|ipx||NWLINK /U|NWLINK /U|NWLINK: the requester is not loaded.\r\n|1|low|M0|M0"
    "loaded-already-ipx|ipx||REM|NWLINK 0123456789ABCDEF|NWLINK: the requester is loaded already.\r\n|1|low|M1|M1"
    "loaded-already-serial|serial||REM|NWLINK 0123456789ABCDEF|NWLINK: the requester is loaded already.\r\n|1|low|M1|M1"
    "high-ipx|ipx|--load-high|REM|KESTOR FS1 PRINTQ_0|$job|0|high|M1|M1"
    "high-serial|serial|--load-high|REM|KESTOR FS1 PRINTQ_0|$job|0|high|M1|M1"
    "unload-high-ipx|ipx|--load-high|REM|NWLINK /U|NWLINK: requester unloaded.\r\n|0|high|M0|M0"
    "unload-high-serial|serial|--load-high|REM|NWLINK /U|NWLINK: requester unloaded.\r\n|0|high|M0|M0"
)

# KB free in MEM's output FILE: conventional or upper memory.
free_kb() {  # FILE conventional|upper
    tr -d '\r' <"$1" | sed -n "s/^ *\([0-9]*\) Kb free $2 memory.*/\1/p"
}

resident_case() {  # NAME
    local entry name link high before command out status load conv upper
    for entry in "${cases[@]}"; do
        [ "${entry%%|*}" = "$1" ] || continue
        IFS='|' read -r name link high before command out status load conv upper <<<"$entry"
        dir="$work/$name"
        mkdir -p "$dir"
        make_world "$dir/world" .
        cp "$build/dos/tests/dosbox_bridge/HOOK21.COM" "$dir/"
        printf '@ECHO OFF\r\nMEM > M1.TXT\r\n%s > NUL\r\n%s > OUT.TXT\r\nIF ERRORLEVEL 1 GOTO ONE\r\nECHO 0> ST.TXT\r\nGOTO MEM\r\n:ONE\r\nECHO 1> ST.TXT\r\n:MEM\r\nMEM > M2.TXT\r\n' \
            "$before" "$command" >"$dir/T.BAT"
        local options=(--link "$link" --drive "$dir/drive" --add "$dir/T.BAT" --add "$dir/HOOK21.COM"
            --bridge-log "$dir/bridge.log" --before "MEM > M0.TXT")
        [ -n "$high" ] && options+=("$high")
        bridge "${options[@]}" "$dir/world" "CALL T.BAT" >"$dir/run.out" 2>"$dir/run.err" ||
            true
        local d="$dir/drive/1"
        expect_dos "$name" "$d/OUT.TXT" "$d/ST.TXT" "$out" "$status"
        local m0 m1 m2 u0 u1 u2
        m0=$(free_kb "$d/M0.TXT" conventional) m1=$(free_kb "$d/M1.TXT" conventional)
        m2=$(free_kb "$d/M2.TXT" conventional)
        u0=$(free_kb "$d/M0.TXT" upper) u1=$(free_kb "$d/M1.TXT" upper) u2=$(free_kb "$d/M2.TXT" upper)
        echo "$name: conventional KB free $m0 before, $m1 loaded, $m2 after; upper $u0, $u1, $u2"
        [ -n "$m0" ] && [ -n "$m1" ] && [ -n "$m2" ] && [ -n "$u0" ] || {
            fail "$name" "no MEM figures: $(cat "$dir/run.err")"
            return
        }
        # Loaded low: at most 8 KB of conventional memory, none of upper
        # memory; loaded high: none of conventional memory, at most 8 KB of
        # upper memory.
        if [ "$load" = low ]; then
            [ "$((m0 - m1))" -ge 1 ] && [ "$((m0 - m1))" -le 8 ] && [ "$u1" = "$u0" ] ||
                fail "$name" "loaded low: conventional $m0 -> $m1 KB, upper $u0 -> $u1 KB"
        else
            [ "$m1" = "$m0" ] && [ "$((u0 - u1))" -ge 1 ] && [ "$((u0 - u1))" -le 8 ] ||
                fail "$name" "loaded high: conventional $m0 -> $m1 KB, upper $u0 -> $u1 KB"
        fi
        local want_m=$m1 want_u=$u1
        [ "$conv" = M0 ] && want_m=$m0
        [ "$upper" = M0 ] && want_u=$u0
        # A program hooking INT 21h after NWLINK takes less than 1 KB.
        [ "$before" = HOOK21 ] && [ "$load" = low ] && want_m=$m2
        [ "$before" = HOOK21 ] && [ "$load" = high ] && want_u=$u2
        [ "$m2" = "$want_m" ] || fail "$name" "conventional memory afterwards $m2 KB, expected $want_m"
        [ "$u2" = "$want_u" ] || fail "$name" "upper memory afterwards $u2 KB, expected $want_u"
        # Unloading ends the link: the host closes the station's session at once.
        if [ "$command" = "NWLINK /U" ] && [ "$status" = 0 ]; then
            grep -q "link closed after" "$dir/bridge.log" ||
                fail "$name" "the link did not end: $(cat "$dir/bridge.log")"
            if grep -q "bad frame\|silent" "$dir/bridge.log"; then
                fail "$name" "the link did not end cleanly: $(cat "$dir/bridge.log")"
            fi
        fi
    done
}

list_scenarios() {
    local entry
    for entry in "${cases[@]}"; do echo "${entry%%|*}"; done
}

run_named() { resident_case "$1"; }

scenario_main "$@"
