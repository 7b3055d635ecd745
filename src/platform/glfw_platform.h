/* glfw_platform: which of GLFW's window systems a program starts on.
 *
 * GLFW 3.4, built for both Wayland and X11, tries Wayland first. Where no
 * Wayland compositor is named (an X session, Xvfb, an ssh -X login) that try
 * is not silent: the Wayland client library prints "error: XDG_RUNTIME_DIR
 * is invalid or not set in the environment." when that variable is unset,
 * before GLFW moves on to X11. choose_glfw_platform asks for X11 straight
 * away there; everywhere else GLFW chooses as before. The player and the
 * sync editor both call it before glfwInit. glfw_no_display tells, before
 * glfwInit, that it can only fail for want of a display, so that a program
 * can say so in its own words.
 *
 * Ownership: none. Threads: main thread, before glfwInit.
 * Failures: none; GLFW reports its own.
 */
#ifndef QUILLMERE_GLFW_PLATFORM_H
#define QUILLMERE_GLFW_PLATFORM_H

/* Sets GLFW's platform hint to X11 when DISPLAY names a server, no
 * WAYLAND_DISPLAY is set and GLFW has X11 built in; otherwise nothing. */
void choose_glfw_platform(void);

/* 1 when GLFW's window systems here all need a display named in the
 * environment (X11's DISPLAY, Wayland's WAYLAND_DISPLAY) and neither is set;
 * 0 otherwise, and always on Windows and macOS. */
int glfw_no_display(void);

#endif
