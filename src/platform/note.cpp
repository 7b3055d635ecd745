/* note on the desktop: stderr, beside the failures (see note.h). */
#include "note.h"

#include <stdarg.h>
#include <stdio.h>

void note(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}
