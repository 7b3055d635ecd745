/* gl_loader: the desktop's body, over libepoxy. */
#include "gl_loader.h"

int gl_current_version(void)
{
    /* epoxy answers 0 when GL_VERSION cannot be read, i.e. no context. */
    if (!epoxy_is_desktop_gl())
        return 0;
    return epoxy_gl_version();
}

const char kBuiltinShaderPrologue[] = "#version 420 core\n";
