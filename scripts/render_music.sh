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
# paths are the caller's. OUT is written through a temporary file and
# renamed, its stamp after it; an OUT that is SCORE itself (also through a
# link) is refused, as are unknown options and extra arguments (exit 2). --from and --to render those bars only, from bar 1
# or to the end when one is left out; their stamp names the bars, so a
# section never passes for the whole score.
# BUILD sets the build folder (default build-music); the WAV stays there.
# SYNTH names a vanterra_synth already built, and then nothing is built.
set -euo pipefail

source "$(dirname "$0")/lib/args.sh"
args_usage "usage: render_music.sh [--from BAR] [--to BAR] [SCORE] [OUT]"
FROM='' TO='' ARGS=()
while [ $# -gt 0 ]; do
    case "$1" in
    --from | --to)
        [ $# -ge 2 ] || args_fail "$1 needs a bar number"
        if [ "$1" = --from ]; then FROM=$2; else TO=$2; fi
        shift 2
        ;;
    -*) args_fail "unknown option $1" ;;
    *) ARGS+=("$1"); shift ;;
    esac
done
args_at_most 2 "${ARGS[@]}"

cd "$(dirname "$0")/.."
# Relative paths given by the caller are the caller's; the defaults are the
# repository's.
if [ ${#ARGS[@]} -ge 1 ]; then SCORE=$(args_path "${ARGS[0]}"); else SCORE=${SCORE:-music/vanterra.score}; fi
if [ ${#ARGS[@]} -ge 2 ]; then OUT=$(args_path "${ARGS[1]}"); else OUT=${OUT:-vanterra.mp3}; fi
args_folder "$(dirname "$OUT")"
[ ! -d "$OUT" ] || args_fail "$OUT is a folder"
[ ! "$OUT" -ef "$SCORE" ] && [ ! "$OUT.score-sha256" -ef "$SCORE" ] ||
    args_fail "$OUT is the same file as $SCORE"

BUILD=${BUILD:-build-music}
JOBS=${JOBS:-2}

command -v lame >/dev/null || { echo "render_music: lame is not installed (scripts/setup.sh installs it)" >&2; exit 1; }

if [ -z "${SYNTH:-}" ]; then
    cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$BUILD" -j"$JOBS" --target vanterra_synth
    SYNTH=$BUILD/tools/vanterra_synth
else
    SYNTH=$(args_path "$SYNTH")
fi
mkdir -p "$BUILD"

SECTION=()
[ -z "$FROM" ] || SECTION+=(--from "$FROM")
[ -z "$TO" ] || SECTION+=(--to "$TO")
WAV="$BUILD/vanterra.wav"
ALIGNED="$BUILD/vanterra_aligned.wav"
for made in "$WAV" "$ALIGNED"; do
    for given in "$SCORE" "$OUT"; do
        [ ! "$given" -ef "$made" ] || args_fail "$given is the same file as $made, which the render writes"
    done
done
"$SYNTH" "${SECTION[@]}" "$SCORE" "$WAV"

# An MP3 decoder gives the sound 1105 samples late (576 of lame's encoder
# delay and 529 of the decoder's). Without the info tag no decoder tries to
# compensate, so cutting those samples from the start makes the decoded
# sound line up with the score's time to the sample (the first 25 ms are
# near silence anyway).
sox "$WAV" "$ALIGNED" trim 1105s

# The MP3 is encoded into a temporary file beside OUT and renamed over it
# only once complete, then the stamp is replaced: a failure or a signal
# (HUP, INT, TERM) meanwhile leaves OUT and its stamp as they were, and the
# temporary removed.
PART=$(mktemp "$(dirname "$OUT")/.$(basename "$OUT").XXXXXX")
trap 'rm -f "$PART"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
if [ -e "$OUT" ]; then chmod --reference="$OUT" "$PART"; else chmod "$(printf '%o' $((0666 & ~0$(umask))))" "$PART"; fi
lame --quiet --noreplaygain -t -q 2 --cbr -b 192 --resample 44.1 "$ALIGNED" "$PART"
mv -fT "$PART" "$OUT"
BARS=''
[ ${#SECTION[@]} -eq 0 ] || BARS="${FROM:-1}-${TO:-end}"
bash scripts/lib/music_stamp.sh write "$SCORE" "$OUT" $BARS
echo "render_music: wrote $OUT ($(stat -c %s "$OUT") bytes)"
