#!/usr/bin/env bash
# Installs everything that the build, the player and the tests need on a
# Debian 12 machine. Safe to run again: packages already present are kept.
#
# GLFW 3.4 and miniaudio 0.11 are not in Debian 12. They come from the
# Debian 13 suite, added from the Debian source this machine already uses
# and pinned low so that nothing else is taken from it.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

TRIXIE_LIST=/etc/apt/sources.list.d/quillmere-trixie.sources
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
    ffmpeg libstb-dev
)
TRIXIE_PKGS=(libglfw3-dev libminiaudio-dev)

if have_pkgs "${BASE_PKGS[@]}" "${TRIXIE_PKGS[@]}" \
   && dpkg --compare-versions "$(dpkg-query -W -f='${Version}' libglfw3-dev)" ge 3.4; then
    echo "setup: everything is installed already."
    exit 0
fi

if [ ! -f "$TRIXIE_LIST" ]; then
    uri=$(debian_uri)
    if [ -z "$uri" ]; then
        echo "setup: no Debian source is configured on this machine." >&2
        exit 1
    fi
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

$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${BASE_PKGS[@]}"
$SUDO apt-get install -y -qq --no-install-recommends \
    "${TRIXIE_PKGS[@]/%//trixie}"
echo "setup: done."
