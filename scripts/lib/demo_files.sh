# demo_files.sh: the demo's files that a package ships, taken as the
# repository has them committed, not as the working tree happens to be.
# Sourced by scripts/build_windows.sh:
#
#   source scripts/lib/demo_files.sh
#   demo_files ROOT DEST WHO
#
# copies ROOT's shaders/, sync/*.track, sync/text/ and vanterra.mp3 into
# the folder DEST, as they are in ROOT's commit HEAD. It says, one line each
# (starting "WHO: "), the commit taken and every file of those whose working
# copy is not what was packed:
#
#   WHO: demo files from the commit 1a2b3c4d5e6f (HEAD)
#   WHO: left out, not committed: sync/text/editor.layout
#        (untracked, ignored, or only added to the index)
#   WHO: packed as committed, changed in the working tree: sync/demo_x.track
#
# ROOT without a repository of its own (an unpacked tarball) has no commit:
# the working tree's files are packed as they are, and a line says so.
#
# Failures: git's or cp's own message, and a non-zero status.

# The paths packed, as git pathspecs from ROOT.
DEMO_FILES_PATHS=(shaders ':(glob)sync/*.track' sync/text vanterra.mp3)

demo_files() {
    local root=$1 dest=$2 who=$3 top
    mkdir -p "$dest/sync"
    top=$(git -C "$root" rev-parse --show-toplevel 2>/dev/null) || top=
    if [ -z "$top" ] || [ "$(cd "$top" && pwd -P)" != "$(cd "$root" && pwd -P)" ] ||
        ! git -C "$root" rev-parse -q --verify HEAD^{commit} >/dev/null; then
        echo "$who: no commit to pack from in $root: packing its working tree as it is"
        cp -r "$root/shaders" "$dest/"
        if compgen -G "$root/sync/*.track" >/dev/null; then
            cp "$root"/sync/*.track "$dest/sync/"
        fi
        cp -r "$root/sync/text" "$dest/sync/"
        cp "$root/vanterra.mp3" "$dest/"
        return 0
    fi
    echo "$who: demo files from the commit $(git -C "$root" rev-parse --short=12 HEAD) (HEAD)"
    git -C "$root" archive --format=tar HEAD -- "${DEMO_FILES_PATHS[@]}" | tar -x -C "$dest"
    # Every path of those that differs: XY PATH, NUL-ended; a rename or copy
    # is followed by its old path.
    local entry state path
    while IFS= read -r -d '' entry; do
        state=${entry:0:2}
        path=${entry:3}
        case "$state" in
            '??' | '!!' | A?) echo "$who: left out, not committed: $path" ;;
            *) echo "$who: packed as committed, changed in the working tree: $path" ;;
        esac
        case "$state" in
            R* | C*) IFS= read -r -d '' entry || true ;;
        esac
    done < <(git -C "$root" status --porcelain=v1 -z --untracked-files=all --ignored=matching \
        -- "${DEMO_FILES_PATHS[@]}")
}
