/* workbench: file watches and the track reload of the editing build. */
#include "workbench.h"

#include "controls.h"
#include "renderer.h"
#include "source_stamps.h"
#include "sync_bridge.h"

#include "demo_params.h"
#include "sync.h"

#include <stdio.h>

/* Reads every track file before a reload: a damaged one (a half-written
 * file, garbage, a folder or a pipe in its place) would leave its track
 * empty, so the reload is refused and the keys in use stay. 1 when all can
 * be loaded; each damaged file is reported. */
static int track_files_load(const SyncBridge* br)
{
    if (!br->device)
        return 0;
    int ok = 1;
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i) {
        char path[SYNC_PATH_MAX];
        snprintf(path, sizeof(path), "%s",
                 sync_track_path(sync_device_base(br->device), g_demo_param_desc[i].track_name));
        sync_track t = {};
        char why[SYNC_WHY_MAX];
        if (sync_read_track_file(sync_device_io(br->device), path, &t, why) != 0 && why[0]) {
            fprintf(stderr, "Damaged track file %s (%s): the tracks are not reloaded.\n", path,
                    why);
            ok = 0;
        }
        sync_clear_track(&t);
    }
    return ok;
}

void workbench_frame(Workbench* wb, Controls* c, const Renderer* r, SyncBridge* br,
                     double wall_seconds)
{
    if (watch_due(&wb->shaders, wall_seconds) && watch_changed(&wb->shaders, shader_files_stamp(r)))
        c->reload_requested = 1;

    int reload = 0;
    if (take_track_reload_request(c)) {
        if (bridge_is_connected(br))
            fputs("Sync: the sync editor holds the tracks; not reloaded.\n", stderr);
        else
            reload = 1;
    }
    /* Checked even while connected, so that the editor's own saves become
     * the baseline instead of a reload once it goes. */
    if (watch_due(&wb->tracks, wall_seconds) && watch_changed(&wb->tracks, track_files_stamp(br)) &&
        !bridge_is_connected(br))
        reload = 1;
    if (reload && track_files_load(br))
        (void)bridge_reload_tracks(br);
}
