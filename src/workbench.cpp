/* workbench: file watches and the track reload of the editing build. */
#include "workbench.h"

#include "controls.h"
#include "renderer.h"
#include "sync_bridge.h"

#include <stdio.h>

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
    if (watch_due(&wb->tracks, wall_seconds) &&
        watch_changed(&wb->tracks, bridge_track_files_stamp(br)) && !bridge_is_connected(br))
        reload = 1;
    if (reload)
        (void)bridge_reload_tracks(br);
}
