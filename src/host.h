/* host: what surrounds the player's frame loop, a desktop process or a web
 * page.
 *
 * On the desktop (host_native.cpp) the frame loop is a plain loop, the demo
 * plays from start-up on and ends when its wall-clock time is up. In a
 * browser (host_web.cpp) the browser calls the frame function once per
 * animation frame; the page starts the soundtrack only after a user gesture,
 * so the first frame is drawn and then the page waits, showing "Click or
 * press a key to start"; at the end of the demo's time the last frame stays
 * and the page offers "Play again", which starts from 0 on the next gesture.
 * The page calls quillmere_host_start (exported from host_web.cpp) on each
 * gesture it gives the player.
 *
 * Ownership: the Timeline is the caller's and must outlive the frame loop.
 * Threads: main thread only.
 * Failures: none of its own; host_start_failed tells the page that start-up
 * failed (already reported on stderr), so it can show why.
 */
#ifndef QUILLMERE_HOST_H
#define QUILLMERE_HOST_H

struct Timeline;

/* One pass of the frame loop; 0 once the loop must end. */
typedef int (*FrameFunction)(void* user);

/* Calls frame(user) once per display frame until it answers 0. On the
 * desktop it then returns; in a browser it never returns (the stack of its
 * caller stays as it is, since the browser calls the frame function later). */
void run_frames(FrameFunction frame, void* user);

/* After start-up, before the first frame: the page holds `timeline` paused
 * at its start until the gesture. Nothing on the desktop. */
void host_ready(Timeline* timeline);

/* 1 when a frame is to be drawn at wall-clock `wall_seconds`; 0 while the page
 * waits for a gesture with the frame already drawn. Always 1 on the desktop. */
int host_frame_wanted(double wall_seconds);

/* After a drawn frame at `wall_seconds`: 1 when the run is over because
 * `run_seconds` (0: no limit) have passed since the demo started playing.
 * The page answers 0 instead, pauses the timeline and offers to play again. */
int host_run_over(double wall_seconds, double run_seconds);

/* Start-up failed (reported already): the page shows what was reported. */
void host_start_failed(void);

#endif
