/* file_watch: notices that a set of files changed on disk.
 *
 * The editing build rebuilds its shaders and reloads its track files when
 * they change. A FileWatch keeps one combined stamp of a set of files (the
 * caller mixes each file's file_stamp into it with stamp_mix) and answers
 * whether it differs from the last one. Checks are paced: watch_due says yes
 * at most once per kWatchInterval of wall clock, so a frame costs a few stat
 * calls a few times a second, not every frame. The first stamp recorded is
 * the baseline and reports no change.
 *
 * Ownership: a FileWatch is a plain record owned by its caller; zero-filled
 * is a watch that is due at once and has no baseline yet.
 * Threads: main thread. Failures: none (a missing file simply stamps 0).
 */
#ifndef QUILLMERE_FILE_WATCH_H
#define QUILLMERE_FILE_WATCH_H

#include <stdint.h>

/* Seconds of wall clock between two checks of one watch. */
extern const double kWatchInterval;

/* The state of one watched set of files. */
struct FileWatch {
    uint64_t stamp;    /* combined stamp at the last check */
    int primed;        /* 1 once a baseline stamp is recorded */
    double next_check; /* no check is due before this wall-clock time */
};

/* 1 when a check is due at `wall_seconds` (the next one is then scheduled
 * kWatchInterval later), else 0. */
int watch_due(FileWatch* w, double wall_seconds);

/* Records `stamp`; 1 when it differs from the one recorded before, 0 for the
 * first (the baseline) or an equal one. */
int watch_changed(FileWatch* w, uint64_t stamp);

/* `acc` with one more file's stamp mixed in; the order of the files counts. */
uint64_t stamp_mix(uint64_t acc, uint64_t stamp);

#endif
