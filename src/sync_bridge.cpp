/* sync_bridge: parameter values for the renderer.
 *
 * Tracks are not bound yet: the record carries its settings and every
 * parameter holds its table default for the whole run. */
#include "sync_bridge.h"

#include <stdio.h>
#include <string.h>

/* Every parameter back to its table default. */
static void set_defaults(SyncBridge* br)
{
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i)
        br->values[i] = g_demo_param_desc[i].default_value;
}

int bridge_init(SyncBridge* br, AudioPlayer* audio, int live_requested, const char* host,
                unsigned short port, const char* base_path, double rows_per_second)
{
    if (!br || !base_path || !(rows_per_second > 0.0))
        return 0;
    memset(br, 0, sizeof(*br));
    br->audio = audio;
    br->live_requested = live_requested ? 1 : 0;
    br->port = port;
    br->rows_per_second = rows_per_second;
    br->next_reconnect_time = 0.0;
    snprintf(br->host, sizeof(br->host), "%s", (host && host[0]) ? host : "127.0.0.1");
    set_defaults(br);
    return 1;
}

void bridge_uninit(SyncBridge* br)
{
    if (!br)
        return;
    memset(br, 0, sizeof(*br));
}

void bridge_update(SyncBridge* br, double timeline_seconds, double wall_seconds)
{
    (void)br;
    (void)timeline_seconds;
    (void)wall_seconds;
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
    return (br && br->connected == 1) ? 1 : 0;
}
