/* host: the web page. The browser drives the frame loop; the page's script
 * (web/index.html) gives the user's gestures to quillmere_host_start and
 * shows what Module.onHostState says: "start" (the first frame is drawn,
 * waiting for a gesture), "playing", "again" (the demo's time is up) or
 * "failed" (start-up failed). Module.framesDrawn counts the frames drawn,
 * Module.firstFrameMs is the page's clock when the first one was. */
#include "host.h"

#include "timeline.h"

#include <emscripten.h>

/* The page's part of a run. */
struct HostState {
    Timeline* timeline;  /* borrowed; held paused while waiting */
    int waiting;         /* 1 while a gesture must start the demo */
    int drawn_waiting;   /* 1 once the frame shown while waiting is drawn */
    int start_requested; /* set by quillmere_host_start */
    double started_wall; /* wall clock when the demo last started playing */
    long frames;         /* frames drawn so far */
};

static HostState g_host;
static FrameFunction g_frame;
static void* g_frame_user;

/* Tells the page the state, by its name (see above). */
static void tell_page(const char* state)
{
    EM_ASM(
        {
            if (Module.onHostState)
                Module.onHostState(UTF8ToString($0));
        },
        state);
}

/* The browser's call: one pass, and the loop cancelled once it answers 0. */
static void browser_frame(void)
{
    if (!g_frame(g_frame_user))
        emscripten_cancel_main_loop();
}

void run_frames(FrameFunction frame, void* user)
{
    g_frame = frame;
    g_frame_user = user;
    emscripten_set_main_loop(browser_frame, 0, 1);
}

void host_ready(Timeline* timeline)
{
    g_host.timeline = timeline;
    g_host.waiting = 1;
    g_host.drawn_waiting = 0;
    (void)timeline_pause(timeline);
    (void)timeline_seek(timeline, 0.0);
    tell_page("start");
}

extern "C" EMSCRIPTEN_KEEPALIVE void quillmere_host_start(void)
{
    g_host.start_requested = 1;
}

int host_frame_wanted(double wall_seconds)
{
    if (g_host.waiting && g_host.start_requested) {
        g_host.waiting = 0;
        (void)timeline_seek(g_host.timeline, 0.0);
        (void)timeline_play(g_host.timeline);
        g_host.started_wall = wall_seconds;
        tell_page("playing");
    }
    g_host.start_requested = 0;
    if (g_host.waiting && g_host.drawn_waiting)
        return 0;
    return 1;
}

int host_run_over(double wall_seconds, double run_seconds)
{
    ++g_host.frames;
    EM_ASM(
        {
            Module.framesDrawn = $0;
            if ($0 == 1)
                Module.firstFrameMs = performance.now();
        },
        (double)g_host.frames);
    if (g_host.waiting) {
        g_host.drawn_waiting = 1;
        return 0;
    }
    if (run_seconds > 0.0 && wall_seconds - g_host.started_wall > run_seconds) {
        (void)timeline_pause(g_host.timeline);
        g_host.waiting = 1;
        g_host.drawn_waiting = 1; /* the last frame stays */
        tell_page("again");
    }
    return 0;
}

void host_start_failed(void)
{
    tell_page("failed");
}
