/* cursor on POSIX systems: the window's cursor in GLFW's hidden mode. */
#include "cursor.h"

#include <GLFW/glfw3.h>

void hide_cursor(GLFWwindow* window)
{
    glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
}
