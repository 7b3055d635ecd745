/* main: the Quillmere player's start-up, frame loop and teardown.
 *
 * The modules do the work: options (the command line), window (GLFW and the
 * OpenGL context), renderer (the two passes), timeline (the demo's time, from
 * the soundtrack or the wall clock), sync_bridge (the 45 parameter values),
 * controls (keys and title), in the editing build workbench (the file
 * watches), and capture (--render: the offline run, frame by frame at exact
 * times, into a video or PNG frames). This file only says in which order
 * they start, what one frame does, and how they end. build_policy says which
 * of the two programs this is: the release (build/quillmere) or the editing
 * build (build/quillmere-edit). host says what surrounds the frame loop: a
 * desktop process, or a web page whose browser calls one frame at a time.
 *
 * Ownership: one App record, an automatic variable of main, holds every
 * resource for the whole run. Every record starts zero-filled and every
 * release is harmless on a zero-filled record, so one teardown path serves
 * the normal end and every start-up failure after the vertex array exists.
 *
 * Threads: everything here runs on the main thread, which holds the OpenGL
 * context; GLFW calls the key, size and error callbacks from inside its own
 * calls. In the editing build a shader rebuild runs on a worker of
 * shader_rebuild's, which hands its programs back to this thread.
 *
 * Failures: each is reported once on stderr, where it is found. Exit codes:
 * 0 for a normal end, "--help" and the failures that pass through teardown;
 * 1 for failures before the vertex array exists; 2 for a bad argument.
 */
#include "audio_adapter.h"
#include "build_policy.h"
#include "capture.h"
#include "controls.h"
#include "error_overlay.h"
#include "host.h"
#include "options.h"
#include "renderer.h"
#include "shader_rebuild.h"
#include "soundtrack_stamp.h"
#include "sync_bridge.h"
#include "timeline.h"
#include "window.h"
#include "workbench.h"

#include <stdio.h>
#include <string.h>

static const char* const kWindowTitle = "Quillmere"; /* title at window creation */
static const int kWindowWidth = 1280;                /* full-screen mode asked for */
static const int kWindowHeight = 720;
static const char* const kShaderDir = "shaders";
static const char* const kSyncBasePath = "sync/demo";
static const char* const kScorePath = "music/vanterra.score"; /* the soundtrack's score */
static const double kRowsPerSecond = 24.0;
static const int kRowsPerBar = 48; /* 4/4 at 120 BPM: a bar is 2 s, 48 rows */

/* The whole state of a run. */
struct App {
    Window window;         /* the window, its context and its framebuffer size */
    Renderer renderer;     /* programs, scene target, vertex array */
    AudioPlayer audio;     /* the soundtrack player */
    Timeline timeline;     /* the demo's time: the soundtrack's, or the wall clock's */
    SyncBridge bridge;     /* parameter values */
    Controls controls;     /* what the keys asked for; the title's clock */
    Workbench workbench;   /* the editing build's file watches */
    ErrorOverlay overlay;  /* the editing build's shader errors over the picture */
    Capture capture;       /* a capture run's output (--render) */
    ShaderRebuild rebuild; /* F5 and saved shaders: the editing build's on a worker */
};

/* Where the timeline begins and whether it plays: from --start, playing
 * unless --paused, and in live mode paused until the sync editor plays it.
 * The release has neither option nor live mode: it plays from 0. */
static void start_timeline(Timeline* timeline, const Options* opts)
{
    if (opts->start_seconds > 0.0)
        (void)timeline_seek(timeline, opts->start_seconds);
    if (!opts->start_paused && !opts->sync_live)
        (void)timeline_play(timeline);
}

/* The start-up that the player and the capture share, in two steps around
 * their own timelines: the shader programs, then the sync bridge over the
 * timeline (following a sync editor when `live`). Each answers 1 when
 * ready, 0 when it failed (reported). */
static int start_shaders(App* app)
{
    if (load_all_shaders(&app->renderer))
        return 1;
    fputs("Initial shader load failed.\n", stderr);
    return 0;
}

