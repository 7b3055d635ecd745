/* file_stamp on POSIX: stat's modification time in nanoseconds and size. */
#include "file_stamp.h"

#include <sys/stat.h>

uint64_t file_stamp(const char* path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0)
        return 0;
    const uint64_t ns = (uint64_t)st.st_mtim.tv_sec * 1000000000u + (uint64_t)st.st_mtim.tv_nsec;
    /* The size spread over the word, so that it cannot cancel a small time
     * step; 0 is kept for "no file". */
    const uint64_t stamp = ns ^ ((uint64_t)st.st_size * 0x9e3779b97f4a7c15ull);
    return stamp ? stamp : 1;
}
