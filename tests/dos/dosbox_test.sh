#!/usr/bin/env bash
# Runs KESTOR.COM or MUNDIVEL.COM in headless DOSBox, a real DOS without a
# network requester, and checks each run's standard output byte for byte
# (DOS lines end in CR LF), its exit status, the files it leaves and what the
# screen shows; `startup` checks port/dos on the processor, the start-up's
# arguments and its refusal to run in too little memory.
#
#   dosbox_test.sh kestor|mundivel|startup <folder of the programs> <folder of the test tools>
set -euo pipefail

program=$1
programs_dir=$2
tools_dir=$3

# NW_DOSBOX_KEEP=1 keeps the drive C folder of the run for a look afterwards.
work=$(mktemp -d)
if [ "${NW_DOSBOX_KEEP:-}" = 1 ]; then
    echo "drive C of this run: $work/c"
else
    trap 'rm -rf "$work"' EXIT
fi
drive="$work/c"
mkdir -p "$drive" "$work/home"
cp "$programs_dir/KESTOR.COM" "$programs_dir/MUNDIVEL.COM" "$tools_dir/KEYS.COM" \
   "$tools_dir/SCREEN.COM" "$tools_dir/ARGS.COM" "$tools_dir/SQUEEZE.COM" \
   "$tools_dir/PORTTEST.COM" "$drive/"

cat >"$work/dosbox.conf" <<'EOF'
[sdl]
output=surface
[cpu]
core=normal
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
EOF

# DOS batch files: lines end in CR LF.
dos_lines() { sed 's/$/\r/'; }

# ST.BAT NAME writes the exit status of the program that ran last to NAME.ST.
{
    echo '@ECHO OFF'
    for ((n = 255; n >= 0; n--)); do echo "IF ERRORLEVEL $n GOTO E$n"; done
    for ((n = 255; n >= 0; n--)); do printf ':E%d\nECHO %d> %%1.ST\nGOTO END\n' "$n" "$n"; done
    echo ':END'
} | dos_lines >"$drive/ST.BAT"

long49=$(printf 'N%.0s' {1..49})  # fits a 50-byte name buffer with its zero
long50=$(printf 'N%.0s' {1..50})  # one too many
long47=$(printf 'Q%.0s' {1..47})  # the longest queue name MUNDIVEL takes
long48=$(printf 'Q%.0s' {1..48})

# Cases: NAME|command line of the batch file (output to NAME.OUT unless
# the case shows it on the screen).
case $program in
kestor)
    cases=(
        "NOARGS|KESTOR > NOARGS.OUT"
        "ONE|KESTOR FS1 > ONE.OUT"
        "THREE|KESTOR FS1 PRINTQ1 X > THREE.OUT"
        "LONGSRV|KESTOR $long50 PRINTQ1 > LONGSRV.OUT"
        "LONGQ|KESTOR FS1 $long50 > LONGQ.OUT"
        "LONGEST|KESTOR $long49 $long49 > LONGEST.OUT"
        "NOREQ|KESTOR fs1 printq1 > NOREQ.OUT"
    )
    ;;
mundivel)
    cases=(
        "NOARGS|MUNDIVEL > NOARGS.OUT"
        "TWO|MUNDIVEL ALICE FS1 > TWO.OUT"
        "FOUR|MUNDIVEL ALICE FS1 PQ1 X > FOUR.OUT"
        "LONGQ|MUNDIVEL ALICE FS1 $long48 > LONGQ.OUT"
        # Two keys typed: the first run reads a and leaves d for the second.
        "ADD|KEYS ad"
        "ADD|MUNDIVEL alice fs1 pq1"
        "DELETE|MUNDIVEL alice fs1 $long47 > DELETE.OUT"
        "OTHER|KEYS x"
        "OTHER|MUNDIVEL ALICE FS1 PQ1 > OTHER.OUT"
    )
    ;;
startup)
    cases=(
        "PORT|PORTTEST > PORT.OUT"
        "NONE|ARGS > NONE.OUT"
        "WORDS|ARGS   one  Two three4 > WORDS.OUT"
        # 60 one-letter words: a tail of 121 characters, near the 127 DOS passes.
        "MANY|ARGS $(printf 'w %.0s' {1..60})> MANY.OUT"
        # Memory left free, in paragraphs: what remains after the copy of the
        # environment DOS makes for the program is all it gets.
        "KSMALL|SQUEEZE 400 KESTOR.COM FS1 PQ1 > KSMALL.OUT"
        "KLARGE|SQUEEZE 1000 KESTOR.COM > KLARGE.OUT"
        "MSMALL|SQUEEZE 200 MUNDIVEL.COM A B C > MSMALL.OUT"
        "MLARGE|SQUEEZE 1000 MUNDIVEL.COM > MLARGE.OUT"
    )
    ;;
*)
    echo "unknown program: $program" >&2
    exit 2
    ;;
