#!/usr/bin/env bash
# Spreads a PNG capture over jobs, on this machine or across many, through
# GNU parallel, then joins the frames and encodes the whole once with the
# soundtrack. Run it from the demo folder, like the player:
#
#   bash scripts/render_farm.sh --jobs N [--sshlogin LIST] [--ranges R]
#        [--video FILE] --render OUT/ [the capture's options]
#
# The player is $QUILLMERE when set, otherwise this repository's
# build/quillmere. The capture's options (--size, --fps, --from, --to,
# --supersample, --ffmpeg, --start-number, --resume) mean what they mean to
# the player; the player checks their values.
#
# What it does:
#   1. takes the lock of OUT/ (the capture's own, .quillmere-capture.lock),
#      so no capture or other farm writes there meanwhile;
#   2. makes the capture's first frame into OUT/.farm/range-0/ with
#      --frames 0:1, which says how many frames the capture has;
#   3. cuts them into R ranges (default: N jobs on each machine of LIST) and
#      runs each as `PLAYER --render OUT/.farm/range-K/ --frames FIRST:COUNT
#      ... --resume` through GNU parallel: -j N here, or --sshlogin LIST,
#      each machine in the same demo folder (same path), its range sent back
#      with rsync (--return);
#   4. a range whose frames are not all there (its job failed, was killed,
#      or its folder went missing) runs again with --resume, once; one that
#      is still short fails the farm with exit code 1, naming it;
#   5. encodes the video (--video, default OUT.mp4 beside the folder) by the
#      capture itself, so the settings and the soundtrack are the capture's
#      own: a capture at 2x2 pixels of the same frames and times whose
#      encoder, scripts/lib/farm_encoder.sh, hands ffmpeg the PNG frames in
#      place of the tiny ones;
#   6. moves the frames (renames, each whole) and the capture's record into
#      OUT/, numbered as one whole run numbers them, byte for byte the same.
#
# Without --resume, OUT/.farm/ is made anew; with it, ranges left there by
# a stopped farm go on where they were. Ctrl-C, SIGTERM or SIGHUP stop the
# jobs (each capture keeps its whole frames), and the farm exits with 1.
# Bad arguments: the usage line and exit code 2 (the player's own checks
# exit with 2 too); anything else that fails: a line and exit code 1.
set -euo pipefail

source "$(dirname "$0")/lib/args.sh"
args_usage "usage: scripts/render_farm.sh --jobs N [--sshlogin LIST] [--ranges R] [--video FILE] --render OUT/ [the capture's options]"
HERE=$(cd "$(dirname "$0")" && pwd)

JOBS='' LOGINS='' RANGES='' VIDEO='' OUT='' RESUME=0 FFMPEG=ffmpeg START=0
ALL=()   # the capture's options for the frames
TIMES=() # those that decide the frames' times, for the video
while [ $# -gt 0 ]; do
    case "$1" in
    --resume) RESUME=1; shift; continue ;;
    --jobs | --sshlogin | --ranges | --video | --render | --size | --fps | --from | --to | \
        --supersample | --ffmpeg | --start-number)
        [ $# -ge 2 ] || args_fail "$1 needs a value" ;;
    -*) args_fail "unknown option $1" ;;
    *) args_fail "unexpected argument $1" ;;
    esac
    case "$1" in
    --jobs) JOBS=$2 ;;
    --sshlogin) LOGINS=$2 ;;
    --ranges) RANGES=$2 ;;
    --video) VIDEO=$2 ;;
    --render) OUT=$2 ;;
    --ffmpeg) FFMPEG=$2 ;;
    --start-number) START=$2; ALL+=("$1" "$2") ;;
    --fps | --from | --to) ALL+=("$1" "$2"); TIMES+=("$1" "$2") ;;
    *) ALL+=("$1" "$2") ;;
    esac
    shift 2
