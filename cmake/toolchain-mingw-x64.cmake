# Cross-compiling for 64-bit Windows (x86_64) with Debian's mingw-w64.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x64.cmake ...
# scripts/build_windows.sh uses it for the dependencies and for Quillmere.
set(QUILLMERE_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
