#!/usr/bin/env bash
# Builds the project the way a user does without presets, installs it,
# packages it and tries the package:
#   1. a plain Release build of everything (build/release, no preset, the
#      default generator) with warnings as errors, and its tests;
#   2. a Release build of the programs and tools alone (build/package,
#      BUILD_TESTING=OFF, GoogleTest not looked for), and the DOS package
#      NWQUEUE.ZIP it makes, checked;
#   3. `cmake --install` of it into a temporary prefix: every file checked,
#      and the installed dosbox-bridge run when dosbox is there;
#   4. `cpack -G DEB`: the package's files and Depends checked, and lintian
#      on it with no error or warning;
#   5. `apt-get install` of the package, the installed kestor run on a copy of
#      the installed demo world, and the installed dosbox-bridge when dosbox
#      is there, and the package removed again (also when a check fails).
#      This needs root; --no-install leaves it out.
set -euo pipefail

usage() {
    echo "Usage: scripts/package_check.sh [--no-install]"
    echo "Builds, installs into a temporary prefix and packages the project;"
    echo "then installs the .deb, runs the installed kestor (and dosbox-bridge,"
    echo "when dosbox is there) and removes the package again (as root;"
    echo "--no-install skips that part)."
}

install_package=1
case "$#:${1-}" in
    0:) ;;
    1:--no-install) install_package=0 ;;
    1:-h | 1:--help) usage; exit 0 ;;
    *) echo "package_check.sh: unknown arguments: $*; see scripts/package_check.sh --help" >&2; exit 2 ;;
esac
if [ "$install_package" = 1 ] && [ "$(id -u)" -ne 0 ]; then
    echo "package_check.sh: installing the package needs root; run as root or with --no-install" >&2
    exit 2
fi

cd "$(dirname "$0")/.."
root=$PWD
. scripts/deps.sh
nw_ensure_packages ci

jobs=${NW_BUILD_JOBS:-8}
package=nwqueue
work=$(mktemp -d)
package_installed=0

step() { echo; echo "== $*"; }
fail() { echo "package_check.sh: $*" >&2; exit 1; }

cleanup() {
    local status=$?
    if [ "$package_installed" = 1 ]; then
        echo
        echo "== removing the package"
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$package" || status=1
        if [ -e /usr/bin/kestor ]; then
            echo "package_check.sh: /usr/bin/kestor is still there after removing $package" >&2
            status=1
        fi
    fi
    rm -rf "$work"
    [ "$status" -eq 0 ] && echo && echo "package check passed"
    exit "$status"
}
trap cleanup EXIT

step "plain Release build of everything, and its tests"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DNW_WERROR=ON >/dev/null
cmake --build build/release --parallel "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

step "Release build of the programs and tools, without tests and GoogleTest"
cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null
cmake --build build/package --parallel "$jobs"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build/package/CPackConfig.cmake)
[ -n "$version" ] || fail "no package version in build/package/CPackConfig.cmake"

step "the DOS package"
cmake --build build/package --target dos-package
python3 tests/dos_package/dos_package_check.py build/package/NWQUEUE.ZIP build/package/dos "$version" ||
    fail "build/package/NWQUEUE.ZIP is not the DOS package it should be"

# run_installed_bridge DOSBOX-BRIDGE DEMO-WORLD: KESTOR.COM in DOSBox on a copy
# of the demo world, served by the installed NWLINK.COM and nwbridge.
run_installed_bridge() {
    local bridge=$1 demo=$2 dir status=0
    if ! command -v dosbox >/dev/null; then
        echo "dosbox is not installed: $bridge was not run"
        return 0
    fi
    dir=$(mktemp -d "$work/bridge.XXXXXX")
    cp -r "$demo" "$dir/world"
    (cd "$dir" && env -u NWTRACE "$bridge" --drive "$dir/c" world KESTOR FS1 PRINTQ_0 \
        </dev/null > output.txt) || status=$?
    tr -d '\r' < "$dir/output.txt"
    echo
    [ "$status" -eq 0 ] || fail "$bridge ended with status $status"
    tr -d '\r' < "$dir/output.txt" | grep -q "^Processed Job successfully:" ||
        fail "KESTOR.COM in DOSBox under $bridge did not report the job served"
    cmp "$demo/files/FS1-PRINTQ_0-1" "$dir/c/1/PRINTQ.OUT" ||
        fail "PRINTQ.OUT in DOSBox under $bridge differs from the demo job's file"
    echo "KESTOR.COM in DOSBox under $bridge, on the installed NWLINK.COM and nwbridge, served the demo job whole"
}

