# args.sh: the argument checks that every script makes, sourced before the
# script changes folder (it notes the caller's folder then):
#
#   source "$(dirname "$0")/lib/args.sh"
#   args_usage "usage: scripts/NAME.sh [DIR] [PORT]"   the usage line
#   args_fail MESSAGE          "NAME: MESSAGE", the usage line, exit 2
#   args_no_options ARG...     refuses any ARG that starts with '-'
#   args_at_most N ARG...      refuses more than N arguments
#   args_whole WHAT VALUE MIN MAX   refuses all but a whole number in MIN..MAX
#   args_number WHAT VALUE     refuses all but a positive decimal number
#   args_port VALUE            refuses all but a port, 1..65535
#   args_path PATH             prints PATH taken from the caller's folder
#   args_folder PATH           refuses a PATH that is no folder
#
# Failures print on stderr and exit with 2, the scripts' status for bad
# usage; nothing here writes a file. Messages start with ARGS_NAME (set it
# before sourcing; default: the script's name without .sh).

ARGS_CALLER=$(pwd)
ARGS_NAME=${ARGS_NAME:-$(basename "$0" .sh)}
ARGS_USAGE=''

args_usage() {
    ARGS_USAGE=$1
}

args_fail() {
    echo "$ARGS_NAME: $1" >&2
    [ -z "$ARGS_USAGE" ] || echo "$ARGS_USAGE" >&2
    exit 2
}

args_no_options() {
    local a
    for a in "$@"; do
        case "$a" in -?*) args_fail "unknown option $a" ;; esac
    done
}

args_at_most() {
    local n=$1
    shift
    [ $# -le "$n" ] || args_fail "too many arguments"
}

args_whole() {
    local what=$1 value=$2 min=$3 max=$4
    # At most 9 digits: no number overflows the shell's arithmetic.
    [[ $value =~ ^[0-9]{1,9}$ ]] && [ $((10#$value)) -ge "$min" ] && [ $((10#$value)) -le "$max" ] ||
        args_fail "$what must be a whole number from $min to $max, not '$value'"
}

args_number() {
    local what=$1 value=$2
    [[ $value =~ ^[0-9]{1,9}(\.[0-9]{1,9})?$ ]] && [[ $value =~ [1-9] ]] ||
        args_fail "$what must be a number above 0, not '$value'"
}

args_port() {
    args_whole "the port" "$1" 1 65535
}

args_path() {
    case "$1" in /*) printf '%s\n' "$1" ;; *) printf '%s\n' "$ARGS_CALLER/$1" ;; esac
}

args_folder() {
    [ -d "$1" ] || args_fail "no folder $1"
}
