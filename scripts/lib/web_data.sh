#!/usr/bin/env bash
# Packages a demo's data for the browser build into SITE_DIR/quillmere.data
# and its loader SITE_DIR/quillmere-data.js: SRC_DIR's shaders (turned into
# GLSL ES 3.00 by scripts/lib/web_shaders.sh), its sync/*.track files and its
# vanterra.mp3, each at the same path as in the repository.
#
#   scripts/lib/web_data.sh SRC_DIR SITE_DIR
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: scripts/lib/web_data.sh SRC_DIR SITE_DIR" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$1" && pwd)
site=$(cd "$2" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

bash "$here/web_shaders.sh" "$src/shaders" "$stage/shaders"
mkdir -p "$stage/sync"
if compgen -G "$src/sync/*.track" >/dev/null; then
    cp "$src"/sync/*.track "$stage/sync/"
fi
if [ -f "$src/vanterra.mp3" ]; then
    cp "$src/vanterra.mp3" "$stage/"
fi

emscripten_dir=$(dirname "$(readlink -f "$(command -v emcc)")")
packager=$emscripten_dir/tools/file_packager.py
[ -f "$packager" ] || packager=/usr/share/emscripten/tools/file_packager.py
(cd "$site" && python3 "$packager" quillmere.data --preload "$stage@/" \
    --js-output=quillmere-data.js >"$stage.log" 2>&1) \
    || { cat "$stage.log" >&2; rm -f "$stage.log"; exit 1; }
rm -f "$stage.log"
