#!/usr/bin/env bash
# Renders the soundtrack: builds the synthesizer (tools/synth), renders
# music/vanterra.score to a WAV file and encodes it to vanterra.mp3 at the
# repository root (MP3, 44.1 kHz stereo, 192 kbit/s constant bit rate).
#
#   bash scripts/render_music.sh            # score and output as below
#   SCORE=my.score OUT=my.mp3 bash scripts/render_music.sh
#
# BUILD sets the build folder (default build-music); the WAV stays there.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build-music}
SCORE=${SCORE:-music/vanterra.score}
OUT=${OUT:-vanterra.mp3}
JOBS=${JOBS:-2}

command -v lame >/dev/null || { echo "render_music: lame is not installed (scripts/setup.sh installs it)" >&2; exit 1; }

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target vanterra_synth

WAV="$BUILD/vanterra.wav"
"$BUILD/tools/vanterra_synth" "$SCORE" "$WAV"

# An MP3 decoder gives the sound 1105 samples late (576 of lame's encoder
# delay and 529 of the decoder's). Without the info tag no decoder tries to
# compensate, so cutting those samples from the start makes the decoded
# sound line up with the score's time to the sample (the first 25 ms are
# near silence anyway).
ALIGNED="$BUILD/vanterra_aligned.wav"
sox "$WAV" "$ALIGNED" trim 1105s
lame --quiet --noreplaygain -t -q 2 --cbr -b 192 --resample 44.1 "$ALIGNED" "$OUT"
echo "render_music: wrote $OUT ($(stat -c %s "$OUT") bytes)"
