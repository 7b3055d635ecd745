/* window: the player's window, its OpenGL context and its events.
 *
 * open_window brings up GLFW (its errors reported through
 * glfw_error_callback from then on), a full-screen window on the primary
 * monitor in the mode closest to the size asked for (or, for the editing
 * build's --window, an ordinary resizable window of that size), with a current OpenGL
 * 4.2 core-profile context and swap interval 1, makes the entry points
 * callable, prints the OpenGL and GLSL versions, installs the key and
 * framebuffer-size callbacks and hides the cursor. The framebuffer size is
 * kept from the callback (asked once at opening), so a frame reads two ints
 * instead of asking the X server.
 *
 * The GLFW steps both bodies take (window.cpp on the desktop,
 * window_web.cpp in the browser) live in window_glfw.cpp: the callbacks,
 * closing, the title and the clock.
 *
 * Ownership: a Window is a plain record owned by its caller; GLFW's user
 * pointer points at it, so it must not move while open. close_window
 * destroys the window and ends GLFW; it is harmless on a zero-filled record
 * or twice (GLFW's own end is harmless when it never started).
 *
 * Threads: main thread only. GLFW calls the callbacks from inside
 * poll_events (the error callback from inside any failing GLFW call).
 *
 * Failures: open_window reports one line ("glfwInit failed.",
 * "glfwCreateWindow failed.", "gl3wInit failed.", "OpenGL 4.2 core is not
 * supported.") after GLFW's own "GLFW error N: TEXT" line, releases what it
 * made, and answers 0.
 */
#ifndef QUILLMERE_WINDOW_H
#define QUILLMERE_WINDOW_H

struct GLFWwindow;

/* Called for every key event: GLFW's key code and action (press, repeat,
 * release). */
typedef void (*KeyHandler)(void* user, int key, int action);

/* The window and what its callbacks keep. Zero-filled means closed. */
struct Window {
    GLFWwindow* glfw; /* the window with its context; null while closed */
    int fb_width;     /* framebuffer size in pixels, as last reported */
    int fb_height;
    KeyHandler on_key;    /* key events go here; null: ignored */
    void* key_user;       /* first argument of on_key */
    double sizeless_poll; /* wall clock after the last poll without a framebuffer size */
};

/* The error callback given to GLFW: "GLFW error %d: %s" on stderr. */
void glfw_error_callback(int error, const char* description);

/* Opens the window as described above, titled `title`, full screen when
 * `full_screen` is non-zero, else an ordinary resizable window of
 * width x height; keys go to on_key(key_user, ...). 1 open, 0 failed
 * (reported, nothing left open). */
int open_window(Window* w, const char* title, int width, int height, int full_screen,
                KeyHandler on_key, void* key_user);

/* open_window's context and messages in a small hidden window, which takes
 * no keys: for drawing into off-screen targets at any size, whatever the
 * screen. 1 open, 0 failed (reported, nothing left open). */
int open_hidden_window(Window* w, const char* title);

/* Destroys the window, if any, ends GLFW and zero-fills the record. */
void close_window(Window* w);

/* 0 once the window was asked to close (its close button), else 1. */
int window_is_open(const Window* w);

/* Lets GLFW deliver pending events; the callbacks run inside. While the
 * framebuffer has no size (a minimised window), where nothing is drawn and
 * the swap need not wait for the display, it also waits for events until a
 * frame period (1/60 s) has passed since the last such poll, so that the
 * frame loop keeps its pace instead of spinning. */
void poll_events(Window* w);

/* Wall-clock seconds: GLFW's timer, counted from its initialisation. */
double wall_clock(void);

/* Sets the window's title. */
void window_set_title(Window* w, const char* title);

/* Presents the frame drawn into the window (waits for the swap interval). */
void window_present(Window* w);

/* A hidden context of its own that shares objects (programs, buffers) with
 * w's, for another thread to build in; null when none can be made (GLFW's
 * error said why). The desktop only. Main thread. */
GLFWwindow* window_open_shared_context(Window* w);

/* Makes `context` current on the calling thread (any thread); null releases
 * the thread's context. The desktop only. */
void window_use_context(GLFWwindow* context);

/* Destroys a shared context that no thread has current; null is fine. Main
 * thread. The desktop only. */
void window_close_shared_context(GLFWwindow* context);

/* For the bodies only (window_glfw.cpp): their shared steps of opening. */

/* Says `message` on stderr, closes what opening made so far; answers 0. */
int window_give_up(Window* w, const char* message);

/* Prints the context's OpenGL and GLSL versions as a note (note.h), as printable text. */
void window_report_versions(void);

/* Points GLFW's user pointer at `w`, installs the key and framebuffer-size
 * callbacks and asks the framebuffer size once. */
void window_attach(Window* w);

#endif
