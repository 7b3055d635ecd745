/* gl_loader: the player's two questions, answered from the version of the
 * current context that the platform's body reads (gl_loader_epoxy.cpp on
 * the desktop, gl_loader_web.cpp in the browser). */
#include "gl_loader.h"

int gl3wInit(void)
{
    return gl_current_version() >= 30 ? 0 : -1;
}

int gl3wIsSupported(int major, int minor)
{
    if (major < 0 || minor < 0 || minor > 9)
        return 0;
    return gl_current_version() >= major * 10 + minor ? 1 : 0;
}
