/* note in the browser: stdout, the page's info level (see note.h). stdout
 * reaches the page line by line, so nothing waits in its buffer once a
 * note's last line has ended. */
#include "note.h"

#include <stdarg.h>
#include <stdio.h>

void note(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);
}
