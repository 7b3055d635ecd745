/* workbench: the editing build's work between the event poll and the frame.
 *
 * In build/quillmere-edit the shaders and the track files follow the disk:
 *   - the three shader files are stamped a few times a second; a change asks
 *     for the same rebuild as F5 (a failed rebuild keeps the old programs);
 *   - the 45 track files likewise, each on its own stamp; the files that
 *     changed are reloaded while no sync editor is connected (a connected
 *     editor holds the keys; its own saves change the files and must not
 *     fight it), and F6 reloads them all;
 *   - F6 while connected prints "Sync: the sync editor holds the tracks; not
 *     reloaded." and changes nothing;
 *   - a reload reads each file it takes once, one file a frame, so that no
 *     frame waits on more than one file however many changed; the keys read
 *     are held aside until the last one is in, then put in place together
 *     ("Sync: tracks reloaded.");
 *   - while a track file is damaged (garbage, a folder or a pipe in its
 *     place; one read in this reload, or one refused before and unchanged
 *     since) nothing is reloaded and the keys in use stay ("Damaged track
 *     file PATH (REASON): the tracks are not reloaded.", each such file);
 *     the keys read meanwhile wait, and go in with the mended file.
 * A shader path that is no file is refused by the renderer without waiting
 * on it (a pipe in place of a shader never blocks the frame).
 * The release never calls this module.
 *
 * Ownership: a Workbench is a plain record owned by its caller; it keeps the
 * two watches, each track file's stamp and damage, and the keys of a reload
 * under way, which workbench_release frees. The Controls, Renderer and
 * SyncBridge are the caller's, borrowed for the call. A zero-filled record
 * is valid: its first call records the files as they are (and which ones
 * the bridge found damaged), without acting.
 *
 * Threads: main thread (the renderer's context is current).
 * Failures: reported by the renderer and the bridge, and the damaged track
 * files above.
 */
#ifndef QUILLMERE_WORKBENCH_H
#define QUILLMERE_WORKBENCH_H

#include "demo_params.h"
#include "file_watch.h"
#include "sync.h"

struct Controls;
struct Renderer;
struct SyncBridge;

/* The editing build's watches over its files. */
struct Workbench {
    FileWatch shaders;                           /* the three shader files */
    FileWatch tracks;                            /* paces the checks of the 45 track files */
    uint64_t track_stamps[DEMO_PARAM_COUNT];     /* each track file's stamp when last seen */
    char damage[DEMO_PARAM_COUNT][SYNC_WHY_MAX]; /* why each file was refused when last
                                                    read; "" when it was not */
    unsigned char to_read[DEMO_PARAM_COUNT];     /* 1: changed, not read yet in this reload */
    unsigned char read[DEMO_PARAM_COUNT];        /* 1: read in this reload, keys in `staged` */
    sync_track staged[DEMO_PARAM_COUNT];         /* keys read, waiting for the others; owned */
    int attempt_due; /* 1: files were read since the last attempt to put them in */
};

/* Once per frame, after the event poll, at wall-clock time `wall_seconds`:
 * turns shader changes into a rebuild request in `c`, and track changes or
 * an F6 request into a reload of the bridge's tracks, one file a call. */
void workbench_frame(Workbench* wb, Controls* c, const Renderer* r, SyncBridge* br,
                     double wall_seconds);

/* Frees the keys of a reload under way and zero-fills the record. */
void workbench_release(Workbench* wb);

#endif
