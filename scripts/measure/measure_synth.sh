#!/usr/bin/env bash
# Measures the synthesizer's CPU time and peak memory on the scores that cost
# the most within its bounds, beside the shipped score:
#   - loud:   a 20-minute drone driven 24 dB into the ceiling, so that the
#             limiter works on every frame;
#   - voices: a 20-minute chord of 2 notes of 8 unison voices, about 19,000
#             of the 20,000 voice-seconds a score may spend.
#
#   scripts/measure/measure_synth.sh [SYNTH]
#
# SYNTH defaults to build/tools/vanterra_synth. Prints one line per score:
# its length, CPU seconds, CPU milliseconds per second of sound, peak memory.
set -euo pipefail
source "$(dirname "$0")/../lib/args.sh"
args_usage "usage: scripts/measure/measure_synth.sh [SYNTH]"
args_no_options "$@"
args_at_most 1 "$@"
cd "$(dirname "$0")/../.."

if [ $# -ge 1 ]; then SYNTH=$(args_path "$1"); else SYNTH=$(realpath build/tools/vanterra_synth); fi
[ -x "$SYNTH" ] || { echo "no synthesizer at $SYNTH (build it first)" >&2; exit 1; }
WORK=$(mktemp -d /tmp/quillmere-synth-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

cat > "$WORK/loud.score" <<'SCORE'
tempo 104
meter 4/4
tail 1
master gain=16 ceiling=-24
section all 1 512
instrument drone wave=square voices=1 sustain=1 vol=4
pattern hold 1
| A2
play 1 512 drone hold
SCORE

cat > "$WORK/voices.score" <<'SCORE'
tempo 104
meter 4/4
tail 1
master gain=1 ceiling=-1
section all 1 512
instrument pad wave=saw voices=8 detune=16 spread=0.9 filter=lp cutoff=1700 res=0.5 fenv=2 sustain=1 drive=2 vib=20 vibrate=5 reverb=1 delay=1
pattern hold 1
| A2+E3
play 1 512 pad hold
SCORE

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for score in music/vanterra.score "$WORK/loud.score" "$WORK/voices.score"; do
    /usr/bin/time -f "%U %S %M" -o "$WORK/time" "$SYNTH" "$score" "$WORK/out.wav" > "$WORK/log"
    read -r user sys kb < "$WORK/time"
    length=$(sed -n 's/^wrote [^:]*: \([0-9.]*\) s,.*/\1/p' "$WORK/log")
    awk -v n="$(basename "$score")" -v u="$user" -v s="$sys" -v l="$length" -v kb="$kb" \
        'BEGIN { printf "%-16s %8.1f s of sound  %7.2f s CPU  %6.2f ms CPU per second of sound  %6.1f MB peak\n", n, l, u + s, 1000 * (u + s) / l, kb / 1024 }'
done