step "cmake --install into a temporary prefix"
prefix=$work/prefix
cmake --install build/package --prefix "$prefix" >/dev/null
# The programs, and each tool under tools/ (its target is named like its folder).
programs=(kestor mundivel)
for tool in tools/*/CMakeLists.txt; do
    tool=${tool%/CMakeLists.txt}
    programs+=("${tool#tools/}")
done
expected=(share/$package/demo-world/world.json share/$package/demo-world/files/FS1-PRINTQ_0-1
          share/doc/$package/README.md share/doc/$package/copyright share/doc/$package/changelog.gz)
for p in "${programs[@]}"; do expected+=("bin/$p"); done
# Every page under docs/man is installed, gzipped, by its section.
for page in docs/man/*.[1-9]; do
    name=${page##*/}
    expected+=("share/man/man${name##*.}/$name.gz")
done
# The DOS programs and the resident requester, made by the build's own DOS
# build, and dosbox-bridge with its helpers.
dos_files=(dos/KESTOR.COM dos/MUNDIVEL.COM dos/NWLINK.COM dos/SERVE.BAT)
bridge_files=(dosbox-bridge/PRESS.COM dosbox-bridge/FIND.COM)
for f in "${dos_files[@]}" "${bridge_files[@]}"; do
    expected+=("share/$package/$f")
done
expected+=(bin/dosbox-bridge)
for f in "${expected[@]}"; do
    [ -f "$prefix/$f" ] || fail "cmake --install did not install $f"
done
for p in "${programs[@]}" dosbox-bridge; do
    [ -x "$prefix/bin/$p" ] || fail "bin/$p is not executable"
done
for p in "${programs[@]}"; do
    [ -f "$prefix/share/man/man1/$p.1.gz" ] || echo "warning: no man page for $p"
done
for gz in "$prefix"/share/man/man*/*.gz; do
    gzip -t "$gz" || fail "${gz#"$prefix"/} is not a good gzip file"
done
[ ! -e "$prefix/share/$package/demo-world/world.lock" ] || fail "the demo world's lock was installed"
for f in "${dos_files[@]}"; do
    cmp "$prefix/share/$package/$f" "build/package/$f" ||
        fail "the installed $f is not the one the build made"
done
for f in "${bridge_files[@]}"; do
    cmp "$prefix/share/$package/$f" "build/package/dos/tests/dosbox_bridge/${f#dosbox-bridge/}" ||
        fail "the installed $f is not the one the build made"
done
cmp "$prefix/bin/dosbox-bridge" scripts/dosbox-bridge || fail "the installed dosbox-bridge is not scripts/dosbox-bridge"
head -n 1 "$prefix/share/doc/$package/copyright" |
    grep -qxF "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
    fail "share/doc/$package/copyright is not in Debian's machine-readable format"
grep -qF "Permission is hereby granted, free of charge" "$prefix/share/doc/$package/copyright" ||
    fail "share/doc/$package/copyright does not hold the licence"
got=$("$prefix/bin/nwstation" --version)
[ "$got" = "nwstation $version" ] || fail "nwstation --version says '$got', not 'nwstation $version'"
(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort) | tee "$work/installed.txt"
run_installed_bridge "$prefix/bin/dosbox-bridge" "$prefix/share/$package/demo-world"

step "cpack -G DEB"
(cd build/package && cpack -G DEB >/dev/null)
deb=$root/build/package/${package}_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "cpack made no $deb"
dpkg-deb -f "$deb" Package Version Architecture Depends Suggests
suggests=$(dpkg-deb -f "$deb" Suggests)
for p in dosbox tshark; do
    grep -qE "(^|, )$p(,|$| )" <<<"$suggests" || fail "the package does not suggest $p (Suggests: $suggests)"
done
# The package holds exactly what cmake --install installed, under /usr.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | sort > "$work/packaged.txt"
diff -u "$work/installed.txt" "$work/packaged.txt" || fail "the package's files differ from the installed ones"
# Its Depends name the package of every shared library the programs link.
depends=$(dpkg-deb -f "$deb" Depends)
depends_names=$(sed 's/ *([^)]*)//g; s/ *[,|] */\n/g' <<<"$depends")
for p in "${programs[@]}"; do
    for lib in $(objdump -p "$prefix/bin/$p" | awk '$1 == "NEEDED" {print $2}'); do
        # ldd names the dynamic loader by its path alone.
        path=$(ldd "$prefix/bin/$p" |
            awk -v lib="$lib" '$1 == lib {print $3} substr($1, length($1) - length(lib)) == "/" lib {print $1}')
        [ -n "$path" ] || fail "$p links $lib, which ldd does not find"
        owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(realpath "$path")") || fail "no package holds $path"
        owner=${owner%%:*}
        grep -qxF "$owner" <<<"$depends_names" || fail "Depends ($depends) lacks $owner, which holds $lib of $p"
    done