static int start_bridge(App* app, const Options* opts, int live)
{
    if (bridge_init(&app->bridge, &app->timeline, live, opts->sync_host, opts->sync_port,
                    kSyncBasePath, kRowsPerSecond))
        return 1;
    fputs("Sync initialization failed.\n", stderr);
    return 0;
}

/* The shader programs, the scene target, the soundtrack (started at once
 * unless the editing build says otherwise; the editing build also says when
 * vanterra.mp3 was not rendered from the score beside it),
 * the sync bridge and the clocks.
 * 0 when the run must go straight to teardown (already reported). */
static int start_app(App* app, const Options* opts)
{
    if (!start_shaders(app))
        return 0;
    if (!resize_render_target(&app->renderer.target, app->window.fb_width, app->window.fb_height))
        return 0;

    (void)timeline_load_soundtrack(&app->timeline, &app->audio, opts->audio_path);
    if (kBuildPolicy.editing && strcmp(opts->audio_path, kPlayerSoundtrack) == 0)
        (void)soundtrack_stamp_check(opts->audio_path, kScorePath);
    start_timeline(&app->timeline, opts);

    if (!start_bridge(app, opts, opts->sync_live))
        return 0;

    timeline_start_clock(&app->timeline, wall_clock());
    return 1;
}

/* One frame, the player's and the capture's alike. First the one step that
 * may move the timeline: following the sync editor (live mode only). Then
 * the time, read once, goes down to the values and the picture, which is
 * drawn WIDTHxHEIGHT into `target` (null: the window). The two runs differ
 * only in where the time comes from (the wall clock moves the player's
 * timeline here; a capture steps its own before the call) and in the
 * target. Answers the time drawn. */
static double draw_frame(App* app, double wallTime, const RenderTarget* target, int width,
                         int height)
{
    (void)bridge_follow_editor(&app->bridge, timeline_advance(&app->timeline, wallTime), wallTime);
    const double time = timeline_position(&app->timeline);

    bridge_evaluate(&app->bridge, time);
    FrameInputs inputs;
    frame_inputs_from_params(&inputs, (float)time, (float)timeline_frame_time(&app->timeline),
                             width, height, app->bridge.values);
    render_frame(&app->renderer, &inputs, target);
    return time;
}

/* The player's frame at wall-clock time `wallTime`: the frame, in the
 * editing build with a failed rebuild's errors over it, and the title for
 * the frame's time. */
static void player_frame(App* app, double wallTime)
{
    const double time =
        draw_frame(app, wallTime, NULL, app->window.fb_width, app->window.fb_height);
    if (kBuildPolicy.editing)
        error_overlay_draw(&app->overlay, app->renderer.build_errors, app->window.fb_width,
                           app->window.fb_height);
    update_title(&app->controls, &app->window, wallTime, time);
}

/* One pass of the frame loop: polls, rebuilds on request, draws and
 * presents. 0 once the loop must end: Escape, the close button or the
 * build's wall-clock limit. The host calls it (host.h): a plain loop on the
 * desktop, the browser once per animation frame. */
static int frame_step(void* user)
{
    App* app = (App*)user;
    if (!window_is_open(&app->window) || app->controls.quit_requested)
        return 0;
    poll_events(&app->window);
    if (kBuildPolicy.editing)
        workbench_frame(&app->workbench, &app->controls, &app->renderer, &app->bridge,
                        wall_clock());
    shader_rebuild_frame(&app->rebuild, &app->window, &app->renderer,
                         take_reload_request(&app->controls));
    const double wallTime = wall_clock();
    if (!host_frame_wanted(wallTime))
        return 1;
    player_frame(app, wallTime);
    window_present(&app->window);
    return !host_run_over(wallTime, kBuildPolicy.run_seconds);
}

/* A capture's start-up after the window: the programs, the soundtrack
 * (decoded, never played), the end time, a stepped timeline, the sync
 * bridge and the output. 0 when ready, else the exit code (reported). */
