#!/usr/bin/env bash
# Checks that our C and C++ sources follow the tree's .clang-format files
# (clang-format 14; lib/, src/, tools/ and tests/lib/ refine the root one).
# Lists every file that differs and exits with 1 if any does.
#
#   bash scripts/check_format.sh         # check
#   bash scripts/check_format.sh --fix   # rewrite the differing files in place
#
# Only tracked files are checked; third-party and generated code is left
# out (see SKIP), and so is every build folder, which git does not track.
set -euo pipefail
source "$(dirname "$0")/lib/args.sh"
args_usage "usage: bash scripts/check_format.sh [--fix]"
args_at_most 1 "$@"
cd "$(dirname "$0")/.."

# Path patterns (bash globs) of code that is not ours to format.
SKIP=('third_party/*' '*/third_party/*' '*/generated/*' '*.gen.*')

FORMAT=""
for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null && "$candidate" --version | grep -q 'version 14\.'; then
        FORMAT=$candidate
        break
    fi
done
if [ -z "$FORMAT" ]; then
    echo "check_format: clang-format 14 is not installed (scripts/setup.sh installs it)" >&2
    exit 2
fi

fix=0
case "${1:-}" in
    "") ;;
    --fix) fix=1 ;;
    *) args_fail "unknown argument $1" ;;
esac

skipped() {
    local pattern
    for pattern in "${SKIP[@]}"; do
        # shellcheck disable=SC2053  # the pattern is a glob on purpose
        [[ $1 == $pattern ]] && return 0
    done
    return 1
}

bad=()
while IFS= read -r -d '' file; do
    skipped "$file" && continue
    if ! "$FORMAT" --style=file "$file" | cmp -s - "$file"; then
        bad+=("$file")
        if [ "$fix" -eq 1 ]; then "$FORMAT" -i --style=file "$file"; fi
    fi
done < <(git ls-files -z -- '*.c' '*.h' '*.cpp' '*.hpp' '*.cc')

if [ "${#bad[@]}" -eq 0 ]; then
    echo "check_format: every file is formatted"
    exit 0
fi
if [ "$fix" -eq 1 ]; then
    printf 'check_format: formatted %s\n' "${bad[@]}"
    exit 0
fi
printf 'check_format: not formatted: %s\n' "${bad[@]}" >&2
echo "check_format: ${#bad[@]} file(s); run bash scripts/check_format.sh --fix" >&2
exit 1
