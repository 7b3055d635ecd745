#!/usr/bin/env bash
# Builds Quillmere for Windows with mingw-w64 and packages it.
#
#   scripts/build_windows.sh [x64|x86|all]        (default: all)
#
# For each target it
#   1. sets the machine up (scripts/setup.sh --windows: cross compilers, wine,
#      the tools below, and deb-src entries for Debian's source packages);
#   2. cross-builds the dependencies from Debian's sources, fetched with
#      apt-get source: GLFW 3.4, libepoxy, Dear ImGui, and for the 64-bit tests
#      GoogleTest (libgtest-dev's /usr/src/googletest) and Google Benchmark;
#      miniaudio, stb_image_write and stb_easy_font are the single headers of
#      libminiaudio-dev and libstb-dev. It says what it fetches; a suite
#      that does not serve a package is one quiet line before the next is
#      tried. The sources ($QUILLMERE_DEPS_CACHE/sources, by version) and
#      the builds ($QUILLMERE_DEPS_CACHE/<target>/deps; default
#      ~/.cache/quillmere-deps) are kept outside the checkout. Each build is
#      keyed by its source package's version, the toolchain (the cross
#      compilers' and MinGW-w64's Debian versions, the CMake toolchain
#      files) and its recipe (scripts/lib/cross_deps.sh): a second run, or
#      a fresh clone, says "using cached ..." and builds none of them; a
#      change of any of these builds that one again ("building ...");
#   3. builds quillmere.exe, quillmere-edit.exe (the editing build),
#      quillmere-editor.exe (the sync editor) and tracktool.exe (and, for
#      x64, the tests) in build-windows/<target>/quillmere, linked
#      statically, so that the programs need nothing beside them on Windows;
#   4. packages dist/quillmere-windows-<target>.zip: a folder holding the
#      four programs, shaders/, sync/ (tracks and sync/text), vanterra.mp3
#      and README.txt (docs/windows-README.txt), after checking that each
#      program is a PE image of its target importing only system DLLs. The
#      demo's files are the committed ones (HEAD), not the working tree's:
#      it names the commit, and each file left out or packed as committed
#      because the working tree has it otherwise (scripts/lib/demo_files.sh).
#
# Run the 64-bit build's tests with scripts/test_windows.sh. JOBS sets the
# build's parallelism (default: the number of processors).
set -euo pipefail
source "$(dirname "$0")/lib/args.sh"
args_usage "usage: scripts/build_windows.sh [x64|x86|all]"
args_at_most 1 "$@"
cd "$(dirname "$0")/.."
ROOT=$(pwd)

case "${1:-all}" in
    x64) TARGETS=(x64) ;;
    x86) TARGETS=(x86) ;;
    all) TARGETS=(x64 x86) ;;
    *) args_fail "unknown argument $1" ;;
esac

JOBS=${JOBS:-$(nproc)}
TOP=$ROOT/build-windows
# Cross-built dependencies outlive the checkout: every clone shares them.
DEPS_CACHE=${QUILLMERE_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillmere-deps}
SOURCES=$DEPS_CACHE/sources

bash scripts/setup.sh --windows
source scripts/lib/cross_deps.sh
source scripts/lib/demo_files.sh

# The suite this machine runs (GLFW 3.4 comes from the Debian 13 suite).
CODENAME=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-bookworm}")

# A CMake project NAME from the source folder SRC, cross-built and installed
# into the target's prefix, unless the cache holds it built with KEY.
cmake_dep() {
    local name=$1 key=$2 src=$3
    shift 3
    dep_cached "$PREFIX" "$name" "$key" && return 0
    rm -rf "${DEPS_BUILD:?}/$name"
    cmake -S "$src" -B "$DEPS_BUILD/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$PREFIX" \
          -DQUILLMERE_DEPS_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
    cmake --build "$DEPS_BUILD/$name" -j"$JOBS" >/dev/null
    cmake --install "$DEPS_BUILD/$name" >/dev/null
    dep_installed "$PREFIX" "$name" "$key" - <"$DEPS_BUILD/$name/install_manifest.txt"
}

# libepoxy builds with Meson; its cross file names the same compilers.
epoxy_dep() {
    local key=$1 src=$2 cross=$DEPS_BUILD/meson-cross.txt
    dep_cached "$PREFIX" libepoxy "$key" && return 0
    mkdir -p "$DEPS_BUILD"
    cat > "$cross" <<CROSS
[binaries]
c = '$TRIPLE-gcc-posix'
ar = '$TRIPLE-ar'
strip = '$TRIPLE-strip'
windres = '$TRIPLE-windres'
pkgconfig = 'false'

[host_machine]
system = 'windows'
cpu_family = '$CPU'
cpu = '$CPU'
endian = 'little'
CROSS
    rm -rf "$DEPS_BUILD/epoxy"
    meson setup "$DEPS_BUILD/epoxy" "$src" --cross-file "$cross" --prefix "$PREFIX" \
          --libdir lib --buildtype release -Ddefault_library=static \
          -Dtests=false -Ddocs=false -Degl=no -Dglx=no -Dx11=false >/dev/null
    ninja -C "$DEPS_BUILD/epoxy" -j"$JOBS" >/dev/null
    ninja -C "$DEPS_BUILD/epoxy" install >/dev/null
    grep -v '^#' "$DEPS_BUILD/epoxy/meson-logs/install-log.txt" | dep_installed "$PREFIX" libepoxy "$key" -
}

