/* controls: keys to requests and timeline moves; the title's refresh. */
#include "controls.h"

#include "sync.h"
#include "sync_bridge.h"
#include "timeline.h"
#include "window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

const char* const kDemoTitle = "Vanterra";

// For example, refreshes asked for at 0.0, 0.1 and 0.3 s set the title at 0.0 and 0.3 only.
static const double kTitleInterval = 0.25; /* at most one title change per this many seconds */
static const double kSeekStep = 5.0;       /* Right and Left move the timeline this far, seconds */

void controls_init(Controls* c, Timeline* timeline)
{
    // Zero-filling clears every request, leaves editing off and the bridge null.
    memset(c, 0, sizeof(*c));
    c->timeline = timeline;
    // With -1, any wall clock from -0.75 s on makes the first title_due succeed (0 - (-1) = 1 >=
    // 0.25).
    c->last_title_time = -1.0;
}

void controls_enable_editing(Controls* c, const SyncBridge* bridge, int rows_per_bar)
{
    c->editing = 1;
    c->bridge = bridge;
    c->rows_per_bar = rows_per_bar;
}

/* Seconds in one bar; 0 when the bridge or the bar length is unknown. */
static double bar_seconds(const Controls* c)
{
    // The negated comparison also rejects a NaN rate. Answering 0 makes Page Up and Page Down skip
    // by zero seconds.
    if (!c->bridge || !(c->bridge->rows_per_second > 0.0) || c->rows_per_bar <= 0)
        return 0.0;
    // For example, 16 rows per bar at 8 rows per second gives 2 s per bar.
    return c->rows_per_bar / c->bridge->rows_per_second;
}

/* The editing build's keys; 1 when `key` was one of them. */
static int editing_key(Controls* c, int key)
{
    switch (key) {
    case GLFW_KEY_PAGE_DOWN:
        (void)timeline_skip(c->timeline, bar_seconds(c));
        return 1;
    case GLFW_KEY_PAGE_UP:
        (void)timeline_skip(c->timeline, -bar_seconds(c));
        return 1;
    case GLFW_KEY_F6:
        c->track_reload_requested = 1;
        return 1;
    default:
        return 0;
    }
}

void controls_key(Controls* c, int key, int action)
{
    // A null Controls is ignored, and only GLFW_PRESS acts, so GLFW_REPEAT and GLFW_RELEASE do
    // nothing.
    if (!c || action != GLFW_PRESS)
        return;
    // Editing keys are tried first; a key that is not one of them falls through to the common
    // keys.
    if (c->editing && editing_key(c, key))
        return;
    switch (key) {
    case GLFW_KEY_ESCAPE:
        c->quit_requested = 1;
        break;
    case GLFW_KEY_F5:
        c->reload_requested = 1;
        break;
    case GLFW_KEY_SPACE:
        (void)timeline_toggle(c->timeline);
        break;
    case GLFW_KEY_RIGHT:
        (void)timeline_skip(c->timeline, kSeekStep);
        break;
    case GLFW_KEY_LEFT:
        (void)timeline_skip(c->timeline, -kSeekStep);
        break;
    case GLFW_KEY_HOME:
        (void)timeline_seek(c->timeline, 0.0);
        break;
    default:
        break;
    }
}

void controls_key_handler(void* user, int key, int action)
{
    controls_key((Controls*)user, key, action);
}

int take_reload_request(Controls* c)
{
    // Read and cleared in one step, so several presses before the call count as one request.
    const int requested = c->reload_requested;
    c->reload_requested = 0;
    return requested;
}

int take_track_reload_request(Controls* c)
{
    const int requested = c->track_reload_requested;
    c->track_reload_requested = 0;
    return requested;
}

const char* sync_state_label(int live, int connected)
{
    if (!live)
        return "SYNC OFFLINE";
    return connected ? "SYNC LIVE" : "SYNC WAIT";
}

void format_edit_title(char* dst, size_t size, const char* label, double seconds,
                       double rows_per_second, int rows_per_bar)
{
    if (!dst || size == 0)
        return;
    // A NaN rate falls here too, giving a title without row and bar.
    if (!(rows_per_second > 0.0) || rows_per_bar <= 0) {
        snprintf(dst, size, "%s | %s | %.2f s", kDemoTitle, label, seconds);
        return;
    }
    const int row = sync_whole_row(seconds * rows_per_second);
    /* Floor division, so that a row before 0 lies in bar 0, not bar 1. */
    const int bar = (int)floor((double)row / rows_per_bar) + 1;
    // For example, row 296 with 48 rows per bar gives floor(6.17) + 1 = bar 7, and row -5 gives
    // floor(-0.10) + 1 = bar 0. snprintf cuts the text to fit dst.
    snprintf(dst, size, "%s | %s | %.2f s | row %d | bar %d", kDemoTitle, label, seconds, row, bar);
}

int title_due(Controls* c, double wall_seconds)
{
    // The interval counts from the last refresh, and the time is recorded only when one is due.
    if (wall_seconds - c->last_title_time < kTitleInterval)
        return 0;
    c->last_title_time = wall_seconds;
    return 1;
}

void update_title(Controls* c, Window* w, double wall_seconds, double timeline_seconds)
{
    if (!title_due(c, wall_seconds))
        return;
    // The release build sets the same fixed title on every due refresh.
    if (!c->editing) {
        window_set_title(w, kDemoTitle);
        return;
    }
    char title[kEditTitleSize];
    const SyncBridge* br = c->bridge;
    // With a null bridge the rate passed is 0, so the row and bar are left out.
    format_edit_title(title, sizeof(title),
                      sync_state_label(bridge_is_live(br), bridge_is_connected(br)),
                      timeline_seconds, br ? br->rows_per_second : 0.0, c->rows_per_bar);
    window_set_title(w, title);
}
