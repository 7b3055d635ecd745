#!/usr/bin/env bash
# Measures what loading the soundtrack (audio_init) costs the player at
# start-up when PulseAudio is the sound back end chosen.
#
#   scripts/measure/measure_audio_startup.sh [--runs N] [PROGRAM...]
#
# PROGRAM defaults to build/tools/audio_startup_cost (cmake --build build
# --target audio_startup_cost); builds of it from other trees measure them
# side by side, their runs taken in turn so that the machine's load weighs
# on each alike. N fresh processes of each (default 40) load a generated
# MP3 (80 s, a 440 Hz tone, 44.1 kHz stereo, 128 kbit/s) under a private
# PulseAudio null sink. Prints, for each program, the median and the lowest
# wall and CPU time of audio_init, in how many runs ALSA's library was
# mapped, and how often one start-up opens the soundtrack file (under
# strace, when installed; every decoder opens it once); and the load
# average before and after. Figures only: no limits are checked here.
set -euo pipefail
source "$(dirname "$0")/../lib/args.sh"
args_usage "usage: scripts/measure/measure_audio_startup.sh [--runs N] [PROGRAM...]"
RUNS=40
if [ "${1:-}" = "--runs" ]; then
    [ $# -ge 2 ] || args_fail "--runs needs a number"
    RUNS=$2
    shift 2
fi
args_whole RUNS "$RUNS" 1 10000
PROGRAMS=()
for p in "$@"; do
    PROGRAMS+=("$(args_path "$p")")
done
cd "$(dirname "$0")/../.."
[ ${#PROGRAMS[@]} -gt 0 ] || PROGRAMS=("$(realpath build/tools/audio_startup_cost)")
for p in "${PROGRAMS[@]}"; do
    [ -x "$p" ] || { echo "no program at $p (build audio_startup_cost first)" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/quillmere-audio-startup-XXXXXX)
PULSE_PID=""
cleanup() {
    [ -n "$PULSE_PID" ] && kill "$PULSE_PID" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

source scripts/lib/private_pulse.sh
start_private_pulse "$WORK/pulse" || { echo "pulseaudio is not installed" >&2; exit 1; }
export XDG_RUNTIME_DIR="$WORK/pulse"

sox -n -r 44100 -c 2 -b 16 "$WORK/tone.wav" synth 80 sine 440 vol 0.5
lame --quiet -b 128 "$WORK/tone.wav" "$WORK/vanterra.mp3"
rm -f "$WORK/tone.wav"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for p in "${PROGRAMS[@]}"; do
    "$p" "$WORK/vanterra.mp3" >/dev/null  # the page cache warmed, the libraries read
done
for _ in $(seq "$RUNS"); do
    for i in "${!PROGRAMS[@]}"; do
        "${PROGRAMS[$i]}" "$WORK/vanterra.mp3" >> "$WORK/runs-$i"
    done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "$RUNS start-ups of each under a private PulseAudio null sink; load average $load_before before, $load_after after"
for i in "${!PROGRAMS[@]}"; do
    opens="n/a (no strace)"
    if command -v strace >/dev/null; then
        strace -f -qq -e trace=open,openat -o "$WORK/trace" "${PROGRAMS[$i]}" "$WORK/vanterra.mp3" >/dev/null
        opens=$(grep -c "vanterra\.mp3\"" "$WORK/trace" || true)
    fi
    echo "${PROGRAMS[$i]}:"
    awk -v opens="$opens" '
        { for (f = 1; f <= NF; f++) { split($f, kv, "="); v[kv[1], NR] = kv[2] } }
        function sorted(key,   i, j, t) {
            for (i = 1; i <= NR; i++) s[i] = v[key, i] + 0
            for (i = 2; i <= NR; i++) for (j = i; j > 1 && s[j - 1] > s[j]; j--) { t = s[j]; s[j] = s[j - 1]; s[j - 1] = t }
        }
        function median() { return NR % 2 ? s[(NR + 1) / 2] : (s[NR / 2] + s[NR / 2 + 1]) / 2 }
        END {
            sorted("init_ms"); printf "  audio_init wall: median %.3f ms, lowest %.3f ms\n", median(), s[1]
            sorted("cpu_ms");  printf "  audio_init CPU:  median %.3f ms, lowest %.3f ms\n", median(), s[1]
            n = 0; for (i = 1; i <= NR; i++) n += v["libasound", i]
            printf "  runs with libasound mapped: %d of %d\n", n, NR
            printf "  opens of the soundtrack in one start-up: %s\n", opens
        }' "$WORK/runs-$i"
done