done
# lintian refuses to run as root without saying so; its notes (I:) do not count.
lintian --fail-on error,warning "$deb" 2> >(grep -v "running with root privileges" >&2) ||
    fail "lintian finds errors or warnings in ${deb##*/}"
echo "lintian: no errors or warnings"

if [ "$install_package" = 0 ]; then
    echo
    echo "(--no-install: the package was not installed)"
    exit 0
fi

step "apt-get install ./${deb##*/}"
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    fail "$package is already installed; remove it first (apt-get purge $package) or use --no-install"
fi
# Set first, so that a half-done install is removed as well.
package_installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb"
for p in "${programs[@]}"; do
    [ -x "/usr/bin/$p" ] || fail "the package did not install /usr/bin/$p"
done
[ "$(/usr/bin/nwstation --version)" = "nwstation $version" ] || fail "installed nwstation has the wrong version"
man -w kestor >/dev/null || fail "man does not find the installed kestor page"
man -w dosbox-bridge >/dev/null || fail "man does not find the installed dosbox-bridge page"
for f in /usr/bin/dosbox-bridge /usr/share/man/man1/dosbox-bridge.1.gz; do
    dpkg -L "$package" | grep -qxF "$f" || fail "dpkg -L $package does not list $f"
done

step "installed kestor on a copy of the installed demo world"
world=/usr/share/$package/demo-world
run=$work/run
mkdir "$run"
cp -r "$world" "$run/world"
status=0
(cd "$run" && env -u NWTRACE NWSTATION="$run/world" /usr/bin/kestor FS1 PRINTQ_0 > output.txt) || status=$?
cat "$run/output.txt"
echo
[ "$status" -eq 0 ] || fail "installed kestor ended with status $status"
grep -q "^Processed Job successfully:" "$run/output.txt" || fail "installed kestor did not report the job served"
cmp "$world/files/FS1-PRINTQ_0-1" "$run/printq.out" || fail "printq.out differs from the demo job's file"
status=0
(cd "$run" && NWSTATION="$run/world" /usr/bin/kestor FS1 PRINTQ_0 > again.txt) || status=$?
[ "$status" -eq 1 ] && grep -q "there are no jobs in the print queue" "$run/again.txt" ||
    fail "a second run did not find the job finished in the saved world (status $status)"
echo "printq.out holds the demo job's $(wc -c < "$run/printq.out") bytes; a second run finds the queue empty"

step "installed dosbox-bridge on a copy of the installed demo world"
run_installed_bridge /usr/bin/dosbox-bridge "$world"
