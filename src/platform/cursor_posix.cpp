/* cursor: the hidden mouse cursor. */
#include "cursor.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <GLFW/glfw3.h>
#endif

void hide_cursor(GLFWwindow* window)
{
#ifdef _WIN32
    (void)window;
    ShowCursor(FALSE);
#else
    glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
#endif
}
