/* window: the page's canvas, its WebGL 2 context and its events, through
 * emscripten's GLFW.
 *
 * The canvas is the window. Its drawing size is the one the page asks for
 * (Module.canvasSize, set from the page's address), else the size asked for
 * here; the page scales the canvas to fit itself, keeping the aspect ratio,
 * and full screen is the page's business, so `full_screen` changes nothing.
 * The scene target is RGBA16F, which WebGL 2 can render into only with
 * EXT_color_buffer_float: without it the window does not open and says so.
 * The browser presents what was drawn when the frame function returns, so
 * window_present has nothing to do, and events arrive between frames, so
 * poll_events has nothing to wait for.
 */
#include "window.h"

#include "gl_loader.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <emscripten.h>
#include <emscripten/html5.h>

#include <stdio.h>
#include <string.h>

void glfw_error_callback(int error, const char* description)
{
    fprintf(stderr, "GLFW error %d: %s\n", error, description ? description : "(null)");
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

/* Keeps the framebuffer size. */
static void framebuffer_size_callback(GLFWwindow* window, int width, int height)
{
    Window* w = (Window*)glfwGetWindowUserPointer(window);
    if (w) {
        w->fb_width = width;
        w->fb_height = height;
    }
}

/* Destroys what open_window made so far and ends GLFW; answers 0. */
static int give_up(Window* w, const char* message)
{
    fputs(message, stderr);
    close_window(w);
    return 0;
}

/* The drawing size the page asks for, into *width and *height when it asks. */
static void page_canvas_size(int* width, int* height)
{
    const int asked_w = EM_ASM_INT({ return (Module.canvasSize && Module.canvasSize[$0]) | 0; }, 0);
    const int asked_h = EM_ASM_INT({ return (Module.canvasSize && Module.canvasSize[$0]) | 0; }, 1);
    if (asked_w > 0 && asked_h > 0) {
        *width = asked_w;
        *height = asked_h;
    }
}

static int open_context_window(Window* w, const char* title, int width, int height,
                               KeyHandler on_key, void* key_user)
{
    memset(w, 0, sizeof(*w));
    w->on_key = on_key;
    w->key_user = key_user;

    glfwSetErrorCallback(glfw_error_callback);
    if (!glfwInit()) {
        fputs("glfwInit failed.\n", stderr);
        return 0;
    }
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_ES_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    page_canvas_size(&width, &height);
    w->glfw = glfwCreateWindow(width, height, title, NULL, NULL);
    if (!w->glfw)
        return give_up(w, "glfwCreateWindow failed.\n");
    glfwMakeContextCurrent(w->glfw);

    if (gl3wInit() != 0)
        return give_up(w, "WebGL 2 is not available in this browser.\n");
    const EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = emscripten_webgl_get_current_context();
    if (!emscripten_webgl_enable_extension(context, "EXT_color_buffer_float"))
        return give_up(w,
                       "This browser's WebGL 2 cannot draw into floating-point targets "
                       "(EXT_color_buffer_float is missing), so the demo cannot run here.\n");
    fprintf(stderr, "OpenGL: %s\nGLSL:   %s\n", (const char*)glGetString(GL_VERSION),
            (const char*)glGetString(GL_SHADING_LANGUAGE_VERSION));

    glfwSetWindowUserPointer(w->glfw, w);
    glfwSetKeyCallback(w->glfw, key_callback);
    glfwGetFramebufferSize(w->glfw, &w->fb_width, &w->fb_height);
    glfwSetFramebufferSizeCallback(w->glfw, framebuffer_size_callback);
    return 1;
}

int open_window(Window* w, const char* title, int width, int height, int full_screen,
                KeyHandler on_key, void* key_user)
{
    (void)full_screen; /* the page's own F key and double-click */
    return open_context_window(w, title, width, height, on_key, key_user);
}

int open_hidden_window(Window* w, const char* title)
{
    return open_context_window(w, title, 64, 64, NULL, NULL);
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

void poll_events(Window* w)
{
    (void)w;
    glfwPollEvents();
}

double wall_clock(void)
{
    return glfwGetTime();
}

void window_set_title(Window* w, const char* title)
{
    glfwSetWindowTitle(w->glfw, title);
}

void window_present(Window* w)
{
    (void)w;
}
