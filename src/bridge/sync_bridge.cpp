/* sync_bridge: the demo parameters driven by their sync tracks.
 *
 * Init binds the 45 parameters to the device's tracks (from their files, or
 * from the sync editor when a live connection is made first); every frame
 * turns the timeline into rows, lets a connected editor act through the
 * callbacks below, and evaluates the tracks. */
#include "sync_bridge.h"

#include "note.h"
#include "save_writer.h"
#include "sync.h"
#include "timeline.h"

#include <stdio.h>
#include <string.h>

/* Seconds of wall clock between two connection attempts. */
static const double kReconnectDelay = 1.0;

static int bridge_try_connect(SyncBridge* br, double wall_seconds);
static void bridge_pause_cb(void* user, int pause);
static void bridge_set_row_cb(void* user, int row);
static int bridge_is_playing_cb(void* user);

/* The editor's hooks into the timeline; the host parameter is the bridge. */
static const sync_cb g_sync_cb = {
    bridge_pause_cb,
    bridge_set_row_cb,
    bridge_is_playing_cb,
};

/* Table default of parameter i. */
static float default_value(int i)
{
    return g_demo_param_desc[i].default_value;
}

/* Binds each parameter to its track on `device`, in table order; a track
 * that cannot be had is reported and left null. */
static void bind_tracks(sync_device* device, const sync_track* tracks[DEMO_PARAM_COUNT])
{
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i) {
        const char* name = g_demo_param_desc[i].track_name;
        tracks[i] = sync_get_track(device, name);
        if (!tracks[i])
            fprintf(stderr, "Sync: cannot create/get track '%s'.\n", name);
    }
}

/* A device on `base_path` whose saves go to the bridge's writer (when there
 * is one); null, said on stderr, when it cannot be made. */
static sync_device* create_device(SyncBridge* br, const char* base_path)
{
    sync_device* device = sync_create_device(base_path);
    if (!device) {
        fprintf(stderr, "Sync: sync_create_device('%s') failed.\n", base_path);
        return NULL;
    }
    if (br->saver)
        sync_set_save_hook(device, save_writer_take, br->saver);
    return device;
}

int bridge_init(SyncBridge* br, Timeline* timeline, int live_requested, const char* host,
                unsigned short port, const char* base_path, double rows_per_second)
{
    if (!br || !base_path || !(rows_per_second > 0.0))
        return 0;
    memset(br, 0, sizeof(*br));

    br->timeline = timeline;
    br->live_requested = live_requested ? 1 : 0;
    br->port = port;
    br->rows_per_second = rows_per_second;
    br->next_reconnect_time = 0.0;
    snprintf(br->host, sizeof(br->host), "%s", (host && host[0]) ? host : "127.0.0.1");
    snprintf(br->base_path, sizeof(br->base_path), "%s", base_path);
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i)
        br->values[i] = default_value(i);

    /* Only an editor saves; without a writer thread the device writes the
     * saves itself, in the frame. */
    if (br->live_requested)
        br->saver = save_writer_start();
    br->device = create_device(br, base_path);
    if (!br->device) {
        save_writer_stop(br->saver);
        br->saver = NULL;
        return 0;
    }

    /* Connect before asking for the tracks, so that a connected editor
     * fills them rather than their files. */
    if (br->live_requested)
        (void)bridge_try_connect(br, 0.0);

    bind_tracks(br->device, br->tracks);
    return 1;
}

int bridge_replace_track_keys(SyncBridge* br, DemoParamId id, sync_track* keys)
{
    if (!br || !br->device || br->connected || (int)id < 0 || (int)id >= DEMO_PARAM_COUNT ||
        !br->tracks[id])
        return 0;
    return sync_replace_track_keys(br->device, br->tracks[id], keys) == 0;
}

void bridge_uninit(SyncBridge* br)
{
    if (!br)
        return;
    /* The device hands a save still waiting to the writer as it goes. */
    if (br->device)
        sync_destroy_device(br->device);
    save_writer_stop(br->saver);
    memset(br, 0, sizeof(*br));
}

