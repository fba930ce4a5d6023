# Sourced by ./demo and ./check: makes sure the Debian packages the build and
# the tests need are installed (installs them when run as root).
NW_PACKAGES="cmake ninja-build g++ pkg-config googletest libgtest-dev libgmock-dev nlohmann-json3-dev libpcap-dev libcli11-dev tshark dosbox jq libunicorn-dev clang libclang-rt-14-dev python3-jsonschema"

nw_missing_packages() {
    local missing="" p
    for p in $NW_PACKAGES; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    echo "$missing"
}

nw_ensure_packages() {
    local missing
    missing=$(nw_missing_packages)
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

# The plain build without presets (make), the Debian package made by cpack
# (dpkg-shlibdeps, file, lintian) and the man page checks (groff, man).
NW_PACKAGES="$NW_PACKAGES make dpkg-dev file groff-base lintian man-db"
