/* cursor: hides the mouse cursor over the player's window.
 *
 * On Windows the system cursor is hidden with ShowCursor(FALSE); elsewhere
 * the window's cursor mode becomes GLFW's hidden mode. Nothing shows it
 * again: it comes back when the window goes.
 *
 * Ownership: the window is the caller's. Threads: main thread only.
 * Failures: none reported; a cursor that stays visible harms nothing.
 */
#ifndef QUILLMERE_CURSOR_H
#define QUILLMERE_CURSOR_H

struct GLFWwindow;

/* Hides the mouse cursor while it is over `window` (the whole screen when
 * full-screen). */
void hide_cursor(GLFWwindow* window);

#endif