/* Says so once the editor on this connection has answered the greeting
 * (at once, or in a later frame). */
static void note_editor_ready(SyncBridge* br)
{
    if (br->editor_ready || !sync_editor_ready(br->device))
        return;
    br->editor_ready = 1;
    note("Sync: connected to %s:%u\n", br->host, (unsigned)br->port);
}

/* One connection attempt, at most once per second of wall clock. 1 when
 * connected (already or now), 0 when not. */
static int bridge_try_connect(SyncBridge* br, double wall_seconds)
{
    if (!br || !br->live_requested || !br->device)
        return 0;
    if (br->connected)
        return 1;
    if (br->next_reconnect_time > wall_seconds)
        return 0;
    /* The next attempt waits a second, whether this one succeeds or not. */
    br->next_reconnect_time = wall_seconds + kReconnectDelay;
    if (sync_tcp_connect(br->device, br->host, br->port) != 0)
        return 0;
    br->connected = 1;
    br->editor_ready = 0;
    note_editor_ready(br);
    return 1;
}

int bridge_follow_editor(SyncBridge* br, double timeline_seconds, double wall_seconds)
{
    if (!br || !br->device || !br->live_requested)
        return 0;
    const int served = br->connected;
    if (br->connected) {
        const int row = sync_whole_row(timeline_seconds * br->rows_per_second);
        if (sync_update(br->device, row, &g_sync_cb, br) != 0) {
            /* An attempt that ends before the editor answered failed like
                 * a refused one: silently, and the next comes at its usual
                 * time (this frame, if that has come). */
            if (br->editor_ready) {
                fputs("Sync: connection lost; retrying.\n", stderr);
                br->next_reconnect_time = wall_seconds + kReconnectDelay;
            }
            br->connected = 0;
            br->editor_ready = 0;
        } else {
            note_editor_ready(br);
        }
    }
    if (!br->connected)
        (void)bridge_try_connect(br, wall_seconds);
    return served;
}

void bridge_evaluate(SyncBridge* br, double timeline_seconds)
{
    if (!br || !br->device)
        return;
    const double row = timeline_seconds * br->rows_per_second;
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i) {
        const sync_track* t = br->tracks[i];
        if (t && t->num_keys > 0)
            br->values[i] = (float)sync_get_val(t, row);
        else
            br->values[i] = default_value(i);
    }
}

double bridge_update(SyncBridge* br, double timeline_seconds, double wall_seconds)
{
    /* The editor may just have paused or moved the timeline. */
    if (bridge_follow_editor(br, timeline_seconds, wall_seconds) && br->timeline)
        timeline_seconds = timeline_position(br->timeline);
    bridge_evaluate(br, timeline_seconds);
    return timeline_seconds;
}

float bridge_value(const SyncBridge* br, DemoParamId id)
{
    if (!br || (unsigned)id >= (unsigned)DEMO_PARAM_COUNT)
        return 0.0f;
    return br->values[id];
}

int bridge_is_live(const SyncBridge* br)
{
    return (br && br->live_requested == 1) ? 1 : 0;
}

int bridge_is_connected(const SyncBridge* br)
{
    return (br && br->connected == 1 && br->editor_ready == 1) ? 1 : 0;
}

/* The editor pauses (non-zero) or plays (zero) the timeline. */
static void bridge_pause_cb(void* user, int pause)
{
    SyncBridge* br = (SyncBridge*)user;
    if (!br || !br->timeline)
        return;
    if (pause)
        (void)timeline_pause(br->timeline);
    else
        (void)timeline_play(br->timeline);
}

/* The editor moves the timeline to a whole row. */
static void bridge_set_row_cb(void* user, int row)
{
    SyncBridge* br = (SyncBridge*)user;
    if (!br || !br->timeline || !(br->rows_per_second > 0.0))
        return;
    (void)timeline_seek(br->timeline, (double)row / br->rows_per_second);
}

/* Whether the timeline plays; rows are reported to the editor only then. */
static int bridge_is_playing_cb(void* user)
{
    SyncBridge* br = (SyncBridge*)user;
    return br ? timeline_is_playing(br->timeline) : 0;
}
