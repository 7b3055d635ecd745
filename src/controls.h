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
 * The title becomes "Vanterra" on the first frame and is set again at most
 * once per 0.25 s of wall clock (counted from the last refresh).
 *
 * Ownership: Controls is a plain record owned by its caller; the Timeline is
 * borrowed. A zero-filled record is valid (no timeline: the playback keys do
 * nothing) but controls_init must set the title clock before the first frame.
 * Threads: main thread; controls_key runs inside the window's event poll.
 * Failures: none; the timeline's answers are ignored.
 */
#ifndef QUILLMERE_CONTROLS_H
#define QUILLMERE_CONTROLS_H

struct Timeline;
struct Window;

/* What the keys asked for, and when the title was last set. */
struct Controls {
    Timeline* timeline;      /* borrowed; the playback keys act on it */
    int quit_requested;      /* set by Escape; the frame loop ends */
    int reload_requested;    /* set by F5; cleared by take_reload_request */
    double last_title_time;  /* wall clock of the last title refresh; -1 before */
};

/* The window's title from the first frame on. */
extern const char* const kDemoTitle;

/* Clears the requests, borrows `timeline` and makes the next title refresh due. */
void controls_init(Controls* c, Timeline* timeline);

/* One key event: GLFW's key code and action. */
void controls_key(Controls* c, int key, int action);

/* controls_key in the window's KeyHandler form (`user` is the Controls). */
void controls_key_handler(void* user, int key, int action);

/* 1 once for each F5 request since the last call (then cleared), else 0. */
int take_reload_request(Controls* c);

/* 1 when a title refresh is due at `wall_seconds` (and records it), else 0. */
int title_due(Controls* c, double wall_seconds);

/* Sets the window's title to kDemoTitle when a refresh is due. */
void update_title(Controls* c, Window* w, double wall_seconds);

#endif
