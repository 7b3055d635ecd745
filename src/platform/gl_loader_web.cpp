/* gl_loader: the browser's body. WebGL 2 offers OpenGL ES 3.0's calls,
 * linked in by emscripten; nothing is loaded at run time. */
#include "gl_loader.h"

#include <emscripten/html5.h>

/* WebGL 2 is OpenGL ES 3.0: 30 with a current context, 0 without. */
int gl_current_version(void)
{
    return emscripten_webgl_get_current_context() != 0 ? 30 : 0;
}

/* GLSL ES 3.00 has no default precision for floats in fragment shaders. */
const char kBuiltinShaderPrologue[] = "#version 300 es\nprecision highp float;\n";