static int start_capture(App* app, const Options* opts, CaptureSettings* settings)
{
    if (!start_shaders(app))
        return 1;
    const double soundtrack = capture_load_soundtrack(&app->capture, opts->audio_path);
    if (!capture_resolve_end(settings, soundtrack))
        return 2;
    /* A stop that came during the steps so far ends the start-up here (the
     * frame count is known from here on); capture_begin looks again. */
    if (capture_stopped_in_start_up(&app->capture, settings))
        return 1;
    timeline_init_stepped(&app->timeline, settings->from, settings->fps);
    if (!start_bridge(app, opts, 0))
        return 1;
    return capture_begin(&app->capture, settings);
}

/* Draws every frame of the capture at its exact time, off-screen, and hands
 * each to the capture; stops early on a signal or a write failure. */
static int run_capture_loop(App* app)
{
    Capture* capture = &app->capture;
    const RenderTarget* target = capture_draw_target(capture);
    for (long i = 0; i < capture->settings.frame_count && !capture_should_stop(capture); ++i) {
        if (capture_frame_kept(capture, i))
            continue;
        timeline_step_to(&app->timeline, capture->settings.first_frame + i);
        (void)draw_frame(app, 0.0, target, target->width, target->height);
        capture_submit_frame(capture, i);
    }
    return capture_finish(capture);
}

/* Releases everything, in reverse order of start-up; copes with any
 * half-built App, since every release is harmless on a zero-filled record. */
static void teardown(App* app)
{
    capture_release(&app->capture);
    if (kBuildPolicy.editing)
        workbench_release(&app->workbench);
    bridge_uninit(&app->bridge);
    audio_uninit(&app->audio);
    shader_rebuild_release(&app->rebuild); /* a build stuck in the driver: exits here */
    error_overlay_release(&app->overlay);
    renderer_release(&app->renderer);
    close_window(&app->window);
}

/* A capture run (--render): start-up in a hidden window, the capture loop,
 * the same teardown. Answers the exit code. */
static int run_capture(App* app, const Options* opts, CaptureSettings* settings)
{
    /* From the start, whatever was inherited: a shell that starts a job in
     * the background has it ignore Ctrl-C, which must still stop it. */
    catch_stop_signals();
    if (!capture_check_output(settings))
        return 1;
    if (!open_hidden_window(&app->window, kWindowTitle))
        return 1;
    renderer_init(&app->renderer);
    int code = start_capture(app, opts, settings);
    if (code == 0)
        code = run_capture_loop(app);
    teardown(app);
    return code;
}

int main(int argc, char** argv)
{
    App app;
    memset(&app, 0, sizeof(app));

    /* Ends the run for --help or a bad argument. */
    Options opts = parse_options(argc, argv, kBuildPolicy.editing);
    pin_player_options(&opts, kBuildPolicy.editing);
    CaptureSettings capture;
    if (!capture_settings_parse(&opts, &capture))
        return 2;
    if (!program_dir_fits(argc, argv))
        return 1;
    renderer_set_shader_dir(&app.renderer, kShaderDir);
    app.renderer.file_line_logs = kBuildPolicy.editing;
    app.renderer.max_shader_bytes = kBuildPolicy.editing ? kMaxEditShaderBytes : 0;
    if (capture.output != CAPTURE_NONE)
        return run_capture(&app, &opts, &capture);

    app.rebuild.threaded = kBuildPolicy.editing;
    controls_init(&app.controls, &app.timeline);
    if (kBuildPolicy.editing)
        controls_enable_editing(&app.controls, &app.bridge, kRowsPerBar);
    const int full_screen = opts.window_width == 0; /* --window asks for an ordinary window */
    if (!open_window(&app.window, kWindowTitle, full_screen ? kWindowWidth : opts.window_width,
                     full_screen ? kWindowHeight : opts.window_height, full_screen,
                     controls_key_handler, &app.controls)) {
        host_start_failed();
        return 1;
    }
    renderer_init(&app.renderer);

    if (start_app(&app, &opts)) {
        host_ready(&app.timeline);
        run_frames(frame_step, &app);
    } else {
        host_start_failed();
    }
    teardown(&app);
    return 0;
}
