#!/bin/bash
# Turns the Vanterra choreography, kept as text in sync/text/, into the track
# files that the player reads at run time: sync/text/STEM.txt becomes
# sync/demo_STEM.track (STEM is the track name with ':' written as -3A, as
# `tracktool path sync/demo NAME` prints it). Track files without a text are
# removed, so the text is the one source of the keys.
#
# Every text must name a parameter of the table in src/demo_params.cpp: a
# text that names none (a misspelt file name) is refused before anything is
# built or removed, so the real track is never lost to a typo. tracktool
# starts twice, whatever the number of tracks: once for the table's paths,
# once to build them all (scripts/measure/measure_build_tracks.sh times it).
#
#   scripts/build_tracks.sh [TRACKTOOL]
#
# TRACKTOOL defaults to $TRACKTOOL, then build/tools/tracktool (make it with
# `cmake --build build --target tracktool`). Run from anywhere.
set -euo pipefail

ARGS_NAME=build_tracks.sh
source "$(dirname "$0")/lib/args.sh"
args_usage "usage: scripts/build_tracks.sh [TRACKTOOL]"
args_no_options "$@"
args_at_most 1 "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-${TRACKTOOL:-$root/build/tools/tracktool}}
tool=$(args_path "$tool")
if [ ! -x "$tool" ]; then
    echo "build_tracks.sh: no tracktool at $tool (cmake --build build --target tracktool)" >&2
    exit 1
fi

shopt -s nullglob
texts=("$root"/sync/text/*.txt)
if [ ${#texts[@]} -eq 0 ]; then
    echo "build_tracks.sh: no track texts in $root/sync/text" >&2
    exit 1
fi

# The stems of the table's track names: the first string of each entry,
# all turned into paths by one tracktool run.
names=()
while IFS= read -r name; do
    names+=("$name")
done < <(sed -n 's/^[[:space:]]*{[[:space:]]*"\([^"]*\)".*/\1/p' "$root/src/demo_params.cpp")
if [ ${#names[@]} -eq 0 ]; then
    echo "build_tracks.sh: no track names found in $root/src/demo_params.cpp" >&2
    exit 1
fi
paths=$("$tool" path sync/demo "${names[@]}")
declare -A known=()
while IFS= read -r path; do
    stem=${path#sync/demo_}
    known[${stem%.track}]=1
done <<<"$paths"
unknown=0
pairs=()
for txt in "${texts[@]}"; do
    stem=${txt##*/}
    stem=${stem%.txt}
    if [ -z "${known[$stem]+x}" ]; then
        echo "build_tracks.sh: sync/text/$stem.txt names no parameter of src/demo_params.cpp" >&2
        unknown=1
    fi
    pairs+=("$txt" "$root/sync/demo_$stem.track")
done
if [ $unknown -ne 0 ]; then
    echo "build_tracks.sh: nothing built" >&2
    exit 1
fi

# One run builds them all; it checks every text before writing any.
"$tool" build "${pairs[@]}"
for bin in "$root"/sync/demo_*.track; do
    stem=${bin##*/demo_}
    stem=${stem%.track}
    if [ ! -f "$root/sync/text/$stem.txt" ]; then
        echo "build_tracks.sh: removing $bin (no sync/text/$stem.txt)"
        rm -f "$bin"
    fi
done
echo "build_tracks.sh: ${#texts[@]} tracks built"
