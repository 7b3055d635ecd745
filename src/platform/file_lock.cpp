/* file_lock: what the platforms' bodies share. */
#include "file_lock.h"

#include <stdlib.h>

long file_lock_holder_in(const char* text)
{
    char* end = NULL;
    const long pid = strtol(text, &end, 10);
    return pid > 0 && end != text && (*end == '\n' || *end == '\0') ? pid : 0;
}
