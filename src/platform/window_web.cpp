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
        return window_give_up(w, "glfwCreateWindow failed.\n");
    glfwMakeContextCurrent(w->glfw);

    if (gl3wInit() != 0)
        return window_give_up(w, "WebGL 2 is not available in this browser.\n");
    const EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = emscripten_webgl_get_current_context();
    if (!emscripten_webgl_enable_extension(context, "EXT_color_buffer_float"))
        return window_give_up(
            w,
            "This browser's WebGL 2 cannot draw into floating-point targets "
            "(EXT_color_buffer_float is missing), so the demo cannot run here.\n");
    window_report_versions();

    window_attach(w);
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

void poll_events(Window* w)
{
    (void)w;
    glfwPollEvents();
}

void window_present(Window* w)
{
    (void)w;
}
