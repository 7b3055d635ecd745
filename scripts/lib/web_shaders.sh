#!/usr/bin/env bash
# Turns the three GLSL 4.20 core shader files of a folder into GLSL ES 3.00
# for the browser build: glslang compiles each to SPIR-V (OpenGL semantics,
# locations given to the loose uniforms), SPIR-V Cross writes it back as
# GLSL ES 3.00 with the uniforms' own names. A file that does not compile
# stops the conversion with glslang's message.
#
#   scripts/lib/web_shaders.sh SRC_DIR OUT_DIR
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: scripts/lib/web_shaders.sh SRC_DIR OUT_DIR" >&2
    exit 2
fi
src=$1
out=$2
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for name in fullscreen.vert scene.frag post.frag; do
    glslangValidator -G --auto-map-locations -o "$tmp/$name.spv" "$src/$name" >"$tmp/log" \
        || { cat "$tmp/log" >&2; echo "web_shaders: $src/$name does not compile" >&2; exit 1; }
    spirv-cross --es --version 300 "$tmp/$name.spv" --output "$out/$name"
done
