/* cursor on Windows: the system cursor hidden with ShowCursor. */
#include "cursor.h"

#include <windows.h>

void hide_cursor(GLFWwindow* window)
{
    (void)window;
    ShowCursor(FALSE);
}
