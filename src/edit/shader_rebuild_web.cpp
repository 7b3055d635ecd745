/* shader_rebuild: the browser's body. A page has no threads to build on:
 * every request is built at once, on the frame's call. */
#include "shader_rebuild.h"

#include <stdio.h>
#include <string.h>

void shader_rebuild_frame(ShaderRebuild* b, Window* w, Renderer* r, int requested)
{
    (void)b;
    (void)w;
    if (requested && !load_all_shaders(r))
        fputs("Shader reload failed\n", stderr);
}

int shader_rebuild_running(const ShaderRebuild* b)
{
    (void)b;
    return 0;
}

void shader_rebuild_release(ShaderRebuild* b)
{
    memset(b, 0, sizeof(*b));
}
