#!/usr/bin/env bash
# Serves a folder (by default build-web/site, made by scripts/build_web.sh)
# on the loopback address only, for local use:
#
#   scripts/serve_web.sh [DIR] [PORT]     then open http://127.0.0.1:PORT/
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-web/site}
port=${2:-8000}
if [ ! -f "$dir/index.html" ]; then
    echo "serve_web: no index.html in $dir (run scripts/build_web.sh first)" >&2
    exit 1
fi
echo "serve_web: http://127.0.0.1:$port/"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "$dir"
