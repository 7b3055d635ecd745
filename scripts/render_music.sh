#!/usr/bin/env bash
# Renders the soundtrack: builds the synthesizer (tools/synth), renders a
# score to a WAV file and encodes it to an MP3 (44.1 kHz stereo, 192 kbit/s
# constant bit rate), with a stamp beside it that says which score made it
# (OUT.score-sha256, see scripts/lib/music_stamp.sh).
#
#   bash scripts/render_music.sh [--from BAR] [--to BAR] [SCORE] [OUT]
#
# SCORE defaults to music/vanterra.score and OUT to vanterra.mp3 at the
# repository root (the SCORE and OUT variables set them too); relative
# paths are the caller's. --from and --to render those bars only, from bar 1
# or to the end when one is left out; their stamp names the bars, so a
# section never passes for the whole score.
# BUILD sets the build folder (default build-music); the WAV stays there.
# SYNTH names a vanterra_synth already built, and then nothing is built.
set -euo pipefail

FROM='' TO='' ARGS=()
while [ $# -gt 0 ]; do
    case "$1" in
    --from | --to)
        [ $# -ge 2 ] || { echo "render_music: $1 needs a bar number" >&2; exit 2; }
        if [ "$1" = --from ]; then FROM=$2; else TO=$2; fi
        shift 2
        ;;
    -*) echo "usage: render_music.sh [--from BAR] [--to BAR] [SCORE] [OUT]" >&2; exit 2 ;;
    *) ARGS+=("$1"); shift ;;
    esac
done
[ ${#ARGS[@]} -le 2 ] || { echo "usage: render_music.sh [--from BAR] [--to BAR] [SCORE] [OUT]" >&2; exit 2; }

HERE=$(pwd)
cd "$(dirname "$0")/.."
# Relative paths given by the caller are the caller's; the defaults are the
# repository's.
from_caller() {
    case "$1" in /*) echo "$1" ;; *) echo "$HERE/$1" ;; esac
}
if [ ${#ARGS[@]} -ge 1 ]; then SCORE=$(from_caller "${ARGS[0]}"); else SCORE=${SCORE:-music/vanterra.score}; fi
if [ ${#ARGS[@]} -ge 2 ]; then OUT=$(from_caller "${ARGS[1]}"); else OUT=${OUT:-vanterra.mp3}; fi

BUILD=${BUILD:-build-music}
JOBS=${JOBS:-2}

command -v lame >/dev/null || { echo "render_music: lame is not installed (scripts/setup.sh installs it)" >&2; exit 1; }

if [ -z "${SYNTH:-}" ]; then
    cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$BUILD" -j"$JOBS" --target vanterra_synth
    SYNTH=$BUILD/tools/vanterra_synth
else
    SYNTH=$(from_caller "$SYNTH")
fi
mkdir -p "$BUILD"

SECTION=()
[ -z "$FROM" ] || SECTION+=(--from "$FROM")
[ -z "$TO" ] || SECTION+=(--to "$TO")
WAV="$BUILD/vanterra.wav"
"$SYNTH" "${SECTION[@]}" "$SCORE" "$WAV"

# An MP3 decoder gives the sound 1105 samples late (576 of lame's encoder
# delay and 529 of the decoder's). Without the info tag no decoder tries to
# compensate, so cutting those samples from the start makes the decoded
# sound line up with the score's time to the sample (the first 25 ms are
# near silence anyway).
ALIGNED="$BUILD/vanterra_aligned.wav"
sox "$WAV" "$ALIGNED" trim 1105s
lame --quiet --noreplaygain -t -q 2 --cbr -b 192 --resample 44.1 "$ALIGNED" "$OUT"
BARS=''
[ ${#SECTION[@]} -eq 0 ] || BARS="${FROM:-1}-${TO:-end}"
bash scripts/lib/music_stamp.sh write "$SCORE" "$OUT" $BARS
echo "render_music: wrote $OUT ($(stat -c %s "$OUT") bytes)"
