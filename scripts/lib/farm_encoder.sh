#!/usr/bin/env bash
# farm_encoder.sh: the encoder that scripts/render_farm.sh gives the capture
# (--ffmpeg) to make its video from PNG frames already made, so that the
# video is the capture's own: its sound file, encoder settings, and
# OUT.part renamed when whole.
#
# The capture runs it as it runs ffmpeg, with tiny raw frames on stdin
# ("-f rawvideo -pix_fmt rgba -s WxH -framerate F -i pipe:0"). Those input
# options are put in place of the PNG frames' (image2: FARM_FRAMES/
# frame_%06d.png from number FARM_START, to the first number missing there),
# and everything else goes to FARM_FFMPEG as given. The tiny frames are
# read to their end and dropped, so the capture sees every frame taken; the
# exit code is ffmpeg's (2 when the capture's command has no raw frame
# input).
set -uo pipefail

args=()
found=0
while [ $# -gt 0 ]; do
    if [ "$found" = 0 ] && [ "$1" = -f ] && [ "${2:-}" = rawvideo ]; then
        rate=''
        while [ $# -gt 0 ] && [ "$1" != -i ]; do
            [ "$1" != -framerate ] || rate=${2:-}
            shift
        done
        [ "${2:-}" = pipe:0 ] && [ -n "$rate" ] || break
        shift 2
        args+=(-framerate "$rate" -start_number "$FARM_START" -i "${FARM_FRAMES//%/%%}/frame_%06d.png")
        found=1
        continue
    fi
    args+=("$1")
    shift
done
if [ "$found" = 0 ]; then
    echo "farm_encoder: the capture's encoder command has no raw frame input" >&2
    exit 2
fi

cat >/dev/null &
drain=$!
"$FARM_FFMPEG" "${args[@]}" </dev/null
code=$?
wait "$drain"
exit "$code"
