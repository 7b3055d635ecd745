/* gl_loader: makes the OpenGL core-profile entry points callable.
 *
 * The player's two questions to its loader: gl3wInit (0 once the entry
 * points of the current context can be called, nonzero otherwise) and
 * gl3wIsSupported (nonzero exactly when the current context's version is at
 * least the one asked for). libepoxy does the loading, lazily and per
 * context, on every platform GLFW serves; this layer only answers the two
 * questions. Including this header gives the GL declarations (epoxy's).
 * In the browser (gl_loader_web.cpp) the entry points are WebGL 2's, always
 * callable once a context exists; versions are OpenGL ES versions there.
 * gl_loader.cpp answers both questions from gl_current_version, which each
 * platform's body (gl_loader_epoxy.cpp, gl_loader_web.cpp) defines.
 *
 * Ownership: nothing is allocated here; the context belongs to the caller.
 * Threads: call from the thread that holds the context current.
 * Failures: reported by return value only; nothing is printed.
 */
#ifndef QUILLMERE_GL_LOADER_H
#define QUILLMERE_GL_LOADER_H

/* The browser build draws with WebGL 2, whose calls are OpenGL ES 3.0's;
 * everywhere else libepoxy declares the desktop entry points. */
#ifdef __EMSCRIPTEN__
#include <GLES3/gl3.h>
#else
#include <epoxy/gl.h>
#endif

/* 0 when a desktop OpenGL context of version 3.0 or later is current and its
 * entry points can be called; -1 otherwise (no context, or too old). */
int gl3wInit(void);

/* Nonzero when the current context's version is major.minor or later;
 * 0 when it is older or no context is current. */
int gl3wIsSupported(int major, int minor);

/* The current context's version as major * 10 + minor; 0 without one.
 * Defined by the platform's body. */
int gl_current_version(void);

/* The lines that open the program's own built-in shaders: the GLSL version
 * this platform's contexts compile, with a default precision where that
 * language needs one. */
extern const char kBuiltinShaderPrologue[];

#endif
