/* shader_rebuild: shader rebuilds that never hold the frames or Escape.
 *
 * The driver builds a program in the calling thread, and its time grows with
 * the shader's size (seconds for a big one on llvmpipe; Mesa's
 * GL_KHR_parallel_shader_compile still compiles inside glCompileShader).
 * So in the editing build (`threaded` set) a rebuild runs on a worker thread
 * in a hidden context that shares objects with the window's: the frame loop
 * keeps polling events and drawing with the old programs, and once the
 * build is done (glFinish on the worker) its programs are installed on the
 * frame thread, or, on failure, its errors shown ("Shader reload failed").
 * A request that comes while a build runs is built once that one is done.
 * With `threaded` 0 (the release: one thread), in the browser (no threads),
 * or when no shared context can be made (a driver that refuses one), each
 * request is built at once on the frame thread, as load_all_shaders.
 *
 * Usage: shader_rebuild_frame once per frame with the frame's rebuild
 * request; shader_rebuild_release at teardown, before the GL objects go.
 *
 * Ownership: a ShaderRebuild is a plain record owned by its caller; it owns
 * the shared context, the thread and the build's record. A zero-filled
 * record is valid (builds on the frame thread) and release is harmless on
 * it. Threads: the frame thread; the worker only runs
 * renderer_build_programs on a record of its own.
 *
 * Failures: the renderer's messages, from whichever thread builds. A build
 * still inside the driver at release (Escape during a long build) is not
 * waited for: release ends the process at once with exit code 0 (stderr
 * flushed), leaving the thread, the GL objects and the window to the system.
 */
#ifndef QUILLMERE_SHADER_REBUILD_H
#define QUILLMERE_SHADER_REBUILD_H

#include "renderer.h"
#include "window.h"

struct ShaderBuildJob;

/* The rebuilds of one renderer. */
struct ShaderRebuild {
    int threaded;               /* 1: builds on a worker thread when it can */
    int no_context;             /* 1: no shared context could be made; builds at once */
    GLFWwindow* context;        /* the worker's shared context; null until the first build */
    struct ShaderBuildJob* job; /* the build on the worker, null when none */
    int pending;                /* a request came while the build ran */
};

/* Finishes a build that is done (installs its programs, or reports "Shader
 * reload failed"), then starts the next one when `requested` or pending. */
void shader_rebuild_frame(ShaderRebuild* b, Window* w, Renderer* r, int requested);

/* 1 while a build runs on the worker. */
int shader_rebuild_running(const ShaderRebuild* b);

/* Releases the shared context; with a build still running, ends the process
 * (exit code 0) instead of waiting on the driver. */
void shader_rebuild_release(ShaderRebuild* b);

#endif
