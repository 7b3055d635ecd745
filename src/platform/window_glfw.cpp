/* window_glfw: the GLFW steps both window bodies take (window.cpp on the
 * desktop, window_web.cpp in the browser). */
#include "window.h"

#include "gl_loader.h" /* before GLFW: the GL declarations are the loader's */

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "note.h"
#include "sync.h"

#include <stdio.h>
#include <string.h>

void glfw_error_callback(int error, const char* description)
{
    char shown[SYNC_PRINTABLE_SIZE(256)];
    fprintf(stderr, "GLFW error %d: %s\n", error,
            description ? sync_printable(description, shown, sizeof(shown)) : "(null)");
}

void window_report_versions(void)
{
    /* The driver's own words: only their printable form reaches the terminal. */
    char version[SYNC_PRINTABLE_SIZE(128)];
    char glsl[SYNC_PRINTABLE_SIZE(128)];
    note("OpenGL: %s\nGLSL:   %s\n",
         sync_printable((const char*)glGetString(GL_VERSION), version, sizeof(version)),
         sync_printable((const char*)glGetString(GL_SHADING_LANGUAGE_VERSION), glsl, sizeof(glsl)));
}

/* Passes key events on to the window's handler. */
static void key_callback(GLFWwindow* window, int key, int scancode, int action, int mods)
{
    (void)scancode;
    (void)mods;
    Window* w = (Window*)glfwGetWindowUserPointer(window);
    if (w && w->on_key)
        w->on_key(w->key_user, key, action);
}

/* Keeps the framebuffer size; a minimised window reports 0 x 0. */
static void framebuffer_size_callback(GLFWwindow* window, int width, int height)
{
    Window* w = (Window*)glfwGetWindowUserPointer(window);
    if (w) {
        w->fb_width = width;
        w->fb_height = height;
    }
}

int window_give_up(Window* w, const char* message)
{
    fputs(message, stderr);
    close_window(w);
    return 0;
}

void window_attach(Window* w)
{
    glfwSetWindowUserPointer(w->glfw, w);
    glfwSetKeyCallback(w->glfw, key_callback);
    /* The size changes only through events; until one comes, ask once. */
    glfwGetFramebufferSize(w->glfw, &w->fb_width, &w->fb_height);
    glfwSetFramebufferSizeCallback(w->glfw, framebuffer_size_callback);
}

void close_window(Window* w)
{
    if (w->glfw)
        glfwDestroyWindow(w->glfw);
    glfwTerminate();
    memset(w, 0, sizeof(*w));
}

int window_is_open(const Window* w)
{
    return w->glfw && !glfwWindowShouldClose(w->glfw);
}

double wall_clock(void)
{
    return glfwGetTime();
}

void window_set_title(Window* w, const char* title)
{
    glfwSetWindowTitle(w->glfw, title);
}
