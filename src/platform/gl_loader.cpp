/* gl_loader: the entry-point loader over libepoxy. */
#include "gl_loader.h"

/* Version of the current context as major * 10 + minor; 0 without one. */
static int current_gl_version(void)
{
    /* epoxy answers 0 when GL_VERSION cannot be read, i.e. no context. */
    if (!epoxy_is_desktop_gl())
        return 0;
    return epoxy_gl_version();
}

const char kBuiltinShaderPrologue[] = "#version 420 core\n";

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
