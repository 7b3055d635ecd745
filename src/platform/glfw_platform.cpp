/* glfw_platform: X11 first where no Wayland compositor is named. */
#include "glfw_platform.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <stdlib.h>

/* 1 when the environment variable is set and not empty. */
static int named(const char* variable)
{
    const char* value = getenv(variable);
    return value && value[0];
}

void choose_glfw_platform(void)
{
    if (!named("WAYLAND_DISPLAY") && named("DISPLAY") && glfwPlatformSupported(GLFW_PLATFORM_X11))
        glfwInitHint(GLFW_PLATFORM, GLFW_PLATFORM_X11);
}

int glfw_no_display(void)
{
    if (glfwPlatformSupported(GLFW_PLATFORM_WIN32) || glfwPlatformSupported(GLFW_PLATFORM_COCOA))
        return 0;
    return !named("DISPLAY") && !named("WAYLAND_DISPLAY");
}
