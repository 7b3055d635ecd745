#!/usr/bin/env bash
# Measures the Vanterra shaders in shaders/ against those of commit 950d1c4
# (before they were made faster), under llvmpipe at 320x180, and compares
# their pictures.
#
#   scripts/measure/measure_shader_speed.sh [BUILD] [PLAYER_SECONDS]
#
# BUILD defaults to build/ (configured with the tests; the script builds
# bench_vanterra_shaders and quillmere in it). The old shaders are taken from
# git into a temporary folder. Everything runs in a private Xvfb with a
# 320x180 screen, under nice; the load average is printed first, since the
# machine's other work makes frame rates noisy. Prints:
#
# 1. the loop's frame rate and CPU time per frame, old and new alternating
#    round by round, and the ratio: with every parameter at its default, then
#    along the choreography (the track files in sync/ evaluated at each
#    frame's time); see tests/demo/bench_vanterra_shaders.cpp;
# 2. the player's frame rate with the choreography, old then new: each in a
#    folder holding shaders/ and sync/ (no soundtrack, so the timeline is the
#    wall clock), PLAYER_SECONDS (default 60) counted after 3 s of warm-up
#    by the frame-counting shim scripts/measure/count_swaps.c;
# 3. the SSIM of old against new frames at the six README times and ten
#    more, same tracks, same times (frames left in out/shader-look/).
set -euo pipefail
source "$(dirname "$0")/../lib/args.sh"
args_usage "usage: scripts/measure/measure_shader_speed.sh [BUILD] [PLAYER_SECONDS]"
args_no_options "$@"
args_at_most 2 "$@"
cd "$(dirname "$0")/../.."

if [ $# -ge 1 ]; then BUILD=$(args_path "$1"); else BUILD=build; fi
args_folder "$BUILD"
PLAYER_SECONDS=${2:-60}
args_whole PLAYER_SECONDS "$PLAYER_SECONDS" 1 3600
OLD_COMMIT=950d1c4
LOOK_TIMES="10 25 35 45 55 65 2.5 5 15 20 30 40 50 62 70 75"

nice cmake --build "$BUILD" -j2 --target bench_vanterra_shaders quillmere >/dev/null
BENCH=$(realpath "$BUILD/tests/demo/bench_vanterra_shaders")
PLAYER=$(realpath "$BUILD/quillmere")

WORK=$(mktemp -d /tmp/quillmere-shader-speed-XXXXXX)
XVFB_PID=""
cleanup() {
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

# One run folder per shader set: shaders/ of its own, the real tracks.
for set in old new; do
    mkdir -p "$WORK/$set/shaders"
    ln -s "$PWD/sync" "$WORK/$set/sync"
done
for f in fullscreen.vert scene.frag post.frag; do
    git show "$OLD_COMMIT:shaders/$f" > "$WORK/old/shaders/$f"
    cp "shaders/$f" "$WORK/new/shaders/$f"
done
cc -shared -fPIC -O2 -o "$WORK/count_swaps.so" scripts/measure/count_swaps.c -ldl

source scripts/lib/private_xvfb.sh
start_private_xvfb "$WORK" 320x180x24
mkdir -p "$WORK/xdg" && chmod 700 "$WORK/xdg"
in_x() {
    env -u WAYLAND_DISPLAY DISPLAY=":$DISPLAY_NUM" XDG_RUNTIME_DIR="$WORK/xdg" \
        LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe nice "$@"
}

echo "old shaders from $OLD_COMMIT, llvmpipe, 320x180, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "== loop, parameters at their defaults"
in_x "$BENCH" speed --rounds 4 --frames 16 "$WORK/old/shaders" "$WORK/new/shaders"
echo
echo "== loop, along the choreography"
in_x "$BENCH" speed --sync sync/demo --rounds 4 --frames 16 "$WORK/old/shaders" "$WORK/new/shaders"
echo
echo "== player with the choreography, ${PLAYER_SECONDS} s each (load average $(cut -d' ' -f1-3 /proc/loadavg))"
for set in old new; do
    line=$(cd "$WORK/$set" && FPS_WARMUP=3 FPS_SECONDS="$PLAYER_SECONDS" LD_PRELOAD="$WORK/count_swaps.so" \
        in_x timeout $((PLAYER_SECONDS + 60)) "$PLAYER" 2>&1 >/dev/null | grep '^FPS ' || true)
    if [ -n "$line" ]; then echo "$set: ${line#FPS }"; else echo "$set: no figure (the player ended early?)"; fi
done
echo
echo "== look: SSIM of old against new (load average $(cut -d' ' -f1-3 /proc/loadavg))"
mkdir -p out/shader-look
# shellcheck disable=SC2086
in_x "$BENCH" look --sync sync/demo --out out/shader-look "$WORK/old/shaders" "$WORK/new/shaders" $LOOK_TIMES
