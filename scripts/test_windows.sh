#!/usr/bin/env bash
# The Windows stage of the tests (scripts/test.sh runs it after the Linux
# stages; it also runs on its own):
#   1. builds both Windows targets and their packages (scripts/build_windows.sh all);
#   2. runs the 64-bit build's tests under wine64: the unit suites, and end
#      to end under a private Xvfb (and PulseAudio) the player, the editing
#      build, the sync editor and the capture, with the same harness as on
#      Linux (tests/harness: QUILLMERE_EMULATOR).
# The 32-bit build is built and packaged but not run: these machines cannot
# execute 32-bit programs.
# JOBS sets the parallelism of the build and of the tests (default: the
# number of processors).
set -euo pipefail
source "$(dirname "$0")/lib/args.sh"
args_usage "usage: scripts/test_windows.sh"
args_no_options "$@"
args_at_most 0 "$@"
cd "$(dirname "$0")/.."

JOBS=${JOBS:-$(nproc)}
export JOBS

started=$(date +%s)
bash scripts/build_windows.sh all

source scripts/lib/wine_env.sh
wine_prefix_ready
# One wineserver for the whole run (persistent until killed), instead of
# one started and stopped around every test program.
# Its first program starts wine's services, which keep the standard handles
# they are given: a program of ours run first would never see its output
# end, so a silent one goes first.
wineserver -p 2>/dev/null || true  # one may run already
trap 'wineserver -k 2>/dev/null || true' EXIT
"$WINE64" cmd /c exit </dev/null >/dev/null 2>&1

echo "== Windows x64 tests under wine =="
# Left out under wine, each for its reason:
# - e2e_capture.Video: it encodes with ffmpeg.exe, and there is none here;
#   the frames' and samples' way into an encoder process is run instead,
#   with the stand-in encoder (e2e_capture.EncoderPipe).
# - e2e_capture.Interruption, .Resume, .Hostile: their encoders are shell
#   scripts, they stop the capture with POSIX signals and plant symbolic
#   links. (e2e_capture.Errors runs, but its two rows of a shell-script
#   encoder and of an empty PATH, which wine does not search.)
# (e2e_editor.EditorWithPlayer runs: the editing build gets a wine prefix,
# so a wineserver and a desktop, of its own beside the editor's.)
SKIPPED='^(e2e_capture[.](Video|Interruption|Resume|Hostile))$'
ctest --test-dir build-windows/x64/quillmere --output-on-failure -j"$JOBS" -L 'unit|e2e' -E "$SKIPPED"
echo "== Windows stage: $(( $(date +%s) - started )) s =="
