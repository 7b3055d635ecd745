/* capture_progress: the capture's progress line and its clock.
 *
 * "Frame D of N (P%), F fps, M:SS elapsed, ETA M:SS" on stderr: redrawn in
 * place on a terminal (at most four times a second, the line cleared after
 * it), else a line of its own every few seconds; the last frame's line is
 * always shown. The capture's final line reads its elapsed time from here.
 *
 * Usage: progress_start when the first frame is about to be drawn,
 * progress_report after each finished frame, progress_end_line before any
 * other message.
 *
 * Ownership: a CaptureProgress is a plain record inside the Capture; it
 * owns nothing. A zero-filled record is valid (no line is up).
 *
 * Threads: the capture loop's.
 *
 * Failures: none; a line that stderr does not take is lost.
 */
#ifndef QUILLMERE_CAPTURE_PROGRESS_H
#define QUILLMERE_CAPTURE_PROGRESS_H

#include <stddef.h>

/* Where the progress line stands. */
struct CaptureProgress {
    double started;     /* steady clock at progress_start, seconds */
    double last_report; /* steady clock of the last progress line */
    int shown;          /* 1 while a terminal progress line is up */
};

/* Steady-clock seconds. */
double progress_now(void);

/* "M:SS" (or "H:MM:SS") of `seconds`, rounded, into dst. */
void progress_format_duration(char* dst, size_t size, double seconds);

/* Starts the clock: the elapsed time counts from now. */
void progress_start(CaptureProgress* p);

/* The line after `done` of `total` frames, when it is time for one. */
void progress_report(CaptureProgress* p, long done, long total);

/* Ends a terminal's progress line, so that the next message has its own. */
void progress_end_line(CaptureProgress* p);

/* Seconds since progress_start. */
double progress_elapsed(const CaptureProgress* p);

#endif
