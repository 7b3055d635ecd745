/* audio_startup_cost: one soundtrack start-up of the player, timed.
 *
 *   audio_startup_cost PATH
 *
 * Runs audio_init on PATH as the player does at start-up, and prints one
 * line: the wall time and the process's CPU time (every thread's, the
 * decoding and sound threads included) that audio_init took, in ms, and
 * whether ALSA's library was mapped into the process afterwards:
 *
 *   init_ms=2.310 cpu_ms=1.902 libasound=0
 *
 * One start-up a process, since a library loaded once stays loaded:
 * scripts/measure/measure_audio_startup.sh runs it many times and sums up.
 * Exit status 1 when the soundtrack does not load. Figures only.
 */
#include "audio_adapter.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <memory>

static double ms(clockid_t clock)
{
    struct timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

/* 1 when a library whose file name starts with `name` is mapped. */
static int mapped(const char* name)
{
    FILE* maps = fopen("/proc/self/maps", "r");
    if (maps == NULL)
        return -1;
    char line[4096];
    int found = 0;
    while (!found && fgets(line, sizeof line, maps) != NULL) {
        const char* file = strrchr(line, '/');
        found = file != NULL && strncmp(file + 1, name, strlen(name)) == 0;
    }
    fclose(maps);
    return found;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: audio_startup_cost PATH\n");
        return 2;
    }
    auto player = std::make_unique<AudioPlayer>();
    const double wall0 = ms(CLOCK_MONOTONIC);
    const double cpu0 = ms(CLOCK_PROCESS_CPUTIME_ID);
    const int ok = audio_init(player.get(), argv[1]);
    const double cpu1 = ms(CLOCK_PROCESS_CPUTIME_ID);
    const double wall1 = ms(CLOCK_MONOTONIC);
    const int asound = mapped("libasound.so");
    audio_uninit(player.get());
    if (!ok)
        return 1;
    printf("init_ms=%.3f cpu_ms=%.3f libasound=%d\n", wall1 - wall0, cpu1 - cpu0, asound);
    return 0;
}
