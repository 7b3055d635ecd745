#!/usr/bin/env bash
# Measures the capture's throughput against the player's frame rate, side by
# side in one run: the same Vanterra shaders at the same size under llvmpipe,
# each in a temp folder holding only shaders/ (every parameter at its
# default), so the two draw the same frames.
#
#   scripts/measure/measure_capture.sh [PLAYER] [SIZE] [SECONDS] [RUNS] [OUT]
#
# PLAYER defaults to build/quillmere, SIZE to 320x180, SECONDS (per run) to
# 10, RUNS to 2, OUT (the capture's output) to a video, capture.mp4; give
# frames/ for PNG frames. The player runs full-screen on a private Xvfb
# whose screen is SIZE and is counted by scripts/measure/count_swaps.c (3 s of
# warm-up, then SECONDS). The capture then renders, at SIZE and 60 fps,
# about as many frames as the player drew in SECONDS, starting at the same
# demo time (3 s), and reports its own rate in its final line (frames made,
# read back and encoded, over the time from its first frame to the file's
# end). Runs alternate so that a busy machine hurts both alike; the load
# average is printed before them.
#
# Prints one line per run, each side's mean and the ratio capture / player.
set -euo pipefail
source "$(dirname "$0")/../lib/args.sh"
args_usage "usage: scripts/measure/measure_capture.sh [PLAYER] [SIZE] [SECONDS] [RUNS] [OUT]"
args_no_options "$@"
args_at_most 5 "$@"
cd "$(dirname "$0")/../.."

if [ $# -ge 1 ]; then PLAYER=$(args_path "$1"); else PLAYER=$(realpath build/quillmere); fi
SIZE=${2:-320x180}
[[ $SIZE =~ ^[1-9][0-9]{0,4}x[1-9][0-9]{0,4}$ ]] || args_fail "SIZE must be WIDTHxHEIGHT, not '$SIZE'"
SECONDS_PER_RUN=${3:-10}
args_whole SECONDS "$SECONDS_PER_RUN" 1 3600
RUNS=${4:-2}
args_whole RUNS "$RUNS" 1 100
if [ $# -ge 5 ]; then OUT=$(args_path "$5"); else OUT=capture.mp4; fi
[ -x "$PLAYER" ] || { echo "no player at $PLAYER (build it first)" >&2; exit 1; }

source scripts/lib/private_xvfb.sh
make_work_dir capture

cc -shared -fPIC -O2 -o "$WORK/count_swaps.so" scripts/measure/count_swaps.c -ldl
mkdir -p "$WORK/run/shaders"
cp shaders/fullscreen.vert shaders/scene.frag shaders/post.frag "$WORK/run/shaders/"

start_private_xvfb "$WORK" "${SIZE}x24"
mkdir -p "$WORK/xdg" && chmod 700 "$WORK/xdg"
run_env=(env -u WAYLAND_DISPLAY DISPLAY=":$DISPLAY_NUM" XDG_RUNTIME_DIR="$WORK/xdg"
         LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe)

# The player's frame rate (prints it; echoes the number).
player_fps() {
    local line
    line=$(cd "$WORK/run" && "${run_env[@]}" FPS_WARMUP=3 FPS_SECONDS="$SECONDS_PER_RUN" \
        LD_PRELOAD="$WORK/count_swaps.so" timeout $((SECONDS_PER_RUN + 60)) "$PLAYER" 2>&1 >/dev/null \
        | grep '^FPS ' || true)
    [ -n "$line" ] || { echo "player: no figure (it ended early?)" >&2; echo 0; return; }
    echo "player:  ${line#FPS }" >&2
    echo "$line" | awk '{ print $(NF-1) }'
}

# The capture's throughput for `frames` frames (prints it; echoes the number).
capture_fps() {
    local frames=$1 line
    local to
    to=$(awk -v n="$frames" 'BEGIN { printf "%.6f", 3 + n / 60 }')
    rm -rf "$WORK/run/$OUT"
    line=$(cd "$WORK/run" && "${run_env[@]}" "$PLAYER" --render "$OUT" --size "$SIZE" --fps 60 \
        --from 3 --to "$to" 2>&1 >/dev/null | grep '^Wrote ' || true)
    [ -n "$line" ] || { echo "capture: no figure (it failed?)" >&2; echo 0; return; }
    echo "capture: ${line#Wrote }" >&2
    echo "$line" | sed -n 's/.*(\([0-9.]*\) frames a second).*/\1/p'
}

echo "llvmpipe, Vanterra shaders, $SIZE, ${SECONDS_PER_RUN} s per run, capture to $OUT, load average $(cut -d' ' -f1-3 /proc/loadavg)"
player_sum=0
capture_sum=0
for _ in $(seq "$RUNS"); do
    p=$(player_fps)
    frames=$(awk -v f="$p" -v s="$SECONDS_PER_RUN" 'BEGIN { n = int(f * s + 0.5); print n < 10 ? 10 : n }')
    c=$(capture_fps "$frames")
    player_sum=$(awk -v a="$player_sum" -v b="$p" 'BEGIN { print a + b }')
    capture_sum=$(awk -v a="$capture_sum" -v b="$c" 'BEGIN { print a + b }')
done
awk -v p="$player_sum" -v c="$capture_sum" -v n="$RUNS" 'BEGIN {
    printf "player  mean %.2f fps over %d runs\n", p / n, n
    printf "capture mean %.2f fps over %d runs\n", c / n, n
    if (p > 0) printf "ratio capture / player: %.3f\n", c / p
}'
