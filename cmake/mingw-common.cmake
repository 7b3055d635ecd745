# What both mingw-w64 toolchain files share; QUILLMERE_MINGW_TRIPLE names the
# target. The posix-thread compilers, since std::thread and miniaudio's
# threads need them; everything linked statically (libgcc, libstdc++,
# winpthread and every library found), so that the programs start on a clean
# Windows with nothing beside them.
#
# QUILLMERE_DEPS_PREFIX (a cache variable or the environment variable of the
# same name) is where the cross-built dependencies are installed; it is
# searched like the compiler's own folder. The 64-bit programs run here under
# wine64 (CMAKE_CROSSCOMPILING_EMULATOR), so that tests can run through CTest;
# these machines cannot run 32-bit programs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${QUILLMERE_MINGW_TRIPLE})

set(CMAKE_C_COMPILER ${QUILLMERE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLMERE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLMERE_MINGW_TRIPLE}-windres)

if(NOT QUILLMERE_DEPS_PREFIX AND DEFINED ENV{QUILLMERE_DEPS_PREFIX})
    set(QUILLMERE_DEPS_PREFIX $ENV{QUILLMERE_DEPS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${QUILLMERE_MINGW_TRIPLE} ${QUILLMERE_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

if(QUILLMERE_MINGW_TRIPLE MATCHES "^x86_64")
    find_program(QUILLMERE_WINE64 wine64 PATHS /usr/lib/wine)
    if(QUILLMERE_WINE64)
        set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILLMERE_WINE64})
    endif()
endif()

# Headers that come with no CMake or pkg-config file (miniaudio's single
# header) are copied into the prefix's include folder.
if(QUILLMERE_DEPS_PREFIX)
    set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${QUILLMERE_DEPS_PREFIX}/include)
    set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${QUILLMERE_DEPS_PREFIX}/include)
endif()
