#!/usr/bin/env bash
# Measures what the sync editor costs while it sits idle: the CPU time it
# spends, as a share of one core, in a private Xvfb (1280x720, llvmpipe).
#
#   scripts/measure/measure_editor_idle.sh [EDITOR] [SECONDS]
#
# EDITOR defaults to build/quillmere-editor. The editor opens a copy of
# sync/text and the soundtrack, listening on a port the system picks, with
# no demo; once the soundtrack is decoded and 3 more seconds (the first
# frames) have passed, its CPU time is read from /proc for SECONDS
# (default 10). Prints the load average (other work on the machine) and
#
#   idle: 0.3 % of a core over 10 s
set -euo pipefail
source "$(dirname "$0")/../lib/args.sh"
args_usage "usage: scripts/measure/measure_editor_idle.sh [EDITOR] [SECONDS]"
args_no_options "$@"
args_at_most 2 "$@"
cd "$(dirname "$0")/../.."

if [ $# -ge 1 ]; then EDITOR=$(args_path "$1"); else EDITOR=$(realpath build/quillmere-editor); fi
SECONDS_PER_RUN=${2:-10}
args_whole SECONDS "$SECONDS_PER_RUN" 1 3600
[ -x "$EDITOR" ] || { echo "no editor at $EDITOR (build it first)" >&2; exit 1; }
[ -r /proc/self/stat ] || { echo "needs /proc (Linux)" >&2; exit 1; }

source scripts/lib/private_xvfb.sh
make_work_dir editor-idle
cp -r sync/text "$WORK/tracks"
start_private_xvfb "$WORK" 1280x720x24
mkdir -p "$WORK/xdg" && chmod 700 "$WORK/xdg"

env -u WAYLAND_DISPLAY DISPLAY=":$DISPLAY_NUM" XDG_RUNTIME_DIR="$WORK/xdg" LIBGL_ALWAYS_SOFTWARE=1 \
    "$EDITOR" --tracks "$WORK/tracks" --port 0 2>"$WORK/editor.log" &
EDITOR_PID=$!
trap 'kill "$EDITOR_PID" 2>/dev/null || true; remove_work_dir' EXIT

# User plus system time of the editor, in clock ticks.
cpu_ticks() {
    awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$EDITOR_PID/stat"
}

# Prints the share of a core spent over SECONDS_PER_RUN, named $1.
measure() {
    local before after hz
    hz=$(getconf CLK_TCK)
    before=$(cpu_ticks)
    sleep "$SECONDS_PER_RUN"
    after=$(cpu_ticks)
    awk -v a="$after" -v b="$before" -v hz="$hz" -v s="$SECONDS_PER_RUN" -v name="$1" \
        'BEGIN { printf "%s: %.1f %% of a core over %d s\n", name, 100 * (a - b) / hz / s, s }'
}

# The soundtrack (vanterra.mp3) is decoded first, drawing as it goes.
for _ in $(seq 600); do
    grep -q "Soundtrack: \|No soundtrack" "$WORK/editor.log" && break
    sleep 0.1
done
sleep 3
kill -0 "$EDITOR_PID" 2>/dev/null || { echo "the editor ended early:" >&2; cat "$WORK/editor.log" >&2; exit 1; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
measure idle
