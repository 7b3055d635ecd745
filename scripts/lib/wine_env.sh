# Sourced (bash): the environment in which this checkout runs Windows
# programs under wine64, and the wine prefix it uses.
#
#   source scripts/lib/wine_env.sh && wine_prefix_ready
#
# exports WINEPREFIX (build-windows/wineprefix, a private prefix inside the
# build folder), WINEDEBUG=-all (wine's own diagnostics would mix with the
# programs' stderr), WINE64 (the 64-bit loader, which Debian keeps out of
# PATH) and PULSE_CLIENTCONFIG (a client configuration without autospawn,
# unless the caller's own sound server is set already), so that wine's
# PulseAudio driver never starts a sound server of its own; tests give the
# player their private server through PULSE_SERVER. WINEDLLOVERRIDES keeps
# wine's ALSA driver (winealsa.drv) out of every program, whatever sound
# drivers the prefix lists: loaded, it opens the host's ALSA library, which
# prints its own failed lookups (16 "ALSA lib ..." lines at every start on
# a machine without sound cards) on the program's stderr.
# wine_prefix_ready makes the prefix on first use (wineboot, about half a
# minute) with PulseAudio as its only sound driver (its ALSA driver would
# print the host library's complaints on a machine without sound cards),
# and the host's /tmp (Z:\tmp) as the Windows temporary folder: tests work
# in temporary folders and find the build's programs by their host paths
# (/home/..., say), which Windows reads on the current folder's drive.
WINE_ENV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$WINE_ENV_ROOT/build-windows/wineprefix}
export WINEDEBUG=-all
export WINE64=/usr/lib/wine/wine64
export WINEDLLOVERRIDES="winealsa.drv=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
if [ -z "${PULSE_CLIENTCONFIG:-}" ]; then
    export PULSE_CLIENTCONFIG=$WINE_ENV_ROOT/build-windows/pulse-client.conf
fi

wine_prefix_ready() {
    mkdir -p "$WINE_ENV_ROOT/build-windows"
    [ -f "$PULSE_CLIENTCONFIG" ] || echo "autospawn = no" > "$PULSE_CLIENTCONFIG"
    [ -f "$WINEPREFIX/.quillmere-ready" ] && return 0
    echo "wine: making the prefix $WINEPREFIX (once)"
    rm -rf "$WINEPREFIX"
    DISPLAY= "$WINE64" wineboot -i >/dev/null 2>&1
    "$WINE64" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d pulse /f >/dev/null 2>&1
    for var in TEMP TMP; do
        "$WINE64" reg add 'HKCU\Environment' /v $var /t REG_EXPAND_SZ /d 'Z:\tmp' /f >/dev/null 2>&1
    done
    wineserver -w
    touch "$WINEPREFIX/.quillmere-ready"
}
