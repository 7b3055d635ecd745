# Sourced by the measuring scripts (bash): a private X server on a free display.
#
#   make_work_dir NAME
#
# makes a fresh folder /tmp/quillmere-NAME-XXXXXX, sets WORK to it and, at
# the script's exit, kills the private Xvfb (if started) and removes WORK.
#
#   start_private_xvfb WORK SCREEN
#
# starts Xvfb with one screen of SCREEN (e.g. 1280x720x24), no TCP, and the
# display number reported through WORK/displayfd; sets XVFB_PID and
# DISPLAY_NUM. The caller kills XVFB_PID when done. When Xvfb reports no
# display within 10 seconds it says so on stderr and ends the script (1).
make_work_dir() {
    WORK=$(mktemp -d "/tmp/quillmere-$1-XXXXXX")
    XVFB_PID=""
    trap 'remove_work_dir' EXIT
}

# The exit trap of make_work_dir.
remove_work_dir() {
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$WORK"
}

start_private_xvfb() {
    local work=$1 screen=$2
    exec 3<> "$work/displayfd"
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    DISPLAY_NUM=""
    for _ in $(seq 100); do
        DISPLAY_NUM=$(head -n 1 "$work/displayfd" 2>/dev/null || true)
        [ -n "$DISPLAY_NUM" ] && break
        sleep 0.1
    done
    [ -n "$DISPLAY_NUM" ] || { echo "Xvfb did not start" >&2; exit 1; }
}
