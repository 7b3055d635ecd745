/* audio_quiet: ALSA's error handler replaced, through the library that
 * miniaudio itself loads at run time, just before its back end is tried. */
#include "audio_quiet.h"

#include <dlfcn.h>
#include <stddef.h>

/* snd_lib_error_handler_t and snd_lib_error_set_handler, as libasound
 * declares them; the player does not build against ALSA's headers. */
typedef void (*AlsaErrorHandler)(const char* file, int line, const char* function, int err,
                                 const char* fmt, ...);
typedef int (*AlsaSetErrorHandler)(AlsaErrorHandler handler);

static void say_nothing(const char*, int, const char*, int, const char*, ...) {}

void audio_quiet_backend(ma_backend backend)
{
    static int done = 0;
    if (backend != ma_backend_alsa || done)
        return;
    done = 1;
    /* Never closed: the handler lives in the library, which must not be
     * unloaded (and reloaded with its default handler) when miniaudio
     * closes its own handle. */
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!alsa)
        return;
    AlsaSetErrorHandler set = NULL;
    *(void**)&set = dlsym(alsa, "snd_lib_error_set_handler");
    if (set)
        (void)set(say_nothing);
}