# Dear ImGui (the sync editor's window) has no build of its own: its core
# and its GLFW and OpenGL 3 back ends are compiled into a static libimgui,
# its headers installed as Debian's libimgui-dev lays them out (include/imgui,
# back ends under backends/), with an imgui.pc so that CMake finds it the
# same way. Its stb parts are the imstb_*.h headers of the source itself.
imgui_dep() {
    local key=$1 src=$2 out=$DEPS_BUILD/imgui
    dep_cached "$PREFIX" imgui "$key" && return 0
    rm -rf "$out"
    mkdir -p "$out" "$PREFIX/include/imgui/backends" "$PREFIX/lib/pkgconfig"
    local f objs=()
    for f in imgui imgui_draw imgui_tables imgui_widgets imgui_demo \
             backends/imgui_impl_glfw backends/imgui_impl_opengl3; do
        "$TRIPLE-g++-posix" -O2 -w -std=c++11 -I"$src" -I"$PREFIX/include" \
            -c "$src/$f.cpp" -o "$out/${f##*/}.o" &
        objs+=("$out/${f##*/}.o")
        # At most JOBS compilers at once.
        while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n; done
    done
    wait
    for f in "${objs[@]}"; do [ -f "$f" ] || { echo "build_windows: Dear ImGui did not build" >&2; exit 1; }; done
    rm -f "$PREFIX/lib/libimgui.a"
    "$TRIPLE-ar" rcs "$PREFIX/lib/libimgui.a" "${objs[@]}"
    cp "$src"/imgui.h "$src"/imconfig.h "$src"/imgui_internal.h "$src"/imstb_*.h "$PREFIX/include/imgui/"
    cp "$src"/backends/imgui_impl_glfw.h "$src"/backends/imgui_impl_opengl3.h \
       "$src"/backends/imgui_impl_opengl3_loader.h "$PREFIX/include/imgui/backends/"
    cat > "$PREFIX/lib/pkgconfig/imgui.pc" <<PC
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include/imgui

Name: imgui
Description: Dear ImGui with its GLFW and OpenGL 3 back ends (static)
Version: $(sed -n 's/^#define IMGUI_VERSION *"\(.*\)"/\1/p' "$src/imgui.h")
Libs: -L\${libdir} -limgui
Libs.private: -limm32
Cflags: -I\${includedir}
PC
    (cd "$src" && ls imgui.h imconfig.h imgui_internal.h imstb_*.h) | sed "s|^|$PREFIX/include/imgui/|" |
        cat - <(printf '%s\n' "$PREFIX/lib/libimgui.a" "$PREFIX/lib/pkgconfig/imgui.pc" \
                "$PREFIX"/include/imgui/backends/imgui_impl_{glfw,opengl3,opengl3_loader}.h) |
        dep_installed "$PREFIX" imgui "$key" -
}

