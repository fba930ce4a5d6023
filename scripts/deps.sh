# Sourced by ./demo, ./check, .ci/run and scripts/package_check.sh: makes sure
# the Debian packages a task needs are installed (installs them when run as
# root). Each set holds the one before it.

# build: configuring and building the default preset, which the demo runs
# (GoogleTest and python3 because the configuration looks for them).
NW_PACKAGES_BUILD="cmake ninja-build g++ pkg-config nlohmann-json3-dev libcli11-dev libunicorn-dev googletest libgtest-dev libgmock-dev python3"
# test: every test of ./check: trace decoding, DOSBox and its world edits,
# the fuzz preset's clang and libFuzzer, the world schema's validator and the
# man page checks (groff, man).
NW_PACKAGES_TEST="$NW_PACKAGES_BUILD tshark dosbox jq clang libclang-rt-14-dev python3-jsonschema groff-base man-db"
# ci: also the plain build without presets (make) and the Debian package made
# by cpack (dpkg-shlibdeps, file, lintian).
NW_PACKAGES_CI="$NW_PACKAGES_TEST make dpkg-dev file lintian"

# The packages of set $1 (build, test or ci) that are not installed.
nw_missing_packages() {
    local missing="" p list
    case "$1" in
        build) list=$NW_PACKAGES_BUILD ;;
        test) list=$NW_PACKAGES_TEST ;;
        ci) list=$NW_PACKAGES_CI ;;
        *) echo "deps.sh: no package set '$1' (build, test or ci)" >&2; return 2 ;;
    esac
    for p in $list; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    echo "$missing"
}

# Installs the missing packages of set $1 as root; otherwise names them and
# ends the calling script.
nw_ensure_packages() {
    local missing
    missing=$(nw_missing_packages "$1") || exit 2
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing:$missing"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
    else
        echo "These Debian packages are missing; install them as root with:" >&2
        echo "  apt-get install$missing" >&2
        exit 1
    fi
}
