/* gl_loader: the browser's entry points. WebGL 2 offers OpenGL ES 3.0's
 * calls, linked in by emscripten; nothing is loaded at run time. */
#include "gl_loader.h"

#include <emscripten/html5.h>

/* WebGL 2 is OpenGL ES 3.0: 30 with a current context, 0 without. */
static int current_gl_version(void)
{
    return emscripten_webgl_get_current_context() != 0 ? 30 : 0;
}

/* GLSL ES 3.00 has no default precision for floats in fragment shaders. */
const char kBuiltinShaderPrologue[] = "#version 300 es\nprecision highp float;\n";

int gl3wInit(void)
{
    return current_gl_version() >= 30 ? 0 : -1;
}

int gl3wIsSupported(int major, int minor)
{
    if (major < 0 || minor < 0 || minor > 9)
        return 0;
    return current_gl_version() >= major * 10 + minor ? 1 : 0;
}
