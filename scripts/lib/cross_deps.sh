# Sourced (bash) by scripts/build_windows.sh: the cross-built dependencies'
# sources, fetched from Debian's source packages, and their builds, kept in a
# cache outside the checkout under a key.
#
#   source scripts/lib/cross_deps.sh
#   src=$(fetch_source glfw3 trixie)                 # the unpacked source
#   key=$(dep_key "$(source_version glfw3 trixie)" "$(toolchain_id x86_64-w64-mingw32 ...)" recipe...)
#   dep_cached "$PREFIX" GLFW "$key" || { build...; dep_installed "$PREFIX" GLFW "$key" FILES...; }
#
# A dependency's key is one line: its source package and version, the
# toolchain (the cross compilers' and the MinGW-w64 runtime's Debian
# versions, and a digest of the CMake toolchain files) and a digest of how
# it is built (the build function and its options). The prefix keeps, per
# dependency, a stamp holding the key it was built with and the list of the
# files it installed. dep_cached says "using cached NAME" when the stamp holds
# the wanted key, else "building NAME" and why, and removes the files of the
# old build first, so that nothing of an older version stays in the prefix.
#
# SOURCES names the folder of the fetched sources. Messages go to stderr,
# one line each; the functions print their results on stdout.

# "PKG_VERSION" of the source package PKG in SUITE, from apt's lists (no
# download), or nothing when SUITE has no such package.
source_version() {
    local pkg=$1 suite=$2
    { apt-get source --print-uris -qq "$pkg/$suite" 2>/dev/null || true; } |
        sed -n "s/^'[^']*' \(${pkg}_[^ ]*\)\.dsc .*/\1/p" | head -n 1
}

# Fetches the source package PKG from the first of SUITES that serves it
# into $SOURCES (once per version) and prints the folder of its unpacked
# upstream source. Says what it fetches; a suite that fails is one quiet
# line, and apt's own words are shown only when no suite serves it. When
# the Debian packaging part is missing the upstream tarball alone is
# unpacked: none of Debian's changes matter to a cross build.
fetch_source() {
    local pkg=$1 suite id log
    shift
    mkdir -p "$SOURCES"
    log=$(mktemp)
    for suite in "$@"; do
        id=$(source_version "$pkg" "$suite")
        if [ -z "$id" ]; then
            echo "  $pkg: not in $suite" >&2
            continue
        fi
        if [ ! -f "$SOURCES/$id/.unpacked" ]; then
            if [ -z "$(orig_tarball "$id")" ]; then
                echo "fetching the source of $pkg ${id#*_} ($suite) with apt-get source" >&2
                (cd "$SOURCES" && apt-get source -qq --download-only "$pkg/$suite" >>"$log" 2>&1) || true
                if [ -z "$(orig_tarball "$id")" ]; then
                    echo "  $pkg ${id#*_}: $(fetch_failure "$log") from $suite" >&2
                    continue
                fi
                if ! compgen -G "$SOURCES/$id.debian.tar.*" >/dev/null && [ ! -f "$SOURCES/$id.diff.gz" ]; then
                    echo "  $pkg ${id#*_}: without Debian's packaging part (not served); the upstream source is used" >&2
                fi
            fi
            rm -rf "$SOURCES/$id"
            mkdir -p "$SOURCES/$id"
            tar -xf "$(orig_tarball "$id")" -C "$SOURCES/$id" --strip-components=1
            touch "$SOURCES/$id/.unpacked"
        fi
        rm -f "$log"
        printf '%s' "$SOURCES/$id"
        return 0
    done
    if [ -s "$log" ]; then
        echo "build_windows: could not fetch the source of $pkg from $*; apt said:" >&2
        sed 's/^/  /' "$log" >&2
    else
        echo "build_windows: no suite of $* has the source package $pkg" >&2
    fi
    rm -f "$log"
    return 1
}

