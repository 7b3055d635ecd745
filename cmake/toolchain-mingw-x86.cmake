# Cross-compiling for 32-bit Windows (i686) with Debian's mingw-w64.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86.cmake ...
# scripts/build_windows.sh uses it for the dependencies and for Quillmere.
set(QUILLMERE_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
