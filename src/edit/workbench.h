/* workbench: the editing build's work between the event poll and the frame.
 *
 * In build/quillmere-edit the shaders and the track files follow the disk:
 *   - the three shader files are stamped a few times a second; a change asks
 *     for the same rebuild as F5 (a failed rebuild keeps the old programs);
 *   - the 45 track files likewise; a change reloads them while no sync editor
 *     is connected (a connected editor holds the keys; its own saves change
 *     the files and must not fight it), and so does F6;
 *   - F6 while connected prints "Sync: the sync editor holds the tracks; not
 *     reloaded." and changes nothing;
 *   - a reload first reads every track file: while one is damaged (garbage, a
 *     folder or a pipe in its place) nothing is reloaded and the keys in use
 *     stay ("Damaged track file PATH (REASON): the tracks are not reloaded.").
 * A shader path that is no file is refused by the renderer without waiting
 * on it (a pipe in place of a shader never blocks the frame).
 * The release never calls this module.
 *
 * Ownership: a Workbench is a plain record owned by its caller; it only
 * keeps the two watches. The Controls, Renderer and SyncBridge are the
 * caller's, borrowed for the call. A zero-filled record is valid: its first
 * call records the files as they are, without acting.
 *
 * Threads: main thread (the renderer's context is current).
 * Failures: reported by the renderer and the bridge, and the damaged track
 * files above.
 */
#ifndef QUILLMERE_WORKBENCH_H
#define QUILLMERE_WORKBENCH_H

#include "file_watch.h"

struct Controls;
struct Renderer;
struct SyncBridge;

/* The editing build's watches over its files. */
struct Workbench {
    FileWatch shaders; /* the three shader files */
    FileWatch tracks;  /* the 45 track files */
};

/* Once per frame, after the event poll, at wall-clock time `wall_seconds`:
 * turns shader changes into a rebuild request in `c`, and a track change or
 * an F6 request into a reload of the bridge's tracks. */
void workbench_frame(Workbench* wb, Controls* c, const Renderer* r, SyncBridge* br,
                     double wall_seconds);

#endif
