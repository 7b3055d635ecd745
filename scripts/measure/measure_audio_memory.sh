#!/usr/bin/env bash
# Measures the player's peak memory (VmHWM, peak resident set size) with and
# without a soundtrack, to show that the soundtrack is streamed rather than
# decoded whole into memory.
#
#   scripts/measure/measure_audio_memory.sh [PLAYER] [SECONDS]
#
# PLAYER defaults to build/quillmere; each run plays for SECONDS (default 20)
# under a private Xvfb, in a temp folder holding the repository's shaders and,
# for the runs with sound, a generated vanterra.mp3 (a 440 Hz tone, 44.1 kHz
# stereo, 128 kbit/s) of 10 or 80 seconds. The player is then closed with
# Escape. Audio goes to a private PulseAudio null sink when pulseaudio is
# installed, otherwise to miniaudio's null device.
#
# Prints one line per run and the size that the 80-second soundtrack would
# take decoded whole (as 32-bit float frames at 48 kHz, miniaudio's format).
set -euo pipefail
source "$(dirname "$0")/../lib/args.sh"
args_usage "usage: scripts/measure/measure_audio_memory.sh [PLAYER] [SECONDS]"
args_no_options "$@"
args_at_most 2 "$@"
cd "$(dirname "$0")/../.."

if [ $# -ge 1 ]; then PLAYER=$(args_path "$1"); else PLAYER=$(realpath build/quillmere); fi
SECONDS_PER_RUN=${2:-20}
args_whole SECONDS "$SECONDS_PER_RUN" 1 3600
[ -x "$PLAYER" ] || { echo "no player at $PLAYER (build it first)" >&2; exit 1; }

WORK=$(mktemp -d /tmp/quillmere-mem-XXXXXX)
XVFB_PID=""
PULSE_PID=""
cleanup() {
    [ -n "$PULSE_PID" ] && kill "$PULSE_PID" 2>/dev/null || true
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

# A private X server on a free display.
source scripts/lib/private_xvfb.sh
start_private_xvfb "$WORK" 1280x720x24
export DISPLAY=":$DISPLAY_NUM" LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe

# A private PulseAudio with a null sink, if there is one to run.
export XDG_RUNTIME_DIR="$WORK/xdg"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
source scripts/lib/private_pulse.sh
if start_private_pulse "$WORK/pulse"; then
    AUDIO_OUT="PulseAudio null sink"
else
    AUDIO_OUT="miniaudio null device"
fi

make_mp3() {  # seconds, path
    sox -n -r 44100 -c 2 -b 16 "$WORK/tone.wav" synth "$1" sine 440 vol 0.5
    lame --quiet -b 128 "$WORK/tone.wav" "$2"
    rm -f "$WORK/tone.wav"
}

# Runs the player in a fresh folder; prints its peak RSS in KiB.
measure() {  # mp3 length in seconds, or 0 for none
    local dir="$WORK/run-$1"
    mkdir -p "$dir"
    cp -r shaders "$dir/shaders"
    [ "$1" -gt 0 ] && make_mp3 "$1" "$dir/vanterra.mp3"
    (cd "$dir" && exec "$PLAYER" 2>"$dir/stderr") &
    local pid=$! hwm=0 now
    for _ in $(seq $((SECONDS_PER_RUN * 10))); do
        now=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
        [ "${now:-0}" -gt "$hwm" ] && hwm=$now
        sleep 0.1
    done
    xdotool key Escape >/dev/null 2>&1 || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    if [ "$1" -gt 0 ] && ! grep -q '^Audio loaded: vanterra.mp3' "$dir/stderr"; then
        echo "the player did not load the soundtrack:" >&2
        cat "$dir/stderr" >&2
        exit 1
    fi
    echo "$hwm"
}

echo "player: $PLAYER; audio output: $AUDIO_OUT; $SECONDS_PER_RUN s per run"
none=$(measure 0)
short=$(measure 10)
long=$(measure 80)
printf 'peak RSS without soundtrack:         %7d KiB\n' "$none"
printf 'peak RSS with a 10-second MP3:       %7d KiB  (%+d KiB)\n' "$short" $((short - none))
printf 'peak RSS with an 80-second MP3:      %7d KiB  (%+d KiB)\n' "$long" $((long - none))
printf '80 s decoded whole (f32, 48 kHz, 2 ch): %5d KiB\n' $((80 * 48000 * 2 * 4 / 1024))
