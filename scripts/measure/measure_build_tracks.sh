#!/usr/bin/env bash
# Measures scripts/build_tracks.sh on a copy of the tree's track texts: the
# wall time of a run beside the CPU time it spends (its own and its
# children's), and how many times it starts tracktool. The script should
# cost about its CPU time plus the disk's flushes of the written files
# (each track file is written through a temporary and flushed).
#
#   scripts/measure/measure_build_tracks.sh [TRACKTOOL] [RUNS]
#
# TRACKTOOL defaults to build/tools/tracktool, RUNS to 3. Prints the load
# average (other work on the machine makes times noisy), then one line per
# run. The tree's own sync/ is not touched.
set -euo pipefail
source "$(dirname "$0")/../lib/args.sh"
args_usage "usage: scripts/measure/measure_build_tracks.sh [TRACKTOOL] [RUNS]"
args_no_options "$@"
args_at_most 2 "$@"
if [ $# -ge 1 ]; then TOOL=$(args_path "$1"); else TOOL=; fi
RUNS=${2:-3}
args_whole RUNS "$RUNS" 1 100
cd "$(dirname "$0")/../.."
[ -n "$TOOL" ] || TOOL=$(pwd)/build/tools/tracktool
[ -x "$TOOL" ] || { echo "no tracktool at $TOOL (cmake --build build --target tracktool)" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-build-tracks-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/scripts/lib" "$WORK/src"
cp scripts/build_tracks.sh "$WORK/scripts/"
cp scripts/lib/args.sh "$WORK/scripts/lib/"
cp src/demo_params.cpp "$WORK/src/"
cp -R sync "$WORK/sync"
# tracktool behind a stand-in that counts its starts.
printf '#!/bin/sh\necho >>"%s/starts"\nexec "%s" "$@"\n' "$WORK" "$TOOL" >"$WORK/tracktool"
chmod +x "$WORK/tracktool"

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for run in $(seq "$RUNS"); do
    : >"$WORK/starts"
    /usr/bin/time -f "%e %U %S" -o "$WORK/time" bash "$WORK/scripts/build_tracks.sh" "$WORK/tracktool" >/dev/null
    read -r wall user sys <"$WORK/time"
    printf 'run %d: %d texts, %s s wall, %.2f s CPU, tracktool started %d times\n' "$run" \
        "$(ls "$WORK"/sync/text/*.txt | wc -l)" "$wall" "$(echo "$user + $sys" | bc)" "$(wc -l <"$WORK/starts")"
done
