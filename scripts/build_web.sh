#!/usr/bin/env bash
# Builds the player for browsers with emscripten and packages it:
#
#   scripts/build_web.sh          the release -> build-web/site/, dist/quillmere-web.zip
#   scripts/build_web.sh --edit   the editing build -> build-web/site-edit/,
#                                 dist/quillmere-web-edit.zip
#                                 (index.html?sync=HOST:PORT follows a sync
#                                 editor live, over WebSocket)
#
# The page (web/index.html), the player's .js and .wasm, and its data
# package (quillmere-data.js + quillmere.data: the shaders turned into GLSL
# ES 3.00, the track files, the soundtrack). Serve the folder from any
# static web server, e.g. scripts/serve_web.sh build-web/site.
# QUILLMERE_WEB_DATA=DIR packages DIR's shaders/, sync/ and vanterra.mp3
# instead of the repository's.
set -euo pipefail
source "$(dirname "$0")/lib/args.sh"
args_usage "usage: scripts/build_web.sh [--edit]"
args_at_most 1 "$@"
cd "$(dirname "$0")/.."

PLAYER=quillmere
SITE_NAME=site
ZIP_NAME=quillmere-web.zip
case "${1:-}" in
    --edit) PLAYER=quillmere-edit SITE_NAME=site-edit ZIP_NAME=quillmere-web-edit.zip ;;
    "") ;;
    *) args_fail "unknown argument $1" ;;
esac

if ! command -v emcc >/dev/null || ! command -v spirv-cross >/dev/null; then
    bash scripts/setup.sh --web
fi
# emscripten's node scripts need acorn, from Debian's shared node modules.
export NODE_PATH=${NODE_PATH:-$(dirname "$(dpkg -L node-acorn | grep '/acorn/package.json$' | head -n 1)")/..}

JOBS=${JOBS:-2}
BUILD=build-web
SITE=$BUILD/$SITE_NAME

echo "build_web: compiling $PLAYER"
emcmake cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target "$PLAYER"

rm -rf "$SITE"
mkdir -p "$SITE"
sed "s/@PLAYER@/$PLAYER/g" web/index.html >"$SITE/index.html"
cp "$BUILD/$PLAYER.js" "$BUILD/$PLAYER.wasm" "$SITE/"
bash scripts/lib/web_data.sh "${QUILLMERE_WEB_DATA:-.}" "$SITE"

mkdir -p dist
rm -f "dist/$ZIP_NAME"
(cd "$SITE" && zip -q -r "../../dist/$ZIP_NAME" .)
echo "build_web: $SITE/ and dist/$ZIP_NAME ($(stat -c %s "dist/$ZIP_NAME") bytes)"
