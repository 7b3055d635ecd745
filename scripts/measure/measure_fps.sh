#!/usr/bin/env bash
# Measures the player's frame rate with the Vanterra shaders against the
# starting shaders (those of the commit "Player spine: ..."), under llvmpipe
# in a private Xvfb whose screen is 320x180, so the full-screen window draws
# 320x180 frames.
#
#   scripts/measure/measure_fps.sh [PLAYER] [SECONDS] [RUNS]
#
# PLAYER defaults to build/quillmere. Each run starts the player in a temp
# folder holding only a shaders/ folder (no soundtrack, no track files: every
# parameter sits at its default), skips the first 3 seconds (shader
# compilation, first frames) and counts presented frames for SECONDS
# (default 10). Frames are counted by a small LD_PRELOAD shim around
# glfwSwapBuffers (scripts/measure/count_swaps.c), so the player itself is unchanged; the shim prints the
# figure and ends the process. It also prints the CPU time the process spent
# per frame (llvmpipe renders on the CPU), a figure that suffers less than
# the frame rate when other work shares the machine; the load average is
# printed before the runs for the same reason. RUNS (default 2) alternates the two shader
# sets so that a busy machine hurts both alike.
#
# Prints one line per run and the mean of each shader set.
set -euo pipefail
source "$(dirname "$0")/../lib/args.sh"
args_usage "usage: scripts/measure/measure_fps.sh [PLAYER] [SECONDS] [RUNS]"
args_no_options "$@"
args_at_most 3 "$@"
cd "$(dirname "$0")/../.."

if [ $# -ge 1 ]; then PLAYER=$(args_path "$1"); else PLAYER=$(realpath build/quillmere); fi
SECONDS_PER_RUN=${2:-10}
args_whole SECONDS "$SECONDS_PER_RUN" 1 3600
RUNS=${3:-2}
args_whole RUNS "$RUNS" 1 100
[ -x "$PLAYER" ] || { echo "no player at $PLAYER (build it first)" >&2; exit 1; }
SPINE=$(git log --grep='^Player spine:' --format=%H | tail -n 1)
[ -n "$SPINE" ] || { echo "no 'Player spine:' commit to take the starting shaders from" >&2; exit 1; }

source scripts/lib/private_xvfb.sh
make_work_dir fps

# The frame counter.
cc -shared -fPIC -O2 -o "$WORK/count_swaps.so" scripts/measure/count_swaps.c -ldl

# The two shader sets, each in a folder of its own.
mkdir -p "$WORK/starting/shaders" "$WORK/vanterra/shaders"
for f in fullscreen.vert scene.frag post.frag; do
    git show "$SPINE:shaders/$f" > "$WORK/starting/shaders/$f"
    cp "shaders/$f" "$WORK/vanterra/shaders/$f"
done

# A private X server on a free display, one 320x180 screen.
start_private_xvfb "$WORK" 320x180x24
mkdir -p "$WORK/xdg" && chmod 700 "$WORK/xdg"

run_once() {
    local set=$1
    local line
    line=$(cd "$WORK/$set" && env -u WAYLAND_DISPLAY DISPLAY=":$DISPLAY_NUM" XDG_RUNTIME_DIR="$WORK/xdg" \
        LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe \
        FPS_WARMUP=3 FPS_SECONDS="$SECONDS_PER_RUN" LD_PRELOAD="$WORK/count_swaps.so" \
        timeout $((SECONDS_PER_RUN + 60)) "$PLAYER" 2>&1 >/dev/null | grep '^FPS ' || true)
    [ -n "$line" ] || { echo "$set: no figure (the player ended early?)" >&2; echo 0; return; }
    echo "$set: ${line#FPS }" >&2
    echo "$line" | awk '{ print $(NF-1) }'
}

echo "llvmpipe, 320x180, ${SECONDS_PER_RUN} s per run, starting shaders from ${SPINE:0:7}, load average $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A sum=([starting]=0 [vanterra]=0)
for _ in $(seq "$RUNS"); do
    for set in starting vanterra; do
        fps=$(run_once "$set")
        sum[$set]=$(awk -v a="${sum[$set]}" -v b="$fps" 'BEGIN { print a + b }')
    done
done
for set in starting vanterra; do
    awk -v s="${sum[$set]}" -v n="$RUNS" -v name="$set" 'BEGIN { printf "%-9s mean %.2f fps over %d runs\n", name, s / n, n }'
done
