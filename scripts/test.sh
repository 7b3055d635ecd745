#!/usr/bin/env bash
# Command 2: sets up the machine, builds, and runs every test.
#   1. the normal build and all its tests (units, end to end under Xvfb)
#   2. the unit tests again, built with AddressSanitizer and UBSan
#   3. the fuzz targets, built with clang, each for a bounded time (as many at once as there are cores)
#   4. the browser stage: the player built with emscripten
#      (scripts/build_web.sh), its page tested in headless Chromium
#   5. the Windows stage: both Windows packages built, the 64-bit build's
#      tests run under wine (scripts/test_windows.sh)
# FUZZ_SECONDS sets the time of each fuzz run (default 60).
# QUILLMERE_CHECK_FORMAT=0 skips the format check (scripts/check_format.sh) that runs first.
set -euo pipefail
source "$(dirname "$0")/lib/args.sh"
args_usage "usage: scripts/test.sh"
args_no_options "$@"
args_at_most 0 "$@"
cd "$(dirname "$0")/.."

JOBS=${JOBS:-$(nproc)}
export FUZZ_SECONDS=${FUZZ_SECONDS:-60}

bash scripts/setup.sh --web

# The tree is kept formatted; QUILLMERE_CHECK_FORMAT=0 skips the check.
if [ "${QUILLMERE_CHECK_FORMAT:-1}" = 1 ]; then
    echo "== format =="
    bash scripts/check_format.sh
fi

echo "== build =="
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$JOBS"

echo "== tests =="
ctest --test-dir build --output-on-failure -j"$JOBS" -LE "fuzz|web"

echo "== unit tests under AddressSanitizer and UBSan =="
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILLMERE_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$JOBS" -L unit

echo "== fuzzing (${FUZZ_SECONDS} s per target) =="
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DQUILLMERE_FUZZ=ON -DQUILLMERE_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$JOBS"
ctest --test-dir build-fuzz --output-on-failure -j"$JOBS" -L fuzz

# ---------------------------------------------------------------------------
# Browser stage: the page in headless Chromium (the host build registers the
# tests; they read build-web/site).
if command -v emcc >/dev/null; then
    echo "== browser (emscripten build, tests in headless Chromium) =="
    bash scripts/build_web.sh
    bash scripts/build_web.sh --edit
    ctest --test-dir build --output-on-failure -j"$JOBS" -L web
else
    echo "== browser: skipped, emscripten is not installed (scripts/setup.sh --web) =="
fi

# ---------------------------------------------------------------------------
# Windows stage: its own script, so that it also runs on its own.
echo "== Windows (mingw-w64 builds, tests under wine) =="
bash scripts/test_windows.sh
