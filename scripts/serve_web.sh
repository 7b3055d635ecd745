#!/usr/bin/env bash
# Serves a folder (by default build-web/site, made by scripts/build_web.sh)
# as plain files (nothing in it is run) on the loopback address only, for
# local use:
#
#   scripts/serve_web.sh [DIR] [PORT]     then open http://127.0.0.1:PORT/
#
# A relative DIR is taken from the caller's folder; PORT is a whole number
# from 1 to 65535 (default 8000). Anything else prints the usage and exits
# with 2.
set -euo pipefail
source "$(dirname "$0")/lib/args.sh"
args_usage "usage: scripts/serve_web.sh [DIR] [PORT]"
args_no_options "$@"
args_at_most 2 "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ge 1 ]; then dir=$(args_path "$1"); else dir=$root/build-web/site; fi
port=${2:-8000}
args_port "$port"
port=$((10#$port))
args_folder "$dir"
if [ ! -f "$dir/index.html" ]; then
    echo "serve_web: no index.html in $dir (run scripts/build_web.sh first)" >&2
    exit 1
fi
echo "serve_web: http://127.0.0.1:$port/"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "$dir"
