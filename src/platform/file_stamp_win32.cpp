/* file_stamp on Windows: the last-write time in 100 ns units and the size. */
#include "file_stamp.h"

#include <windows.h>

uint64_t file_stamp(const char* path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!path || !GetFileAttributesExA(path, GetFileExInfoStandard, &data))
        return 0;
    const uint64_t time =
        (uint64_t)data.ftLastWriteTime.dwHighDateTime << 32 | data.ftLastWriteTime.dwLowDateTime;
    const uint64_t size = (uint64_t)data.nFileSizeHigh << 32 | data.nFileSizeLow;
    /* The size spread over the word, so that it cannot cancel a small time
     * step; 0 is kept for "no file". */
    const uint64_t stamp = time ^ (size * 0x9e3779b97f4a7c15ull);
    return stamp ? stamp : 1;
}