build_target() {
    TARGET=$1
    case "$TARGET" in
        x64) TRIPLE=x86_64-w64-mingw32 CPU=x86_64 TESTS=ON ;;
        x86) TRIPLE=i686-w64-mingw32 CPU=x86 TESTS=OFF ;;
    esac
    TOOLCHAIN=$ROOT/cmake/toolchain-mingw-$TARGET.cmake
    PREFIX=$DEPS_CACHE/$TARGET/deps
    DEPS_BUILD=$DEPS_CACHE/$TARGET/deps-build
    local build=$TOP/$TARGET/quillmere
    mkdir -p "$PREFIX/include"
    echo "== $TARGET: dependencies in $PREFIX =="

    # Each one's key: its source, the toolchain, and how it is built.
    local tc glfw_key
    tc=$(toolchain_id "$TRIPLE" "$TOOLCHAIN" "$ROOT/cmake/mingw-common.cmake")
    local glfw_opts=(-DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF)
    glfw_key=$(dep_key "${SRC_ID[glfw3]}" "$tc" "$(declare -f cmake_dep)" "${glfw_opts[@]}")
    cmake_dep glfw "$glfw_key" "${SRC_DIR[glfw3]}" "${glfw_opts[@]}"
    epoxy_dep "$(dep_key "${SRC_ID[libepoxy]}" "$tc" "$(declare -f epoxy_dep)")" "${SRC_DIR[libepoxy]}"
    # Its GLFW back end is compiled against GLFW's headers.
    imgui_dep "$(dep_key "${SRC_ID[imgui]}" "$tc" "$(declare -f imgui_dep)" "$glfw_key")" "${SRC_DIR[imgui]}"
    cp -u /usr/include/miniaudio.h "$PREFIX/include/"
    mkdir -p "$PREFIX/include/stb"
    cp -u /usr/include/stb/stb_image_write.h /usr/include/stb/stb_easy_font.h "$PREFIX/include/stb/"
    if [ "$TESTS" = ON ]; then
        local gtest_opts=(-DBUILD_GMOCK=ON -DINSTALL_GTEST=ON)
        local bench_opts=(-DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF
                          -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_INSTALL=ON)
        cmake_dep googletest "$(dep_key "$GTEST_ID" "$tc" "$(declare -f cmake_dep)" "${gtest_opts[@]}")" \
            /usr/src/googletest "${gtest_opts[@]}"
        cmake_dep benchmark "$(dep_key "${SRC_ID[benchmark]}" "$tc" "$(declare -f cmake_dep)" "${bench_opts[@]}")" \
            "${SRC_DIR[benchmark]}" "${bench_opts[@]}"
    fi

    echo "== $TARGET: quillmere =="
    # Tests are found when CTest runs (under wine), not while building.
    PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig PKG_CONFIG_PATH="" \
    cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DQUILLMERE_DEPS_PREFIX="$PREFIX" \
          -DPKG_CONFIG_ARGN=--static -DQUILLMERE_TESTS=$TESTS \
          -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST >/dev/null
    if [ "$TESTS" = ON ]; then
        cmake --build "$build" -j"$JOBS"
    else
        cmake --build "$build" -j"$JOBS" --target quillmere quillmere-edit quillmere-editor tracktool
    fi
    package "$build"
}

# Fails unless the program $1 is a PE image of this target's kind that
# imports only DLLs every Windows has: nothing may need to be shipped beside it.
check_imports() {
    local exe=$1 kind dll
    case "$TARGET" in x64) kind=pei-x86-64 ;; x86) kind=pei-i386 ;; esac
    if ! "$TRIPLE-objdump" -f "$exe" | grep -q "file format $kind"; then
        echo "build_windows: ${exe##*/} is not a $kind image" >&2
        exit 1
    fi
    for dll in $("$TRIPLE-objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
        case "${dll,,}" in
            kernel32.dll | user32.dll | gdi32.dll | shell32.dll | advapi32.dll | ole32.dll | \
            ws2_32.dll | winmm.dll | opengl32.dll | imm32.dll | msvcrt.dll | api-ms-win-*.dll) ;;
            *) echo "build_windows: ${exe##*/} needs $dll, which Windows does not have" >&2; exit 1 ;;
        esac
    done
}

# dist/quillmere-windows-$TARGET.zip from the build folder $1.
package() {
    local build=$1 name=quillmere-windows-$TARGET
    local stage=$TOP/$TARGET/package
    rm -rf "$stage"
    mkdir -p "$stage/$name/sync" "$ROOT/dist"
    local exe
    for exe in quillmere.exe quillmere-edit.exe quillmere-editor.exe tools/tracktool.exe; do
        "$TRIPLE-strip" -o "$stage/$name/${exe##*/}" "$build/$exe"
        check_imports "$stage/$name/${exe##*/}"
    done
    demo_files "$ROOT" "$stage/$name" build_windows
    # Windows text: CRLF line ends, so Notepad shows the lines.
    sed 's/$/\r/' "$ROOT/docs/windows-README.txt" > "$stage/$name/README.txt"
    rm -f "$ROOT/dist/$name.zip"
    (cd "$stage" && zip -qr -X "$ROOT/dist/$name.zip" "$name")
    echo "dist/$name.zip: $(stat -c %s "$ROOT/dist/$name.zip") bytes"
}

# The sources, fetched once for both targets: SRC_DIR[pkg] is the unpacked
# source, SRC_ID[pkg] its "PKG_VERSION". GLFW 3.4 is only in the Debian 13
# suite; the others come from this machine's suite when it serves them.
echo "== sources in $SOURCES =="
declare -A SRC_DIR SRC_ID
for spec in glfw3:trixie libepoxy:"$CODENAME trixie" imgui:"$CODENAME trixie" benchmark:"$CODENAME trixie"; do
    pkg=${spec%%:*}
    # shellcheck disable=SC2086
    SRC_DIR[$pkg]=$(fetch_source "$pkg" ${spec#*:}) || exit 1
    SRC_ID[$pkg]=$(basename "${SRC_DIR[$pkg]}")
done
# GoogleTest is built from the source that libgtest-dev installs.
GTEST_ID=$(dpkg-query -W -f='${source:Package}_${source:Version}' libgtest-dev)

for t in "${TARGETS[@]}"; do
    build_target "$t"
done
