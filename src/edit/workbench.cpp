/* workbench: file watches and the track reload of the editing build. */
#include "workbench.h"

#include "controls.h"
#include "renderer.h"
#include "source_stamps.h"
#include "sync_bridge.h"

#include "demo_params.h"
#include "note.h"
#include "sync.h"

#include <stdio.h>
#include <string.h>

/* The path of parameter i's track file on the bridge's device. */
static void track_file_path(const SyncBridge* br, int i, char path[SYNC_PATH_MAX])
{
    snprintf(path, SYNC_PATH_MAX, "%s",
             sync_track_path(sync_device_base(br->device), g_demo_param_desc[i].track_name));
}

/* Drops the keys read for a reload under way. */
static void drop_reload(Workbench* wb)
{
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i) {
        sync_clear_track(&wb->staged[i]);
        wb->to_read[i] = 0;
        wb->read[i] = 0;
    }
    wb->attempt_due = 0;
}

/* Notes the track files whose stamps changed since they were last seen;
 * the first call takes the files as the bridge loaded them. */
static void notice_track_changes(Workbench* wb, const SyncBridge* br, int reload)
{
    uint64_t stamps[DEMO_PARAM_COUNT];
    track_file_stamps(br, stamps);
    const int first = !wb->tracks.primed;
    wb->tracks.primed = 1;
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i) {
        if (first && br->tracks[i])
            snprintf(wb->damage[i], SYNC_WHY_MAX, "%s", sync_track_damage(br->tracks[i]));
        if (!first && reload && stamps[i] != wb->track_stamps[i])
            wb->to_read[i] = 1;
        wb->track_stamps[i] = stamps[i];
    }
}

/* One step of a reload: reads the next file to read (the one file of this
 * frame), or, once all are read, puts their keys in place unless a track
 * file is damaged. A refused reload keeps the keys it read for the next
 * attempt, which comes with the next file read. */
static void reload_step(Workbench* wb, SyncBridge* br)
{
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i) {
        if (wb->to_read[i]) {
            char path[SYNC_PATH_MAX];
            track_file_path(br, i, path);
            (void)sync_read_track_file(sync_device_io(br->device), path, &wb->staged[i],
                                       wb->damage[i]);
            wb->to_read[i] = 0;
            wb->read[i] = 1;
            wb->attempt_due = 1;
            return;
        }
    }
    if (!wb->attempt_due)
        return;
    wb->attempt_due = 0;
    int damaged = 0;
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i) {
        if (!wb->damage[i][0])
            continue;
        char path[SYNC_PATH_MAX];
        track_file_path(br, i, path);
        fprintf(stderr, "Damaged track file %s (%s): the tracks are not reloaded.\n", path,
                wb->damage[i]);
        damaged = 1;
    }
    if (!damaged) {
        for (int i = 0; i < DEMO_PARAM_COUNT; ++i)
            if (wb->read[i])
                (void)bridge_replace_track_keys(br, (DemoParamId)i, &wb->staged[i]);
        note("Sync: tracks reloaded.\n");
        drop_reload(wb);
    }
}

void workbench_frame(Workbench* wb, Controls* c, const Renderer* r, SyncBridge* br,
                     double wall_seconds)
{
    if (watch_due(&wb->shaders, wall_seconds) && watch_changed(&wb->shaders, shader_files_stamp(r)))
        c->reload_requested = 1;
    if (!br->device)
        return;

    const int connected = bridge_is_connected(br);
    if (take_track_reload_request(c)) {
        if (connected) {
            fputs("Sync: the sync editor holds the tracks; not reloaded.\n", stderr);
        } else {
            for (int i = 0; i < DEMO_PARAM_COUNT; ++i)
                wb->to_read[i] = 1;
        }
    }
    /* Checked even while connected, so that the editor's own saves become
     * the baseline instead of a reload once it goes. */
    if (watch_due(&wb->tracks, wall_seconds))
        notice_track_changes(wb, br, !connected);
    if (connected)
        drop_reload(wb); /* the editor holds the keys now */
    else
        reload_step(wb, br);
}

void workbench_release(Workbench* wb)
{
    drop_reload(wb);
    memset(wb, 0, sizeof(*wb));
}
