/* window: GLFW's window and OpenGL 4.2 context on the desktop (the steps
 * the browser's body shares are in window_glfw.cpp). */
#include "window.h"

#include "cursor.h"
#include "glfw_platform.h"
#include "gl_loader.h" /* before GLFW: the GL declarations are the loader's */

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <stdio.h>
#include <string.h>

/* open_window and open_hidden_window: `visible` 0 makes a hidden window. */
static int open_context_window(Window* w, const char* title, int width, int height, int full_screen,
                               int visible, KeyHandler on_key, void* key_user)
{
    memset(w, 0, sizeof(*w));
    w->on_key = on_key;
    w->key_user = key_user;

    glfwSetErrorCallback(glfw_error_callback);
    choose_glfw_platform();
    if (!glfwInit()) {
        fputs("glfwInit failed.\n", stderr);
        return 0;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, visible ? GLFW_TRUE : GLFW_FALSE);
    w->glfw =
        glfwCreateWindow(width, height, title, full_screen ? glfwGetPrimaryMonitor() : NULL, NULL);
    if (!w->glfw)
        return window_give_up(w, "glfwCreateWindow failed.\n");
    glfwMakeContextCurrent(w->glfw);
    glfwSwapInterval(1);

    if (gl3wInit() != 0)
        return window_give_up(w, "gl3wInit failed.\n");
    if (!gl3wIsSupported(4, 2))
        return window_give_up(w, "OpenGL 4.2 core is not supported.\n");
    window_report_versions();

    window_attach(w);
    if (full_screen)
        hide_cursor(w->glfw); /* an ordinary window keeps the pointer for the desktop */
    return 1;
}

int open_window(Window* w, const char* title, int width, int height, int full_screen,
                KeyHandler on_key, void* key_user)
{
    return open_context_window(w, title, width, height, full_screen, 1, on_key, key_user);
}

int open_hidden_window(Window* w, const char* title)
{
    /* The context only: whoever uses it draws into targets of their own. */
    return open_context_window(w, title, 64, 64, 0, 0, NULL, NULL);
}

GLFWwindow* window_open_shared_context(Window* w)
{
    if (!w->glfw)
        return NULL;
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* shared = glfwCreateWindow(1, 1, "shader builds", NULL, w->glfw);
    glfwDefaultWindowHints();
    return shared;
}

void window_use_context(GLFWwindow* context)
{
    glfwMakeContextCurrent(context);
}

void window_close_shared_context(GLFWwindow* context)
{
    if (context)
        glfwDestroyWindow(context);
}

/* The least time between two polls while the framebuffer has no size. */
static const double kSizelessFramePeriod = 1.0 / 60.0;

void poll_events(Window* w)
{
    if (w->fb_width > 0 && w->fb_height > 0) {
        glfwPollEvents();
        return;
    }
    const double wait = w->sizeless_poll + kSizelessFramePeriod - glfwGetTime();
    if (wait > 0.0)
        glfwWaitEventsTimeout(wait);
    else
        glfwPollEvents();
    w->sizeless_poll = glfwGetTime();
}

void window_present(Window* w)
{
    glfwSwapBuffers(w->glfw);
}
