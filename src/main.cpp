/* main: the Quillmere player's start-up, frame loop and teardown.
 *
 * The modules do the work: options (the command line), window (GLFW and the
 * OpenGL context), renderer (the two passes), timeline (the demo's time, from
 * the soundtrack or the wall clock), sync_bridge (the 45 parameter values),
 * controls (keys and title). This file only says in which order they start,
 * what one frame does, and how they end.
 *
 * Ownership: one App record, an automatic variable of main, holds every
 * resource for the whole run. Every record starts zero-filled and every
 * release is harmless on a zero-filled record, so one teardown path serves
 * the normal end and every start-up failure after the vertex array exists.
 *
 * Threads: everything here runs on the main thread, which holds the OpenGL
 * context; GLFW calls the key, size and error callbacks from inside its own
 * calls.
 *
 * Failures: each is reported once on stderr, where it is found. Exit codes:
 * 0 for a normal end, "--help" and the failures that pass through teardown;
 * 1 for failures before the vertex array exists; 2 for a bad argument.
 */
#include "audio_adapter.h"
#include "controls.h"
#include "options.h"
#include "renderer.h"
#include "sync_bridge.h"
#include "timeline.h"
#include "window.h"

#include <stdio.h>
#include <string.h>

static const char* const kWindowTitle = "Quillmere"; /* title at window creation */
static const int kWindowWidth = 1280;                /* full-screen mode asked for */
static const int kWindowHeight = 720;
static const char* const kShaderDir = "shaders";
static const char* const kSyncBasePath = "sync/demo";
static const unsigned short kSyncPort = 1338;
static const double kRowsPerSecond = 24.0;
static const double kRunSeconds = 80.0; /* the loop ends after this much wall-clock time */

/* The whole state of a run. */
struct App {
    Window window;      /* the window, its context and its framebuffer size */
    Renderer renderer;  /* programs, scene target, vertex array */
    AudioPlayer audio;  /* the soundtrack player */
    Timeline timeline;  /* the demo's time: the soundtrack's, or the wall clock's */
    SyncBridge bridge;  /* parameter values */
    int bridge_ready;   /* 1 once bridge_init succeeded */
    Controls controls;  /* what the keys asked for; the title's clock */
};

/* The shader programs, the scene target, the soundtrack (started at once),
 * the sync bridge and the clocks.
 * 0 when the run must go straight to teardown (already reported). */
static int start_app(App* app, const Options* opts)
{
    if (!load_all_shaders(&app->renderer)) {
        fputs("Initial shader load failed.\n", stderr);
        return 0;
    }
    if (!resize_render_target(&app->renderer.target, app->window.fb_width, app->window.fb_height))
        return 0;

    (void)timeline_load_soundtrack(&app->timeline, &app->audio, opts->audio_path);
    (void)timeline_play(&app->timeline);

    if (!bridge_init(&app->bridge, &app->timeline, opts->sync_live, opts->sync_host, kSyncPort,
                     kSyncBasePath, kRowsPerSecond)) {
        fputs("Sync initialization failed.\n", stderr);
        return 0;
    }
    app->bridge_ready = 1;

    timeline_start_clock(&app->timeline, wall_clock());
    return 1;
}

/* One frame at wall-clock time `wallTime`: the time read once, the values
 * for it, the picture, the title. */
static void draw_frame(App* app, double wallTime)
{
    const double timeline = timeline_advance(&app->timeline, wallTime);
    bridge_update(&app->bridge, timeline, wallTime);

    FrameInputs inputs;
    frame_inputs_from_params(&inputs, (float)timeline_position(&app->timeline),
                             (float)timeline_frame_time(&app->timeline), app->window.fb_width,
                             app->window.fb_height, app->bridge.values);
    render_frame(&app->renderer, &inputs, NULL);
    update_title(&app->controls, &app->window, wallTime);
}

/* Polls, rebuilds on request, draws and presents until Escape, the close
 * button or the wall-clock limit. */
static void run_frame_loop(App* app)
{
    while (window_is_open(&app->window) && !app->controls.quit_requested) {
        poll_events();
        if (take_reload_request(&app->controls) && !load_all_shaders(&app->renderer))
            fputs("Shader reload failed\n", stderr);
        const double wallTime = wall_clock();
        draw_frame(app, wallTime);
        window_present(&app->window);
        if (wallTime > kRunSeconds)
            break;
    }
}

/* Releases everything, in reverse order of start-up; copes with any
 * half-built App, since every release is harmless on a zero-filled record. */
static void teardown(App* app)
{
    if (app->bridge_ready)
        bridge_uninit(&app->bridge);
    audio_uninit(&app->audio);
    renderer_release(&app->renderer);
    close_window(&app->window);
}

int main(int argc, char** argv)
{
    App app;
    memset(&app, 0, sizeof(app));

    Options opts = parse_options(argc, argv); /* ends the run for --help or a bad argument */
    pin_player_options(&opts);
    if (!program_dir_fits(argc, argv))
        return 1;
    renderer_set_shader_dir(&app.renderer, kShaderDir);

    controls_init(&app.controls, &app.timeline);
    if (!open_window(&app.window, kWindowTitle, kWindowWidth, kWindowHeight, controls_key_handler,
                     &app.controls))
        return 1;
    renderer_init(&app.renderer);

    if (start_app(&app, &opts))
        run_frame_loop(&app);
    teardown(&app);
    return 0;
}
