#!/usr/bin/env bash
# Updates includes of the client library's old header names in a file tree:
#   client/nwcalls.h                        -> client/nwclient.h
#   tests/client/reset_library.h            -> tests/support/reset_library.h
#   tests/client/core/scripted_requester.h  -> tests/support/scripted_requester.h
# The library's globals moved to client/library_internal.h; a file that uses
# them includes that header instead.
#
# Usage: scripts/rename-public-header.sh [--dry-run] [DIR...]   (default: .)
# Only C and C++ sources and headers are rewritten; build trees are skipped.
set -euo pipefail

usage() {
    sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
}

dry_run=0
dirs=()
for arg in "$@"; do
    case "$arg" in
        -h|--help) usage; exit 0 ;;
        -n|--dry-run) dry_run=1 ;;
        -*) echo "rename-public-header.sh: unknown option $arg" >&2; usage >&2; exit 2 ;;
        *) dirs+=("$arg") ;;
    esac
done
[ ${#dirs[@]} -eq 0 ] && dirs=(.)
for d in "${dirs[@]}"; do
    if [ ! -d "$d" ]; then
        echo "rename-public-header.sh: $d is not a directory" >&2
        exit 2
    fi
done

pattern='#include "(client/nwcalls\.h|tests/client/reset_library\.h|tests/client/core/scripted_requester\.h)"'
changed=0
while IFS= read -r -d '' file; do
    if grep -Eq "$pattern" "$file"; then
        changed=$((changed + 1))
        echo "$file"
        [ "$dry_run" -eq 1 ] && continue
        sed -E -i \
            -e 's|#include "client/nwcalls\.h"|#include "client/nwclient.h"|' \
            -e 's|#include "tests/client/reset_library\.h"|#include "tests/support/reset_library.h"|' \
            -e 's|#include "tests/client/core/scripted_requester\.h"|#include "tests/support/scripted_requester.h"|' \
            "$file"
    fi
done < <(find "${dirs[@]}" \( -name build -o -name .git \) -prune -o -type f \
              \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) \
              -print0)
echo "$changed file(s) $([ "$dry_run" -eq 1 ] && echo "would change" || echo "changed")" >&2
