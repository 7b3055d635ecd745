// rename_faults: tracktool with renames that fail on cue, for the retime
// tests.
//
// build/tests/tools/tracktool/tracktool_faults is tracktool (the same sources
// and libraries) linked with `--wrap` for the file layer's rename, so that
// this file stands between the library and the file system: the shipped
// tracktool carries none of it. QUILLMERE_FAIL_RENAMES lists the calls, by
// number from 1 and separated by commas, that fail with EBUSY (as a file held
// open on Windows does) and leave both files as they were; every other call
// passes through. Single-threaded, as tracktool is.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

// The file layer is compiled as C++: its rename under its mangled name.
extern "C" int __real__Z14fs_rename_overPKcS0_(const char* from, const char* to);

extern "C" int __wrap__Z14fs_rename_overPKcS0_(const char* from, const char* to)
{
    static long calls;
    const long call = ++calls;
    const char* list = getenv("QUILLMERE_FAIL_RENAMES");
    for (const char* p = list; p && *p;) {
        char* end = nullptr;
        if (strtol(p, &end, 10) == call)
            return EBUSY;
        p = *end == ',' ? end + 1 : end + strlen(end);
    }
    return __real__Z14fs_rename_overPKcS0_(from, to);
}