done
[ -n "$JOBS" ] || args_fail "--jobs N is needed"
args_whole "--jobs" "$JOBS" 1 1000
JOBS=$((10#$JOBS))
[ -n "$OUT" ] || args_fail "--render OUT/ is needed"
case "$OUT" in
*/) ;;
*) [ -d "$OUT" ] || args_fail "--render needs a folder for the frames (end it with /), not '$OUT'" ;;
esac
[ -z "$RANGES" ] || { args_whole "--ranges" "$RANGES" 1 100000; RANGES=$((10#$RANGES)); }
args_whole "--start-number" "$START" 0 99999999
START=$((10#$START))
case "$LOGINS" in -*) args_fail "--sshlogin: '$LOGINS' is not a list of logins" ;; esac
case "$OUT$VIDEO" in *$'\n'* | *$'\t'*) args_fail "a name with a tab or a line break is not taken" ;; esac
OUT=$(args_path "$OUT")
while [ "${OUT%/}" != "$OUT" ] && [ "$OUT" != / ]; do OUT=${OUT%/}; done
[ -n "$VIDEO" ] || VIDEO=$OUT.mp4
case "$VIDEO" in
*.mp4 | *.mkv) VIDEO=$(args_path "$VIDEO") ;;
*) args_fail "--video: '$VIDEO' is not a video (.mp4, .mkv)" ;;
esac
case "$FFMPEG" in */*) FFMPEG=$(args_path "$FFMPEG") ;; esac

fail() {
    echo "render_farm: $1" >&2
    exit 1
}

PLAYER=${QUILLMERE:-$HERE/../build/quillmere}
case "$PLAYER" in */*) PLAYER=$(args_path "$PLAYER") ;; esac
command -v "$PLAYER" >/dev/null ||
    fail "no player at $PLAYER (build it with cmake, or name one with QUILLMERE=PATH)"
command -v parallel >/dev/null || fail "GNU parallel is not installed (scripts/setup.sh installs it)"

# One farm or capture in OUT at a time: the capture's own lock, with our
# process id in it, as a capture keeps it.
mkdir -p "$OUT" || fail "cannot make folder '$OUT'"
LOCK=$OUT/.quillmere-capture.lock
[ ! -L "$LOCK" ] || fail "$LOCK is a link, not the lock of a capture"
exec {lock_fd}<>"$LOCK" || fail "cannot open '$LOCK'"
flock -n "$lock_fd" || fail "Another capture (process $(tr -cd 0-9 <"$LOCK")) is writing in '$OUT'."
truncate -s 0 "/dev/fd/$lock_fd" && printf '%d' $$ >&"$lock_fd"

FARM=$OUT/.farm
LOG=$FARM/jobs.log
CHILD='' # the step running now: a capture, or parallel with its jobs
exec {err_fd}>&2 # our stderr, also where a step's output goes elsewhere
stop() {
    trap '' INT TERM HUP
    if [ -n "$CHILD" ]; then
        kill -TERM "$CHILD" 2>/dev/null || true
        wait "$CHILD" 2>/dev/null || true
    fi
    rm -f "$FARM/ranges.txt"
    echo "render_farm: stopped by $1; the whole frames made so far are kept in $FARM (run again with --resume to go on)." >&"$err_fd"
    exit 1
}
trap 'stop SIGINT' INT
trap 'stop SIGTERM' TERM
trap 'stop SIGHUP' HUP

# Runs "$@" as the step now, in the background, so a signal reaches its
# trap at once; answers its exit code.
step() {
    "$@" &
    CHILD=$!
    local code=0
    wait "$CHILD" || code=$?
    CHILD=''
    return "$code"
}

[ "$RESUME" = 1 ] || rm -rf "$FARM"
mkdir -p "$FARM"

# The first frame, and from its line the number of frames.
code=0
step "$PLAYER" --render "$FARM/range-0/" --frames 0:1 "${ALL[@]}" --resume \
    2>"$FARM/first.log" </dev/null >/dev/null || code=$?
if [ "$code" != 0 ]; then
    grep -v '^Frame [0-9]* of ' "$FARM/first.log" >&2 || true
    echo "render_farm: the capture's first frame failed (exit code $code)." >&2
    exit "$([ "$code" = 2 ] && echo 2 || echo 1)"
fi
TOTAL=$(sed -n 's/^Capturing frames 0 to 0 of \([0-9]*\)\.$/\1/p' "$FARM/first.log")
[ -n "$TOTAL" ] || fail "the player did not say how many frames the capture has (does it know --frames?)"

MACHINES=1
[ -z "$LOGINS" ] || MACHINES=$(($(tr -cd , <<<"$LOGINS" | wc -c) + 1))
[ -n "$RANGES" ] || RANGES=$((JOBS * MACHINES))
[ "$RANGES" -le "$TOTAL" ] || RANGES=$TOTAL

# Range K: frames FIRST_K .. FIRST_{K+1} - 1, as even as whole frames allow.
FIRSTS=() COUNTS=()
for ((k = 0; k < RANGES; k++)); do
    FIRSTS+=($((k * TOTAL / RANGES)))
    COUNTS+=($(((k + 1) * TOTAL / RANGES - k * TOTAL / RANGES)))
done

