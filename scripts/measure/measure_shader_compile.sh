#!/usr/bin/env bash
# Measures what a shader build costs the driver by the shader's size, under
# llvmpipe in a private Xvfb: the figures behind the editing build's cap on
# what it hands the driver (kMaxEditShaderBytes in src/renderer.cpp).
#
#   scripts/measure/measure_shader_compile.sh [LINES...]
#
# Prints the load average (other work on the machine makes times noisy),
# then one line per program: Vanterra's own two (shaders/scene.frag and
# shaders/post.frag, each with a covering vertex shader), then generated
# fragment shaders of LINES trivial lines each (default 2000 4000 8000 16000
# 32000, 16 bytes a line: 32 KB to 512 KB), with the time glCompileShader
# takes to return, the time until the shader is compiled and the time the
# program takes to compile and link (see scripts/measure/shader_compile_cost.c),
# with Mesa's shader cache off so that every build is a real one. Needs cc,
# GLFW and libepoxy's headers.
set -euo pipefail
cd "$(dirname "$0")/../.."

LINES_LIST=("$@")
[ ${#LINES_LIST[@]} -gt 0 ] || LINES_LIST=(2000 4000 8000 16000 32000)

source scripts/lib/private_xvfb.sh
make_work_dir shader-compile
cc -O2 -o "$WORK/shader_compile_cost" scripts/measure/shader_compile_cost.c $(pkg-config --cflags --libs glfw3 epoxy)
start_private_xvfb "$WORK" 320x180x24
mkdir -p "$WORK/xdg" && chmod 700 "$WORK/xdg"

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
in_x() {
    env -u WAYLAND_DISPLAY DISPLAY=":$DISPLAY_NUM" XDG_RUNTIME_DIR="$WORK/xdg" LIBGL_ALWAYS_SOFTWARE=1 \
        GALLIUM_DRIVER=llvmpipe MESA_SHADER_CACHE_DISABLE=true nice "$@"
}
in_x "$WORK/shader_compile_cost" shaders/scene.frag shaders/post.frag
in_x "$WORK/shader_compile_cost" -lines "${LINES_LIST[@]}" | tail -n +2