esac

{
    echo '@ECHO OFF'
    for entry in "${cases[@]}"; do
        name=${entry%%|*}
        # Each case starts on a clean screen with a marker the program must
        # clear if it clears the screen.
        echo 'CLS'
        echo "ECHO MARK-$name"
        echo "${entry#*|}"
        echo "CALL ST.BAT $name"
        echo "SCREEN > $name.SCR"
    done
} | dos_lines >"$drive/RUN.BAT"

if ! HOME="$work/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout -k 5 30 dosbox -conf "$work/dosbox.conf" -c "mount c $drive" -c "c:" \
    -c "CALL RUN.BAT" -c "exit" >"$work/dosbox.log" 2>&1; then
    echo "DOSBox did not finish the runs in time:" >&2
    cat "$work/dosbox.log" >&2
    exit 1
fi

failures=0
fail() {
    echo "FAIL $1: $2" >&2
    failures=$((failures + 1))
}

# The file DOS left for `name` (DOS upper-cases the names it creates).
dos_file() { echo "$drive/$1"; }

# expect_output NAME TEXT: NAME.OUT holds TEXT exactly (printf escapes).
expect_output() {
    local expected actual
    expected=$(printf "$2" | od -An -c)
    actual=$(od -An -c <"$(dos_file "$1.OUT")" 2>/dev/null) || actual="(no output file)"
    [ "$expected" = "$actual" ] || fail "$1" "output differs; expected:
$expected
got:
$actual"
}

expect_status() {
    local actual
    actual=$(tr -d '\r\n ' <"$(dos_file "$1.ST")" 2>/dev/null) || actual="(none)"
    [ "$actual" = "$2" ] || fail "$1" "exit status $actual, expected $2"
}

# expect_screen NAME TEXT: the screen's first lines are TEXT (printf escapes,
# CR LF ends), and every other line is blank.
expect_screen() {
    local expected actual
    expected=$(printf "$2" | od -An -c)
    actual=$(head -c "$(printf "$2" | wc -c)" "$(dos_file "$1.SCR")" | od -An -c)
    [ "$expected" = "$actual" ] || fail "$1" "screen differs; expected:
$expected
got:
$actual"
    local rest
    rest=$(tail -c +"$(($(printf "$2" | wc -c) + 1))" "$(dos_file "$1.SCR")" | tr -d '\r\n')
    [ -z "$rest" ] || fail "$1" "more on the screen than expected: $rest"
}

kestor_usage='Usage: KESTOR <servername> <queue name>\r\n'
mundivel_usage='Usage: MUNDIVEL <username> <servername> <queueName>\r\n'
prompt='(A)dd user to the Q_SERVERS property in the bindery.\r\n\r\n(D)elete user from the Q_SERVERS property in the bindery.\r\n'

case $program in
kestor)
    for name in NOARGS ONE THREE LONGSRV LONGQ; do
        expect_output "$name" "$kestor_usage"
        expect_status "$name" 1
        expect_screen "$name" "MARK-$name\r\n"
    done
    # Valid arguments, no requester: the run ends silently with status 1.
    for name in LONGEST NOREQ; do
        expect_output "$name" ''
        expect_status "$name" 1
    done
    if ls "$drive" | grep -qi '^printq\.out$'; then fail NOREQ "printq.out was created"; fi
    ;;
mundivel)
    for name in NOARGS TWO FOUR LONGQ; do
        expect_output "$name" "$mundivel_usage"
        expect_status "$name" 1
        # The screen is not cleared before the arguments are known to be right.
        expect_screen "$name" "MARK-$name\r\n"
    done
    # On a cleared screen the two prompt lines each start in the first
    # column; without a requester the run ends after the key, silently, with 1.
    expect_screen ADD "$prompt"
    expect_status ADD 1
    for name in DELETE OTHER; do
        expect_output "$name" "$prompt"
        expect_status "$name" 1
        expect_screen "$name" ''
    done
    ;;
startup)
    expect_output PORT 'port ok\r\n'
    expect_status PORT 0
    expect_output NONE '1 [C:\\ARGS.COM]\r\n'
    expect_status NONE 0
    expect_output WORDS '4 [C:\\ARGS.COM] [one] [Two] [three4]\r\n'
    expect_output MANY "61 [C:\\\\ARGS.COM]$(printf ' [w]%.0s' {1..60})\\r\\n"
    expect_status MANY 0
    for name in KSMALL MSMALL; do
        expect_output "$name" 'Not enough memory for this program.\r\n'
        expect_status "$name" 1
        expect_screen "$name" "MARK-$name\r\n"
    done
    expect_output KLARGE "$kestor_usage"
    expect_output MLARGE "$mundivel_usage"
    expect_status KLARGE 1
    expect_status MLARGE 1
    ;;
esac

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all $program runs in DOSBox behaved as expected"
