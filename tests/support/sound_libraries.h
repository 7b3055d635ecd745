// sound_libraries.h: for LeakSanitizer in sanitizer builds. Before its null
// device, miniaudio probes the sound servers' libraries (ALSA, JACK,
// PulseAudio), which keep allocations of their own, and unloads them.
// pin_sound_libraries keeps them loaded, so that the frames of those
// allocations can still be named in a test's suppressions. Nothing to pin on
// Windows, where miniaudio talks to the system's own audio interfaces.
#ifndef QUILLMERE_SUPPORT_SOUND_LIBRARIES_H
#define QUILLMERE_SUPPORT_SOUND_LIBRARIES_H

#include <initializer_list>

#ifndef _WIN32
#include <dlfcn.h>
#endif

// LeakSanitizer suppressions for the allocations those libraries keep, for a
// test's __lsan_default_suppressions.
#define SUPPORT_SOUND_LIBRARY_LEAKS "leak:libasound\nleak:libjack\nleak:libpulse\nleak:libdbus\n"

namespace support {

// Loads the sound servers' client libraries for good (those present);
// returns true, so that a test can call it from a static initializer.
inline bool pin_sound_libraries()
{
#ifndef _WIN32
    for (const char* lib : {"libjack.so.0", "libasound.so.2", "libpulse.so.0"})
        dlopen(lib, RTLD_LAZY | RTLD_NODELETE);
#endif
    return true;
}

}  // namespace support

// In a test program's one source file: `extra` (a string literal, "" for
// none) and the suppressions above as the program's
// __lsan_default_suppressions, and the libraries pinned before its first test.
#define SUPPORT_SOUND_LIBRARY_SUPPRESSIONS(extra)                                                            \
    extern "C" const char* __lsan_default_suppressions()                                                     \
    {                                                                                                        \
        return extra SUPPORT_SOUND_LIBRARY_LEAKS;                                                            \
    }                                                                                                        \
    namespace {                                                                                              \
    const bool g_sound_libraries_pinned = support::pin_sound_libraries();                                    \
    }

#endif