# The upstream tarball of the source package ID ("PKG_VERSION") in $SOURCES.
orig_tarball() {
    local id=$1 up=${1#*_}
    up=${up%-*}     # the Debian revision off
    up=${up#*:}     # the epoch off
    ls "$SOURCES/${id%%_*}_$up".orig.tar.* 2>/dev/null | head -n 1
}

# Why apt-get source failed, in a few words, from its output in the file $1:
# "not served (404 Not Found)", say.
fetch_failure() {
    local status
    status=$(sed -nE '/Failed to fetch/{s/.* ([0-9]{3}) +([A-Za-z][A-Za-z ]*[A-Za-z]).*/\1 \2/p;q}' "$1")
    case "$status" in
        [0-9][0-9][0-9]\ *) printf 'not served (%s)' "$status" ;;
        *) printf 'not fetched' ;;
    esac
}

# The toolchain of TRIPLE in one line: the Debian versions of the packages
# holding its C and C++ compilers and its runtime's headers, and a digest of
# the CMake toolchain FILES.
toolchain_id() {
    local triple=$1 tool pkg out=""
    shift
    for tool in "$(command -v "$triple-gcc-posix")" "$(command -v "$triple-g++-posix")" \
                "/usr/$triple/include/windows.h"; do
        pkg=$(dpkg -S "$(readlink -f "$tool")" 2>/dev/null | sed -n '1s/:.*//p')
        if [ -n "$pkg" ]; then
            out+="$pkg $(dpkg-query -W -f='${Version}' "$pkg"), "
        else
            out+="$(basename "$tool") $("$triple-gcc-posix" -dumpfullversion 2>/dev/null), "
        fi
    done
    printf '%s toolchain files %s' "$out" "$(cat "$@" | sha256sum | cut -c1-12)"
}

# The key of one dependency: its source ("PKG_VERSION"), the toolchain line,
# and a digest of the RECIPE words (the build function's text, its options).
dep_key() {
    local source=$1 toolchain=$2
    shift 2
    printf '%s; %s; recipe %s' "$source" "$toolchain" "$(printf '%s\n' "$@" | sha256sum | cut -c1-12)"
}

# True (0) when NAME in PREFIX was built with KEY: says "using cached NAME".
# Otherwise says "building NAME" and why, removes the files the old build
# installed, and is false (1).
dep_cached() {
    local prefix=$1 name=$2 key=$3 stamp=$1/.$2.key old
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ]; then
        echo "using cached $name (${key%%;*})" >&2
        return 0
    fi
    if [ -s "$stamp" ]; then
        old=$(cat "$stamp")
        echo "building $name (${key%%;*}): the cached one was built with another $(dep_key_change "$old" "$key")" >&2
    else
        echo "building $name (${key%%;*})" >&2
    fi
    if [ -f "$prefix/.$name.files" ]; then
        local f
        while IFS= read -r f; do
            case "$f" in "$prefix"/*) rm -f "$f" ;; esac
        done <"$prefix/.$name.files"
    fi
    rm -f "$stamp" "$prefix/.$name.files"
    return 1
}

# Which part of a key differs between OLD and NEW: "source", "toolchain"
# or "recipe" (the first that does).
dep_key_change() {
    local old=$1 new=$2 i
    local -a parts=(source toolchain recipe)
    for i in 0 1 2; do
        if [ "$(printf '%s' "$old" | awk -F'; ' -v n=$((i + 1)) '{print $n}')" != \
             "$(printf '%s' "$new" | awk -F'; ' -v n=$((i + 1)) '{print $n}')" ]; then
            printf '%s' "${parts[$i]}"
            return
        fi
    done
    printf 'key'
}

# Records that NAME in PREFIX was built with KEY and installed the FILES
# (absolute paths; a file named "-" means: read the list from stdin).
dep_installed() {
    local prefix=$1 name=$2 key=$3
    shift 3
    if [ "${1:-}" = - ]; then
        cat >"$prefix/.$name.files"
    else
        printf '%s\n' "$@" >"$prefix/.$name.files"
    fi
    printf '%s' "$key" >"$prefix/.$name.key"
}
