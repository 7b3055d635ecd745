#!/usr/bin/env bash
# Command 1: sets up the machine, builds the player and plays the demo from
# the repository root. Arguments go to the player. When vanterra.mp3 was
# rendered from another score than music/vanterra.score it says so first.
#
# With a display (DISPLAY or WAYLAND_DISPLAY set) the demo plays full-screen
# on it. Without one it plays inside a private Xvfb, then takes screenshots
# at exact demo times and renders a preview video, out/vanterra-preview.mp4,
# by capture (scripts/lib/play_headless.py).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j"${JOBS:-$(nproc)}" --target quillmere
bash scripts/lib/music_stamp.sh check  # a soundtrack that the score has left behind

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec build/quillmere "$@"
fi
exec python3 scripts/lib/play_headless.py build/quillmere out "$@"