# The file names of range K's frames, one a line, in folder $2.
frame_names() {
    awk -v first=$((START + FIRSTS[$1])) -v count="${COUNTS[$1]}" -v dir="$2" \
        'BEGIN { for (n = first; n < first + count; ++n) printf "%s/frame_%06d.png\n", dir, n }'
}

# The number of range K's frames missing from its folder.
missing() {
    local dir=$FARM/range-$1 name gone=0
    while IFS= read -r name; do
        [ -f "$name" ] && [ ! -L "$name" ] || gone=$((gone + 1))
    done < <(frame_names "$1" "$dir")
    echo "$gone"
}

# Runs ranges "$@" through GNU parallel, each with --resume.
run_ranges() {
    local k player opts
    : >"$FARM/ranges.txt"
    for k in "$@"; do
        printf '%s\t%s\t%s\t%s\n' "$FARM/range-$k" "${FIRSTS[$k]}" "${COUNTS[$k]}" "$k" >>"$FARM/ranges.txt"
    done
    player=$(printf '%q' "$PLAYER")
    opts=$(printf ' %q' "${ALL[@]}")
    local where=(-j "$JOBS")
    [ -z "$LOGINS" ] || where+=(--sshlogin "$LOGINS" --workdir "$PWD" --return '{1}' --cleanup)
    step parallel "${where[@]}" --colsep '\t' --termseq TERM,5000,KILL,25 --tagstring 'range {4}:' \
        "mkdir -p {1} && $player --render {1}/ --frames {2}:{3}$opts --resume" \
        :::: "$FARM/ranges.txt" >>"$LOG" 2>&1 </dev/null || true
    rm -f "$FARM/ranges.txt"
}

echo "render_farm: $TOTAL frames in $RANGES ranges, $JOBS at a time${LOGINS:+ on each of $MACHINES machines}; the jobs' messages go to $LOG." >&2
: >"$LOG"
ALL_RANGES=()
for ((k = 0; k < RANGES; k++)); do ALL_RANGES+=("$k"); done
run_ranges "${ALL_RANGES[@]}"

AGAIN=()
for k in "${ALL_RANGES[@]}"; do
    gone=$(missing "$k")
    [ "$gone" = 0 ] && continue
    echo "render_farm: range $k (frames ${FIRSTS[$k]} to $((FIRSTS[k] + COUNTS[k] - 1))) lacks $gone of ${COUNTS[$k]} frames; running it again with --resume." >&2
    AGAIN+=("$k")
done
if [ ${#AGAIN[@]} -gt 0 ]; then
    run_ranges "${AGAIN[@]}"
    for k in "${AGAIN[@]}"; do
        gone=$(missing "$k")
        [ "$gone" = 0 ] && continue
        grep "^range $k:" "$LOG" | tail -n 5 >&2 || true
        fail "range $k (frames ${FIRSTS[$k]} to $((FIRSTS[k] + COUNTS[k] - 1))) still lacks $gone of ${COUNTS[$k]} frames after running again; nothing joined (its messages are in $LOG)."
    done
fi

# The video, by a capture whose encoder reads the frames: links to them in
# a folder of their own, where the sequence ends with the capture's last.
rm -rf "$FARM/video"
mkdir "$FARM/video"
for k in "${ALL_RANGES[@]}"; do
    frame_names "$k" "$FARM/range-$k" | xargs -d '\n' ln -t "$FARM/video" -- ||
        fail "cannot link the frames of range $k into $FARM/video"
done
code=0
step env FARM_FRAMES="$FARM/video" FARM_START="$START" FARM_FFMPEG="$FFMPEG" \
    "$PLAYER" --render "$VIDEO" --size 2x2 "${TIMES[@]}" --ffmpeg "$HERE/lib/farm_encoder.sh" \
    </dev/null >/dev/null || code=$?
[ "$code" = 0 ] ||
    fail "the video was not made (exit code $code); the frames are kept in $FARM (run again with --resume to go on)."

# The join: every frame renamed into OUT under its own number, then the
# record that every range shares with one whole run. It takes a moment, and
# a stop does not cut it in two.
trap '' INT TERM HUP
for k in "${ALL_RANGES[@]}"; do
    frame_names "$k" "$FARM/range-$k" | xargs -d '\n' mv -f -t "$OUT" -- ||
        fail "cannot move the frames of range $k into $OUT"
done
mv -f "$FARM/range-0/.quillmere-capture" "$OUT/.quillmere-capture"
rm -rf "$FARM"
echo "render_farm: wrote $VIDEO, and its $TOTAL frames into $OUT." >&2
