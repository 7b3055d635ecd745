/* file_watch: paced comparison of combined file stamps. */
#include "file_watch.h"

const double kWatchInterval = 0.25;

int watch_due(FileWatch* w, double wall_seconds)
{
    if (wall_seconds < w->next_check)
        return 0;
    w->next_check = wall_seconds + kWatchInterval;
    return 1;
}

int watch_changed(FileWatch* w, uint64_t stamp)
{
    const int changed = w->primed && stamp != w->stamp;
    w->stamp = stamp;
    w->primed = 1;
    return changed;
}

uint64_t stamp_mix(uint64_t acc, uint64_t stamp)
{
    /* FNV-style step on whole words: cheap, and order matters, so a change
     * that swaps two files' stamps still shows. */
    return (acc ^ stamp) * 1099511628211ull + 0x9e3779b97f4a7c15ull;
}
