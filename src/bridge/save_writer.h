/* save_writer: writes the sync editor's saves on a thread of its own, so
 * that writing and flushing the 45 track files never holds up a frame.
 *
 * The sync bridge starts one in live mode and makes it its device's save
 * hook: the device hands over a snapshot of the tracks as a save request saw
 * them (sync.h), and the writer's thread writes it. Snapshots handed over
 * while a save is being written are merged: the newest replaces any older
 * one still waiting, so a save in progress is followed by exactly one more,
 * of the newest request.
 *
 * Ownership: a SaveWriter is made by save_writer_start and released by
 * save_writer_stop, which first writes what still waits. It owns every
 * snapshot handed to it.
 *
 * Threads: start, hand and stop on one thread (the device's: the main
 * thread); the files are written on the writer's own thread, which touches
 * nothing but the snapshots.
 *
 * Failures: save_writer_start answers null when the thread cannot be
 * started (the device then writes its saves itself). A file that cannot be
 * written is reported once, through the snapshot's report hook ("Cannot
 * save PATH: REASON", on stderr in the player), from the writer's thread.
 */
#ifndef QUILLMERE_SAVE_WRITER_H
#define QUILLMERE_SAVE_WRITER_H

struct sync_snapshot;

/* A writer waiting for saves; opaque. */
struct SaveWriter;

/* Starts a writer and its thread; null when they cannot be made. */
SaveWriter* save_writer_start(void);

/* Takes snapshot `s` to write, replacing one still waiting (a sync_save_fn:
 * `writer` is the SaveWriter). Never waits for a write. */
void save_writer_take(void* writer, sync_snapshot* s);

/* Writes what still waits, ends the thread and releases the writer; null is
 * fine. */
void save_writer_stop(SaveWriter* w);

#endif
