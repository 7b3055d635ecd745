#!/usr/bin/env bash
# Installs everything that the build, the player and the tests need on a
# Debian 12 machine. Safe to run again: packages already present are kept.
#
#   scripts/setup.sh              the Linux build and its tests
#   scripts/setup.sh --windows    also the Windows cross build and wine
#                                 (scripts/build_windows.sh asks for it)
#   scripts/setup.sh --web        also the browser build and its tests:
#                                 emscripten, the shader converter, Chromium
#                                 and its driver (scripts/build_web.sh asks for it)
#
# GLFW 3.4 and miniaudio 0.11 are not in Debian 12. They come from the
# Debian 13 suite, added from the Debian source this machine already uses
# and pinned low so that nothing else is taken from it.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

WINDOWS=0
WEB=0
for arg in "$@"; do
    case "$arg" in
        --windows) WINDOWS=1 ;;
        --web) WEB=1 ;;
        *) echo "usage: scripts/setup.sh [--windows] [--web]" >&2; exit 2 ;;
    esac
done

TRIXIE_LIST=/etc/apt/sources.list.d/quillmere-trixie.sources
SOURCES_LIST=/etc/apt/sources.list.d/quillmere-src.sources
TRIXIE_PIN=/etc/apt/preferences.d/quillmere-trixie

# The first Debian archive URI configured on this machine (deb822 or
# one-line format), reused for the Debian 13 suite.
debian_uri() {
    local uri=""
    if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
        uri=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' \
              /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
    fi
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /^(https?|file|mirror):/) { print $i; exit } }' \
              /etc/apt/sources.list | head -n 1)
    fi
    printf '%s' "$uri"
}

have_pkgs() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || return 1
    done
}

BASE_PKGS=(
    build-essential g++ clang clang-format-14 cmake pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev
    libepoxy-dev libimgui-dev
    xvfb xauth xdotool x11-apps x11-utils imagemagick
    libgl1-mesa-dri mesa-utils
    pulseaudio pulseaudio-utils
    sox libsox-fmt-all lame
    glslang-tools python3
    ffmpeg libstb-dev parallel
)
TRIXIE_PKGS=(libglfw3-dev libminiaudio-dev)
# The Windows build: cross compilers, wine to run the result, the tools that
# fetch and build the dependencies' Debian sources, and zip for the packages.
WINDOWS_PKGS=(
    mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
    wine wine64 dpkg-dev meson ninja-build zip
)
# The browser build: emscripten (its node scripts need acorn from Debian's
# shared node modules), SPIR-V Cross for the GLSL ES shaders, Chromium with
# its driver and Debian's python3 selenium for the tests, zip for the package.
WEB_PKGS=(
    emscripten node-acorn spirv-cross
    chromium chromium-driver python3-selenium zip
)
WANTED_PKGS=("${BASE_PKGS[@]}" "${TRIXIE_PKGS[@]}")
if [ "$WINDOWS" = 1 ]; then WANTED_PKGS+=("${WINDOWS_PKGS[@]}"); fi
if [ "$WEB" = 1 ]; then WANTED_PKGS+=("${WEB_PKGS[@]}"); fi

if have_pkgs "${WANTED_PKGS[@]}" \
   && dpkg --compare-versions "$(dpkg-query -W -f='${Version}' libglfw3-dev)" ge 3.4 \
   && { [ "$WINDOWS" = 0 ] || [ -f "$SOURCES_LIST" ]; }; then
    echo "setup: everything is installed already."
    exit 0
fi

uri=$(debian_uri)
if [ -z "$uri" ]; then
    echo "setup: no Debian source is configured on this machine." >&2
    exit 1
fi

if [ ! -f "$TRIXIE_LIST" ]; then
    $SUDO tee "$TRIXIE_LIST" >/dev/null <<SRC
Types: deb
URIs: $uri
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    $SUDO tee "$TRIXIE_PIN" >/dev/null <<PIN
Package: *
Pin: release n=trixie
Pin-Priority: 50
PIN
fi

# The Windows build compiles its dependencies from Debian's source packages
# (apt-get source): this machine's suite, and the Debian 13 suite for GLFW 3.4.
if [ "$WINDOWS" = 1 ] && [ ! -f "$SOURCES_LIST" ]; then
    codename=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-bookworm}")
    $SUDO tee "$SOURCES_LIST" >/dev/null <<SRC
Types: deb-src
URIs: $uri
Suites: $codename trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi

$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${BASE_PKGS[@]}"
$SUDO apt-get install -y -qq --no-install-recommends \
    "${TRIXIE_PKGS[@]/%//trixie}"
if [ "$WINDOWS" = 1 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends "${WINDOWS_PKGS[@]}"
fi
if [ "$WEB" = 1 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends "${WEB_PKGS[@]}"
fi
echo "setup: done."
