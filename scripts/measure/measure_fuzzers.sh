#!/usr/bin/env bash
# Measures the fuzz targets' speed: executions per second of every target
# that ctest runs under the `fuzz` label in build-fuzz/, then one bounded run
# of the protocol fuzzer to a fixed number of executions.
#
#   scripts/measure/measure_fuzzers.sh [SECONDS] [PROTOCOL_RUNS]
#
# SECONDS (default 30) is the length of each target's run; PROTOCOL_RUNS
# (default 10000000; 0 skips it) is the number of executions of the bounded
# protocol run (-runs=N). Configures build-fuzz/ (or FUZZ_BUILD) as
# scripts/test.sh does and builds the fuzz targets. Every run starts from a
# fresh corpus holding only the target's seed folders, so the figures do not
# depend on what earlier runs found, and runs under nice.
#
# Prints, per target, the executions, the wall and CPU seconds, and
# executions per wall second and per CPU second; on a busy machine the
# second figure is the one to compare (the load average is printed first).
set -euo pipefail
source "$(dirname "$0")/../lib/args.sh"
args_usage "usage: scripts/measure/measure_fuzzers.sh [SECONDS] [PROTOCOL_RUNS]"
args_no_options "$@"
args_at_most 2 "$@"
cd "$(dirname "$0")/../.."

SECONDS_PER_TARGET=${1:-30}
args_whole SECONDS "$SECONDS_PER_TARGET" 1 86400
PROTOCOL_RUNS=${2:-10000000}
args_whole PROTOCOL_RUNS "$PROTOCOL_RUNS" 1 999999999
BUILD=${FUZZ_BUILD:-build-fuzz}

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DQUILLMERE_FUZZ=ON -DQUILLMERE_TESTS=OFF >/dev/null

WORK=$(mktemp -d "${TMPDIR:-/tmp}/measure_fuzzers.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# Each fuzz test as "NAME EXECUTABLE SEED_FOLDER...", read from ctest: the
# command is `sh -c SCRIPT EXECUTABLE CORPUS SEEDS...`.
ctest --test-dir "$BUILD" -L fuzz --show-only=json-v1 | python3 -c '
import json, sys
for t in json.load(sys.stdin)["tests"]:
    cmd = t["command"]
    print(" ".join([t["name"], cmd[3]] + cmd[5:]))
' >"$WORK/targets"
# shellcheck disable=SC2046
cmake --build "$BUILD" -j"${JOBS:-2}" --target $(cut -d' ' -f1 "$WORK/targets") >/dev/null

# run NAME EXECUTABLE LIBFUZZER_ARGS -- SEEDS...: one run from the seeds;
# prints its figures.
run() {
    local name=$1 exe=$2 args=() seeds=()
    shift 2
    while [ "$1" != -- ]; do args+=("$1"); shift; done
    shift
    seeds=("$@")
    local corpus="$WORK/$name.corpus" log="$WORK/$name.log" times="$WORK/$name.time"
    rm -rf "$corpus" && mkdir -p "$corpus"
    local t
    for t in "${seeds[@]}"; do [ -d "$t" ] && cp -r "$t"/. "$corpus"/; done
    local TIMEFORMAT='%R %U %S'
    { time nice "$exe" "$corpus" "${args[@]}" -print_final_stats=1 >"$log" 2>&1; } 2>"$times" || {
        echo "$name: the run failed; its last lines:" >&2
        tail -n 20 "$log" >&2
        return 1
    }
    local execs
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    read -r wall user sys <"$times"
    awk -v n="$name" -v e="$execs" -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN {
        c = u + s
        printf "%-22s %10d execs %8.1f s wall %8.1f s CPU %9.0f execs/s %9.0f execs/CPU-s\n",
               n, e, w, c, (w > 0 ? e / w : 0), (c > 0 ? e / c : 0)
    }'
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== each target for ${SECONDS_PER_TARGET} s =="
while read -r name exe seeds; do
    # shellcheck disable=SC2086
    run "$name" "$exe" -max_total_time="$SECONDS_PER_TARGET" -- $seeds
done <"$WORK/targets"

if [ "$PROTOCOL_RUNS" -gt 0 ]; then
    echo "== fuzz_protocol to ${PROTOCOL_RUNS} executions =="
    read -r _ exe seeds < <(grep '^fuzz_protocol ' "$WORK/targets")
    # shellcheck disable=SC2086
    run fuzz_protocol "$exe" -runs="$PROTOCOL_RUNS" -- $seeds
    echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
fi
