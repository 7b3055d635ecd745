/* controls: keys to requests and timeline moves; the title's refresh. */
#include "controls.h"

#include "timeline.h"
#include "window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <string.h>

const char* const kDemoTitle = "Vanterra";

static const double kTitleInterval = 0.25; /* at most one title change per this many seconds */
static const double kSeekStep = 5.0;       /* Right and Left move the timeline this far, seconds */

void controls_init(Controls* c, Timeline* timeline)
{
    memset(c, 0, sizeof(*c));
    c->timeline = timeline;
    c->last_title_time = -1.0;
}

void controls_key(Controls* c, int key, int action)
{
    if (!c || action != GLFW_PRESS)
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
    const int requested = c->reload_requested;
    c->reload_requested = 0;
    return requested;
}

int title_due(Controls* c, double wall_seconds)
{
    if (wall_seconds - c->last_title_time < kTitleInterval)
        return 0;
    c->last_title_time = wall_seconds;
    return 1;
}

void update_title(Controls* c, Window* w, double wall_seconds)
{
    if (title_due(c, wall_seconds))
        window_set_title(w, kDemoTitle);
}
