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
#      libminiaudio-dev and libstb-dev. They are installed into a cache
#      outside the checkout, $QUILLMERE_DEPS_CACHE/<target>/deps (default
#      ~/.cache/quillmere-deps), and kept there: a second run, or a fresh
#      clone, skips them;
#   3. builds quillmere.exe, quillmere-edit.exe (the editing build),
#      quillmere-editor.exe (the sync editor) and tracktool.exe (and, for
#      x64, the tests) in build-windows/<target>/quillmere, linked
#      statically, so that the programs need nothing beside them on Windows;
#   4. packages dist/quillmere-windows-<target>.zip: a folder holding the
#      four programs, shaders/, sync/ (tracks and sync/text), vanterra.mp3
#      and README.txt (docs/windows-README.txt), after checking that each
#      program is a PE image of its target importing only system DLLs.
#
# Run the 64-bit build's tests with scripts/test_windows.sh. JOBS sets the
# build's parallelism (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

case "${1:-all}" in
    x64) TARGETS=(x64) ;;
    x86) TARGETS=(x86) ;;
    all) TARGETS=(x64 x86) ;;
    *) echo "usage: scripts/build_windows.sh [x64|x86|all]" >&2; exit 2 ;;
esac

JOBS=${JOBS:-$(nproc)}
TOP=$ROOT/build-windows
# Cross-built dependencies outlive the checkout: every clone shares them.
DEPS_CACHE=${QUILLMERE_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillmere-deps}
SOURCES=$DEPS_CACHE/sources

bash scripts/setup.sh --windows

# The suite this machine runs (GLFW 3.4 comes from the Debian 13 suite).
CODENAME=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-bookworm}")

# Fetches Debian source package PKG from SUITE into $SOURCES once and prints
# the folder of its unpacked upstream source. When the mirror lacks the
# Debian packaging part, the upstream tarball alone is unpacked: none of
# Debian's changes matter to a cross build.
fetch_source() {
    local pkg=$1 suite=$2 dir
    mkdir -p "$SOURCES"
    if [ ! -f "$SOURCES/$pkg.stamp" ]; then
        (cd "$SOURCES" && apt-get source -qq --download-only "$pkg/$suite" 2>&1 \
            | grep -v 'unsandboxed' >&2 || true)
        local orig
        orig=$(ls "$SOURCES/${pkg}_"*.orig.tar.* 2>/dev/null | head -n 1)
        if [ -z "$orig" ]; then
            echo "build_windows: could not fetch the source of $pkg ($suite)" >&2
            exit 1
        fi
        mkdir -p "$SOURCES/$pkg"
        tar -xf "$orig" -C "$SOURCES/$pkg" --strip-components=1
        touch "$SOURCES/$pkg.stamp"
    fi
    printf '%s' "$SOURCES/$pkg"
}

# A CMake project cross-built and installed into the target's prefix.
cmake_dep() {
    local name=$1 src=$2
    shift 2
    [ -f "$PREFIX/.$name.stamp" ] && return 0
    echo "== $TARGET: $name =="
    cmake -S "$src" -B "$DEPS_BUILD/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$PREFIX" \
          -DQUILLMERE_DEPS_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
    cmake --build "$DEPS_BUILD/$name" -j"$JOBS" >/dev/null
    cmake --install "$DEPS_BUILD/$name" >/dev/null
    touch "$PREFIX/.$name.stamp"
}

# libepoxy builds with Meson; its cross file names the same compilers.
epoxy_dep() {
    [ -f "$PREFIX/.epoxy.stamp" ] && return 0
    echo "== $TARGET: libepoxy =="
    local src cross=$DEPS_BUILD/meson-cross.txt
    src=$(fetch_source libepoxy "$CODENAME")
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
    touch "$PREFIX/.epoxy.stamp"
}

# Dear ImGui (the sync editor's window) has no build of its own: its core
# and its GLFW and OpenGL 3 back ends are compiled into a static libimgui,
# its headers installed as Debian's libimgui-dev lays them out (include/imgui,
# back ends under backends/), with an imgui.pc so that CMake finds it the
# same way. Its stb parts are the imstb_*.h headers of the source itself.
imgui_dep() {
    [ -f "$PREFIX/.imgui.stamp" ] && return 0
    echo "== $TARGET: Dear ImGui =="
    local src out=$DEPS_BUILD/imgui
    src=$(fetch_source imgui "$CODENAME")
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
    touch "$PREFIX/.imgui.stamp"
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

    cmake_dep glfw "$(fetch_source glfw3 trixie)" \
        -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF
    epoxy_dep
    imgui_dep
    cp -u /usr/include/miniaudio.h "$PREFIX/include/"
    mkdir -p "$PREFIX/include/stb"
    cp -u /usr/include/stb/stb_image_write.h /usr/include/stb/stb_easy_font.h "$PREFIX/include/stb/"
    if [ "$TESTS" = ON ]; then
        cmake_dep googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
        cmake_dep benchmark "$(fetch_source benchmark "$CODENAME")" \
            -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
            -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_INSTALL=ON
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
    cp -r "$ROOT/shaders" "$stage/$name/"
    cp "$ROOT"/sync/*.track "$stage/$name/sync/"
    cp -r "$ROOT/sync/text" "$stage/$name/sync/"
    cp "$ROOT/vanterra.mp3" "$stage/$name/"
    # Windows text: CRLF line ends, so Notepad shows the lines.
    sed 's/$/\r/' "$ROOT/docs/windows-README.txt" > "$stage/$name/README.txt"
    rm -f "$ROOT/dist/$name.zip"
    (cd "$stage" && zip -qr -X "$ROOT/dist/$name.zip" "$name")
    echo "dist/$name.zip: $(stat -c %s "$ROOT/dist/$name.zip") bytes"
}

for t in "${TARGETS[@]}"; do
    build_target "$t"
done
