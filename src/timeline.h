/* timeline: the one owner of the demo's time.
 *
 * The demo's time, in seconds, comes from one source: the soundtrack's
 * playback position while a soundtrack is loaded, otherwise the wall clock
 * since the timeline was started. The timeline offers play, pause, seek and
 * is-playing over that source; the keys and the sync editor's callbacks both
 * act through it, and nothing else moves the soundtrack.
 *
 * A frame asks the source once (timeline_advance) and then hands that time
 * down: the bridge and the renderer read timeline_position, which costs
 * nothing. The same call takes the frame time, the wall clock since the
 * previous frame, kept within 0..0.25 s. A play, pause or seek re-reads the source at once, so
 * a frame whose sync editor paused or moved the soundtrack during the
 * bridge's update already draws the new time.
 *
 * The wall clock cannot be paused or moved: with it, play, pause, toggle and
 * seek answer 0 and change nothing, and is-playing answers 0 (no transport
 * plays), which is what the keys and the editor do without a soundtrack.
 * A capture steps the time instead: with the stepped source, frame i is at
 * exactly origin + i / rate and lasts 1 / rate, whatever the wall clock
 * says; it has no transport either.
 *
 * Ownership: a Timeline is a plain record owned by its caller. The
 * AudioPlayer is borrowed and must outlive the timeline's use; the timeline
 * never loads, starts at init or releases it. A zero-filled record is a valid
 * timeline with no source: its time is 0 and every operation answers 0.
 *
 * Threads: main thread only, like the audio player it borrows.
 * Failures: answered as 0, without a message (the player says nothing
 * either); the time is then left where it was.
 */
#ifndef QUILLMERE_TIMELINE_H
#define QUILLMERE_TIMELINE_H

struct AudioPlayer;

/* Where the time comes from. */
enum TimelineSource {
    TIMELINE_NONE = 0,       /* zero-filled: time 0, no transport */
    TIMELINE_WALL_CLOCK = 1, /* wall clock minus the origin; cannot be paused or moved */
    TIMELINE_SOUNDTRACK = 2, /* the soundtrack's playback position */
    TIMELINE_STEPPED = 3     /* origin + index / rate, set by timeline_step_to */
};

/* The demo's time and its source. Zero-filled means no source. */
struct Timeline {
    TimelineSource source; /* what timeline_advance asks */
    AudioPlayer* audio;    /* borrowed; non-null exactly for TIMELINE_SOUNDTRACK */
    double wall_origin;    /* wall-clock seconds at time 0 (wall-clock source) */
    double previous_wall;  /* wall clock of the previous frame */
    double seconds;        /* time of the current frame, from the last read of the source */
    double frame_time;     /* the current frame's duration, 0..kMaxFrameTime (stepped: 1 / rate) */
    double step_origin;    /* stepped source: time of step 0, seconds */
    int step_rate;         /* stepped source: steps per second, > 0 */
};

/* Longest frame time a frame reports, seconds: a stall does not jump. */
extern const double kMaxFrameTime;

/* Loads `path` into the zero-filled `audio` and makes it the source,
 * stopped at its start: "Audio loaded: PATH (N.NN sec)" (a note). When it
 * cannot be loaded (the player says why), "Continuing without audio." and
 * the wall clock is the source. 1 with a soundtrack, 0 without. */
int timeline_load_soundtrack(Timeline* tl, AudioPlayer* audio, const char* path);

/* The soundtrack's position as the source when `soundtrack` is non-null (a
 * loaded player, left as it is: stopped or playing), else the wall clock.
 * The wall clock's origin is set by timeline_start_clock. */
void timeline_init(Timeline* tl, AudioPlayer* soundtrack);

/* The stepped source: time `origin` at step 0, `rate` steps a second (a
 * rate below 1 counts as 1); the timeline stands at step 0. */
void timeline_init_stepped(Timeline* tl, double origin, int rate);

/* Moves a stepped timeline to step `index`: its time becomes
 * stepped_time(origin, rate, index) and its frame time 1 / rate. Nothing
 * for another source. */
void timeline_step_to(Timeline* tl, long index);

/* origin + index / rate, in double precision: the time of a capture's
 * frame `index`. */
double stepped_time(double origin, int rate, long index);

/* "Audio loaded: PATH (N.NN sec)" when `loaded` (a note: note.h), else
 * "Continuing without audio." on stderr (whoever failed to load it said
 * why). */
void timeline_report_soundtrack(const char* path, int loaded, double seconds);

/* Makes `wall_seconds` time 0 of the wall-clock source (the soundtrack
 * ignores it) and the previous frame's wall clock. Called when the frame
 * loop begins. */
void timeline_start_clock(Timeline* tl, double wall_seconds);

/* Starts a frame at wall-clock time `wall_seconds`: takes the frame time
 * and reads the source once. Answers the frame's time in seconds (also kept
 * for timeline_position). */
double timeline_advance(Timeline* tl, double wall_seconds);

/* `dt` kept within 0..kMaxFrameTime (a clock that stepped back gives 0). */
double clamp_frame_time(double dt);

/* The current frame's duration in seconds; 0.0 for a null timeline. */
double timeline_frame_time(const Timeline* tl);

/* Time of the current frame: what the last read of the source gave. 0.0 for
 * a null or zero-filled timeline. */
double timeline_position(const Timeline* tl);

/* Starts or resumes the soundtrack (from the start after its end). 1 playing,
 * 0 failed or no transport. */
int timeline_play(Timeline* tl);

/* Pauses the soundtrack, keeping its position. 1 paused, 0 failed or no
 * transport. */
int timeline_pause(Timeline* tl);

/* timeline_pause when playing, timeline_play otherwise. */
int timeline_toggle(Timeline* tl);

/* Moves the soundtrack to `seconds` (the player bounds it to the
 * soundtrack), keeping the playing state. 1 moved, 0 failed or no transport. */
int timeline_seek(Timeline* tl, double seconds);

/* Moves the soundtrack by `delta` seconds from its position at this moment
 * (not the frame's time), as timeline_seek does. */
int timeline_skip(Timeline* tl, double delta);

/* 1 while the soundtrack plays; 0 when paused, without a transport, or for a
 * null timeline. */
int timeline_is_playing(const Timeline* tl);

#endif
