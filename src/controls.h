/* controls: the player's keys and its window title.
 *
 * Six keys, acting on press only (a held key acts once; repeats and releases
 * do nothing) and whatever the modifiers:
 *   Escape  asks the frame loop to end (the frame in progress is still shown)
 *   F5      asks for a rebuild of the shader programs (a flag: several
 *           presses before the next frame make one rebuild)
 *   Space   pauses or resumes the timeline
 *   Right   moves the timeline 5 s forward, Left 5 s back, Home to 0
 * The last four act through the timeline, which bounds the moves to the
 * soundtrack and does nothing without one.
 *
 * The editing build (controls_enable_editing) adds three keys:
 *   Page Down  moves the timeline one bar forward, Page Up one bar back
 *   F6         asks for the track files to be loaded again (the frame loop
 *              does it only while no sync editor is connected)
 * The release ignores them.
 *
 * The title becomes "Vanterra" on the first frame and is set again at most
 * once per 0.25 s of wall clock (counted from the last refresh). The editing
 * build's title adds the sync state, the time, the row and the bar:
 *   "Vanterra | SYNC LIVE | 12.34 s | row 296 | bar 7"
 * with "SYNC LIVE" (connected to the sync editor), "SYNC WAIT" (live mode,
 * not connected) or "SYNC OFFLINE" (live mode off). Bars count from 1: bar N
 * starts at row (N - 1) x rows per bar.
 *
 * Ownership: Controls is a plain record owned by its caller; the Timeline and
 * the SyncBridge are borrowed. A zero-filled record is valid (no timeline: the playback keys do
 * nothing) but controls_init must set the title clock before the first frame.
 * Threads: main thread; controls_key runs inside the window's event poll.
 * Failures: none; the timeline's answers are ignored.
 */
#ifndef QUILLMERE_CONTROLS_H
#define QUILLMERE_CONTROLS_H

#include <stddef.h>

struct SyncBridge;
struct Timeline;
struct Window;

/* What the keys asked for, and when the title was last set. */
struct Controls {
    Timeline* timeline;         /* borrowed; the playback keys act on it */
    int quit_requested;         /* set by Escape; the frame loop ends */
    int reload_requested;       /* set by F5; cleared by take_reload_request */
    double last_title_time;     /* wall clock of the last title refresh; -1 before */
    int editing;                /* 1: the editing build's keys and title */
    int track_reload_requested; /* set by F6 (editing); cleared by take_track_reload_request */
    const SyncBridge* bridge;   /* borrowed (editing): sync state and rows per second */
    int rows_per_bar;           /* rows in one bar (editing); Page Up and Down move this far */
};

/* Room for the editing build's title, terminator included. */
enum { kEditTitleSize = 640 };

/* The window's title from the first frame on. */
extern const char* const kDemoTitle;

/* Clears the requests, borrows `timeline` and makes the next title refresh due. */
void controls_init(Controls* c, Timeline* timeline);

/* Turns on the editing build's keys and title: the bridge gives the sync
 * state and the rows per second, `rows_per_bar` the length of a bar. */
void controls_enable_editing(Controls* c, const SyncBridge* bridge, int rows_per_bar);

/* One key event: GLFW's key code and action. */
void controls_key(Controls* c, int key, int action);

/* controls_key in the window's KeyHandler form (`user` is the Controls). */
void controls_key_handler(void* user, int key, int action);

/* 1 once for each F5 request since the last call (then cleared), else 0. */
int take_reload_request(Controls* c);

/* 1 once for each F6 request since the last call (then cleared), else 0. */
int take_track_reload_request(Controls* c);

/* "SYNC LIVE" when live and connected, "SYNC WAIT" when live only,
 * "SYNC OFFLINE" otherwise. */
const char* sync_state_label(int live, int connected);

/* The editing build's title for `seconds` of timeline into dst (cut to
 * fit): kDemoTitle, `label`, the seconds to two decimals, the whole row and
 * the bar. A rows_per_second or rows_per_bar that is not positive leaves
 * out the row and the bar. */
void format_edit_title(char* dst, size_t size, const char* label, double seconds,
                       double rows_per_second, int rows_per_bar);

/* 1 when a title refresh is due at `wall_seconds` (and records it), else 0. */
int title_due(Controls* c, double wall_seconds);

/* Sets the window's title when a refresh is due: kDemoTitle, or in the
 * editing build the composed title for timeline_seconds, the frame's time. */
void update_title(Controls* c, Window* w, double wall_seconds, double timeline_seconds);

#endif
