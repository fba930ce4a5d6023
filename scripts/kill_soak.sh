#!/usr/bin/env bash
# A longer soak of the kill tests: runs them SOAK_ROUNDS times (default 20),
# each with other random moments, and sums the figures they print.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/default"
rounds="${SOAK_ROUNDS:-20}"
(cd "$root" && cmake --preset default >/dev/null && cmake --build --preset default --target program_tests kestor mundivel nwstation >/dev/null)
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
failed=0
one="$(mktemp)"
trap 'rm -f "$log" "$one"' EXIT
for round in $(seq "$rounds"); do
    if ! "$build/tests/program_tests" --gtest_filter='Kill*' --gtest_random_seed="$round" >"$one" 2>&1; then
        failed=$((failed + 1))
        echo "== round $round (seed $round) failed:" >&2
        grep -A12 'Failure' "$one" >&2 || true
    fi
    cat "$one" >>"$log"
done
# Each figure line holds its numbers in a fixed order.
awk '
function numbers(line) { sub(/^[^:]*:/, "", line); gsub(/[^0-9]+/, " ", line); return split(line, n, " ") }
/KESTOR killed at chosen requests/   { numbers($0); kt += n[1]; kh += n[2] }
/MUNDIVEL killed at chosen requests/ { numbers($0); mt += n[1]; mh += n[2] }
/killed at random moments/ { numbers($0); rt += n[1]; rk += n[2]; rm += n[3]; rh += n[4] }
/KESTORs at once/          { numbers($0); cr += n[1]; cg += n[2]; ck += n[3]; ch += n[4] }
END {
    printf "KESTOR killed at chosen requests: %d tried, %d held\n", kt, kh
    printf "MUNDIVEL killed at chosen requests: %d tried, %d held\n", mt, mh
    printf "KESTOR at random moments: %d tried, %d killed (%d after changing the world), %d held\n", rt, rk, rm, rh
    printf "KESTORs at once: %d runs in %d rounds, %d killed, %d rounds held\n", cr, cg, ck, ch
}' "$log"
echo "test runs that failed: $failed of $rounds"
[ "$failed" -eq 0 ]
