/* sync_bridge: binds the demo parameters to their sync tracks.
 *
 * The bridge owns the program's one sync device, binds each of the 45 demo
 * parameters to the track that the parameter table names for it, turns the
 * timeline into rows (row = seconds * rows_per_second) and keeps the current
 * value of every parameter for the renderer. In live mode it also keeps a
 * TCP connection to the sync editor, retrying once a second while there is
 * none, and lets the editor pause, resume and move the demo's timeline.
 * Nothing in it waits for the editor: a connection is made, greeted and
 * served a little in every frame ("Sync: connected to HOST:PORT" once the
 * editor answered), and an editor that stalls or goes counts as lost
 * ("Sync: connection lost; retrying.").
 *
 * Ownership: a SyncBridge is a plain record owned by its caller. It owns the
 * device, which owns the tracks (held here by non-owning pointers) and any
 * connection. The Timeline is borrowed, never released here. A
 * zero-filled record is a valid empty bridge; bridge_uninit on it, or twice,
 * does nothing.
 *
 * Threads: main thread only. The editor's callbacks run inside
 * bridge_update, on the same thread. In live mode the editor's saves are
 * written on a thread of the bridge's own (save_writer.h), which only gets
 * snapshots of the keys; bridge_uninit waits for the saves under way.
 * No locks here.
 *
 * Failures: bridge_init answers 0 for bad arguments (record untouched) or
 * when the device cannot be created (one line on stderr). Everything else
 * reports on stderr as single lines and never fails the run.
 */
#ifndef QUILLMERE_SYNC_BRIDGE_H
#define QUILLMERE_SYNC_BRIDGE_H

#include "demo_params.h"

#include <stdint.h>

struct sync_device;
struct sync_track;
struct Timeline;
struct SaveWriter;

/* The bridge between the parameter table, the sync device and the timeline. */
struct SyncBridge {
    sync_device* device; /* owned; null when there is none */
    const sync_track*
        tracks[DEMO_PARAM_COUNT];   /* per parameter; owned by the device; may be null */
    float values[DEMO_PARAM_COUNT]; /* current value of each parameter */
    Timeline* timeline;             /* borrowed; null: the editor moves nothing */
    double rows_per_second;         /* > 0 after init */
    double next_reconnect_time;     /* no attempt while the wall clock is below this */
    int live_requested;             /* 1: connect to the sync editor and follow it */
    int connected;                  /* 1 while a connection is held (maybe still greeting) */
    int editor_ready;               /* 1 once the editor answered on this connection */
    char host[256];                 /* sync editor's host, NUL-terminated */
    unsigned short port;            /* sync editor's TCP port */
    char base_path[260];            /* the device's base path, for a reload */
    SaveWriter* saver;              /* writes the editor's saves; owned; null offline */
};

/* Sets every value to its default, creates the device on `base_path`, in
 * live mode makes one connection attempt, then binds the tracks (filled by
 * the editor when connected, else from their files). 1 ready, 0 failed. A
 * null or empty host means "127.0.0.1"; a longer one is cut to 255 bytes. */
int bridge_init(SyncBridge* br, Timeline* timeline, int live_requested, const char* host,
                unsigned short port, const char* base_path, double rows_per_second);

/* Destroys the device (and any connection), waits for the editor's saves
 * under way, and zero-fills the record. */
void bridge_uninit(SyncBridge* br);

/* Once per frame: follows the sync editor in live mode, then evaluates
 * every track at timeline_seconds, or at the timeline's time once the editor
 * may have paused or moved it. wall_seconds paces reconnection. Answers the
 * time it evaluated at (timeline_seconds for a null or empty bridge). The
 * two halves below do the same in turn, for a caller that reads the time
 * itself in between. */
double bridge_update(SyncBridge* br, double timeline_seconds, double wall_seconds);

/* The first half of bridge_update, the one step of a frame that may move the
 * timeline: in live mode, tells a connected editor the row of
 * timeline_seconds and serves its commands (pause, play and seek act on the
 * borrowed timeline), or tries to connect when wall_seconds says it is time.
 * 1 when a connected editor was served (the timeline may have moved), else 0. */
int bridge_follow_editor(SyncBridge* br, double timeline_seconds, double wall_seconds);

/* The second half: every parameter's value at timeline_seconds (its default
 * where its track has no keys). */
void bridge_evaluate(SyncBridge* br, double timeline_seconds);

/* A reload of parameter `id`'s track from its file, read by the caller
 * (sync_read_track_file): its keys are swapped with those of `keys`, which
 * gets the old ones back to release. Refused while connected: the sync
 * editor holds the keys then. 1 swapped, 0 refused (nothing changed). */
int bridge_replace_track_keys(SyncBridge* br, DemoParamId id, sync_track* keys);

/* Current value of parameter `id`; 0.0 for a null bridge or an id out of range. */
float bridge_value(const SyncBridge* br, DemoParamId id);

/* 1 when live mode was asked for, connected or not; else 0. */
int bridge_is_live(const SyncBridge* br);

/* 1 while connected to a sync editor that answered the greeting; else 0. */
int bridge_is_connected(const SyncBridge* br);

#endif
