# The browser build: the player compiled by emscripten to WebAssembly and
# WebGL 2 (scripts/build_web.sh runs it). The same modules as the desktop
# build; the platform layers are the *_web.cpp bodies: window (emscripten's
# GLFW), gl_loader, host (the browser drives the frame loop), save_writer (no
# threads here: the device writes its saves itself). Files come from
# the packaged data (quillmere.data, made by scripts/build_web.sh), sound goes
# through miniaudio's Web Audio back end, and capture (--render) is refused
# (capture_web.cpp).
#
#   build-web/quillmere.js + .wasm        the release
#   build-web/quillmere-edit.js + .wasm   the editing build

# miniaudio is a header-only library from the host's Debian package: the
# host's include folder cannot be searched as a whole, so the header is copied.
find_path(MINIAUDIO_INCLUDE_DIR miniaudio.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(web_include ${CMAKE_BINARY_DIR}/host-include)
configure_file(${MINIAUDIO_INCLUDE_DIR}/miniaudio.h ${web_include}/miniaudio.h COPYONLY)

add_library(quillmere_miniaudio STATIC audio/miniaudio_impl.c)
target_include_directories(quillmere_miniaudio SYSTEM PUBLIC ${web_include})

add_library(quillmere_audio_file STATIC audio/audio_file.cpp)
target_include_directories(quillmere_audio_file PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/audio)
target_link_libraries(quillmere_audio_file PUBLIC quillmere_sync quillmere_miniaudio)
quillmere_strict_warnings(quillmere_audio_file)

# The player's normal messages go to stdout, the page's info level.
add_library(quillmere_note STATIC platform/note_web.cpp)
target_include_directories(quillmere_note PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/platform)
quillmere_strict_warnings(quillmere_note)

add_library(quillmere_audio STATIC audio/audio_adapter.cpp timeline.cpp platform/audio_quiet_web.cpp
            platform/audio_jobs_web.cpp)
target_include_directories(quillmere_audio PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
                           ${CMAKE_CURRENT_SOURCE_DIR}/audio ${CMAKE_CURRENT_SOURCE_DIR}/platform)
target_link_libraries(quillmere_audio PUBLIC quillmere_audio_file quillmere_miniaudio quillmere_note)
quillmere_strict_warnings(quillmere_audio)

add_library(quillmere_files STATIC edit/file_watch.cpp platform/file_stamp_posix.cpp)
target_include_directories(quillmere_files PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/edit
                           ${CMAKE_CURRENT_SOURCE_DIR}/platform)
quillmere_strict_warnings(quillmere_files)

add_library(quillmere_bridge STATIC demo_params.cpp bridge/sync_bridge.cpp bridge/save_writer_web.cpp)
target_include_directories(quillmere_bridge PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
                           ${CMAKE_CURRENT_SOURCE_DIR}/bridge)
target_link_libraries(quillmere_bridge PUBLIC quillmere_sync quillmere_audio quillmere_files)
quillmere_strict_warnings(quillmere_bridge)

# stb_easy_font (the editing build's shader errors over the picture) is a
# header of the host's Debian package, copied like miniaudio's.
find_path(STB_EASY_FONT_DIR stb_easy_font.h PATHS /usr/include/stb NO_CMAKE_FIND_ROOT_PATH REQUIRED)
configure_file(${STB_EASY_FONT_DIR}/stb_easy_font.h ${web_include}/stb_easy_font.h COPYONLY)

add_library(quillmere_app STATIC options.cpp platform/window_web.cpp platform/window_glfw.cpp host_web.cpp platform/gl_loader.cpp platform/gl_loader_web.cpp
            renderer.cpp edit/shader_log.cpp edit/error_overlay.cpp edit/shader_rebuild_web.cpp controls.cpp edit/workbench.cpp
            edit/soundtrack_stamp.cpp edit/sha256.cpp edit/source_stamps.cpp capture/capture_settings.cpp capture/capture_web.cpp)
target_include_directories(quillmere_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
                           ${CMAKE_CURRENT_SOURCE_DIR}/edit ${CMAKE_CURRENT_SOURCE_DIR}/capture
                           ${CMAKE_CURRENT_SOURCE_DIR}/platform)
target_include_directories(quillmere_app SYSTEM PRIVATE ${web_include})
target_link_libraries(quillmere_app PUBLIC quillmere_bridge)
quillmere_strict_warnings(quillmere_app)
# EM_ASM's inline JavaScript names its arguments $0, $1...
target_compile_options(quillmere_app PRIVATE -Wno-dollar-in-identifier-extension)

# WebGL 2 only; the file system is filled by the separately loaded data
# package; memory grows with the soundtrack's decoder.
set(web_link_options
    -sUSE_GLFW=3 -sMIN_WEBGL_VERSION=2 -sMAX_WEBGL_VERSION=2 -sFORCE_FILESYSTEM=1
    -sALLOW_MEMORY_GROWTH=1 -sEXPORTED_FUNCTIONS=_main,_quillmere_host_start
    -sEXPORTED_RUNTIME_METHODS=FS,UTF8ToString)
foreach(player quillmere quillmere-edit)
    add_executable(${player} main.cpp)
    target_link_libraries(${player} PRIVATE quillmere_app)
    target_link_options(${player} PRIVATE ${web_link_options})
    set_target_properties(${player} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
                                               SUFFIX ".js")
    quillmere_strict_warnings(${player})
endforeach()
target_sources(quillmere PRIVATE policy_release.cpp)
target_sources(quillmere-edit PRIVATE edit/policy_edit.cpp)
