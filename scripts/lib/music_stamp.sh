#!/usr/bin/env bash
# The stamp beside a rendered soundtrack that says which score made it:
# OUT.score-sha256 holds the score's SHA-256 in hex, and " bars FROM-TO"
# after it for a render of a section only, which stands for no whole score.
#
#   bash scripts/lib/music_stamp.sh write SCORE OUT [FROM-TO]   stamp OUT as made from SCORE
#   bash scripts/lib/music_stamp.sh check [SCORE] [OUT]         say so when OUT was not made from SCORE
#
# check prints "OUT is older than SCORE" on stderr (defaults:
# music/vanterra.score and vanterra.mp3) when OUT has a stamp that is not
# SCORE's; a missing stamp or score says nothing. It always exits 0.
set -euo pipefail

score_hash() {
    sha256sum <"$1" | cut -c1-64
}

case "${1:-}" in
write)
    [ $# -ge 3 ] && [ $# -le 4 ] || { echo "usage: music_stamp.sh write SCORE OUT [FROM-TO]" >&2; exit 2; }
    stamp="$(score_hash "$2")"
    [ -z "${4:-}" ] || stamp="$stamp bars $4"
    # Written beside it, then renamed over it: never half a stamp.
    part=$(mktemp "$(dirname "$3")/.$(basename "$3").score-sha256.XXXXXX")
    trap 'rm -f "$part"' EXIT
    chmod "$(printf '%o' $((0666 & ~0$(umask))))" "$part"
    printf '%s\n' "$stamp" >"$part"
    mv -fT "$part" "$3.score-sha256"
    ;;
check)
    [ $# -le 3 ] || { echo "usage: music_stamp.sh check [SCORE] [OUT]" >&2; exit 2; }
    score=${2:-music/vanterra.score}
    out=${3:-vanterra.mp3}
    if [ -f "$score" ] && [ -f "$out.score-sha256" ] &&
        [ "$(cat "$out.score-sha256")" != "$(score_hash "$score")" ]; then
        echo "$out is older than $score" >&2
    fi
    ;;
*)
    echo "usage: music_stamp.sh write SCORE OUT [FROM-TO] | check [SCORE] [OUT]" >&2
    exit 2
    ;;
esac
