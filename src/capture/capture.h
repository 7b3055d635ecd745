/* capture: renders the demo offline, frame-exact, to a video or PNG frames.
 *
 *   quillmere --render OUT [--size WxH] [--fps N] [--from S] [--to S]
 *             [--supersample K] [--ffmpeg PATH] [--start-number N]
 *             [--frames FIRST:COUNT] [--resume]
 *
 * OUT ending in ".mp4" or ".mkv" is a video: H.264 in yuv420p (crf 18) at
 * exactly N frames a second, with the soundtrack (AAC in MP4, FLAC in
 * Matroska, which cannot hide AAC's encoder delay). OUT naming a folder,
 * or ending in '/', gets PNG frames frame_000000.png, frame_000001.png, ...
 * (numbered from --start-number).
 * Defaults: 1920x1080, 60 fps, from 0 to the soundtrack's end (80 s without
 * one), supersampling 1. Frame i shows the timeline at exactly from + i/fps
 * (the main loop steps a TIMELINE_STEPPED timeline), and the number of
 * frames is round((to - from) * fps).
 *
 * How a frame travels: the renderer draws both passes into a target K
 * times the size in each dimension; the read-back (capture_readback.h)
 * averages it down, flips it and reads it into a ring of pixel-buffer
 * objects; the frame read kRingSize - 1 frames ago is then mapped and handed
 * to the frame writer (frame_writer.h), whose own thread pipes it into the
 * encoder (capture_encoder.h: ffmpeg, a child process found on PATH, or
 * --ffmpeg) or writes it as a PNG file. So the GPU copies while the next
 * frame renders, the encoder works while the next frames render, and memory
 * stays a fixed number of frames whatever the length. The progress line
 * (capture_progress.h) follows the frames finished.
 *
 * The soundtrack is decoded by miniaudio's decoder, as the player decodes
 * it, from the sample the player would seek to for `from`, for exactly
 * N / fps seconds (silence past its end), into a raw file beside the video
 * that ffmpeg muxes in: the first frame and the first sample line up, and
 * the sound is as long as the picture. No playback device is opened.
 *
 * Nothing half-made carries OUT's name: a video is written as OUT.part and
 * renamed when ffmpeg has finished it (OUT.part.pcm, the sound, is removed
 * either way; on POSIX its name goes as soon as it is made, ffmpeg reading
 * it through a descriptor); a PNG frame is written as frame_NNNNNN.png.part
 * and renamed when whole, so a stopped capture keeps the whole frames made
 * before it. Frame i is file number start_number + i; --frames FIRST:COUNT
 * makes only the capture's frames FIRST.. FIRST + COUNT - 1, each at its
 * time and under its number in the whole run. A PNG capture
 * holds a lock on its folder for its whole run (file_lock.h: a second
 * capture into it stops at once, naming the first's process) and writes
 * there the record of its settings (capture_folder.h). A resumed capture
 * (settings.resume) refuses a folder whose record gives other pictures
 * under the same file numbers, keeps the frame files that are whole PNG
 * frames of its size, and draws only the others: since a frame depends on
 * its time alone, it ends with the files one whole run would have made.
 * Every such file is created exclusively, never through a link
 * planted under its name: one that is there belongs to another capture,
 * and this one stops with a message saying so. ffmpeg gets OUT.part open
 * (process.h), not a name to open.
 *
 * Stops: Ctrl-C and SIGTERM end a capture in any state within about a
 * second (a frame still drawing first finishes): the pipe into ffmpeg never
 * blocks past a stop, ffmpeg and whatever it started are ended and reaped.
 * An encoder that takes nothing of a frame for settings.stall_seconds
 * fails the capture ("ffmpeg stalled: nothing read for 30 s; nothing
 * written to OUT.").
 *
 * Usage (main's story): capture_settings_parse, catch_stop_signals (from
 * the start: a stop during start-up is kept, and ends it at the next look)
 * and capture_check_output before the window opens,
 * capture_load_soundtrack (never waits: a soundtrack that is no regular
 * file is refused at once) and capture_resolve_end once the programs are
 * built, capture_stopped_in_start_up, capture_begin (which looks for a stop
 * again), then per frame: draw into
 * capture_draw_target, capture_submit_frame; capture_finish at the end (or
 * when capture_should_stop says so); capture_release in the teardown.
 *
 * Ownership: a Capture is a plain record owned by its caller. It owns its GL
 * objects (targets, resolve program, buffers, fences), the soundtrack's
 * decoder, the frame writer and the encoder process. The settings' strings
 * point into argv. A zero-filled record is valid and capture_release on it,
 * or twice, is harmless.
 *
 * Threads: the thread that holds the OpenGL context; the frame writer runs
 * its own thread inside.
 *
 * Failures: one line on stderr each, with its cause. Bad values: "--size:
 * ...", "--fps: ...", and so on (exit code 2). A folder that cannot be
 * written, a missing ffmpeg, an encoder or file failure (every write,
 * flush and close is checked: a full disk says so), Ctrl-C or SIGTERM:
 * exit code 1, and under OUT's name nothing (PNG frames: only whole
 * frames). So do a PNG folder another capture holds ("Another capture
 * (process 1234) is writing in 'fr/'.") and a resume whose settings differ
 * from the folder's record ("Cannot resume in 'fr/': it was captured with
 * --size 64x36, this run asks for --size 128x72."), before any frame. The frame counts in those lines count frames finished: handed
 * whole to ffmpeg, or complete on disk (a resumed capture's kept ones
 * included).
 */
#ifndef QUILLMERE_CAPTURE_H
#define QUILLMERE_CAPTURE_H

#include "capture_encoder.h"
#include "capture_progress.h"
#include "capture_readback.h"
#include "capture_settings.h"
#include "file_lock.h"
#include "frame_writer.h"
#include "renderer.h"

/* A capture run. */
struct Capture {
    CaptureSettings settings;   /* what was asked */
    CaptureReadback readback;   /* the drawn frames, resolved and read back */
    long kept;                  /* frames a resumed capture found complete and kept */
    unsigned char* kept_frames; /* resuming: 1 per frame whose file is kept (owned) */
    int unrecorded;             /* resuming: the folder had frames but no record */
    FileLock lock;              /* PNG output: the folder's lock, held for the run */
    FrameWriter writer;         /* the thread writing frames */
    PngFolder png;              /* PNG output's folder */
    CaptureEncoder encoder;     /* a video's ffmpeg, its files and the soundtrack */
    char folder[4200];          /* PNG output: OUT without its trailing '/' */
    CaptureProgress progress;   /* the progress line */
};

/* Before anything is drawn: there is a display for the hidden window
 * ("No display: ... Run it under Xvfb: xvfb-run -a ..."), OUT's folder can
 * be written in, and for a video ffmpeg exists. 1 fine, 0 not (one line on
 * stderr; exit code 1). Writes nothing that stays. */
int capture_check_output(const CaptureSettings* s);

/* Opens `path` with miniaudio's decoder, without a device: "Audio loaded:
 * PATH (N.NN sec)", or the reason and "Continuing without audio.", as the
 * player says them. Answers the soundtrack's length in seconds, 0 without. */
double capture_load_soundtrack(Capture* c, const char* path);

/* Between the steps of the start-up (the settings' end resolved): 1 when a
 * stop signal came meanwhile, after "Capture stopped by SIGNAL after 0 of N
 * frames; nothing written to OUT." (a PNG folder: "...; the frames finished
 * before it are in OUT."); the start-up then ends with exit code 1, having
 * made nothing. 0 otherwise. */
int capture_stopped_in_start_up(Capture* c, const CaptureSettings* s);

/* Takes the settings (their end resolved), makes the targets, the resolve
 * pass and the buffers, and opens the output
 * (the PNG folder, or the sound file and ffmpeg), catching Ctrl-C and
 * SIGTERM from now on. A resumed capture says how many frames are there
 * already. 0 when ready; otherwise the exit code, reported: 2 for a size
 * beyond the OpenGL limits, 1 for anything else (a stop that came before
 * included: then nothing is made). */
int capture_begin(Capture* c, const CaptureSettings* s);

/* Where frame i's two passes draw; its size is the frame's. */
const RenderTarget* capture_draw_target(const Capture* c);

/* 1 when frame `index` (0 at the run's first frame) is not to be drawn: a resumed PNG
 * capture found its file complete, and counts it as finished. Resuming
 * also removes the frame's leftover FILE.part, the remains of a run that
 * was killed while writing it. 0: draw it and submit it. */
int capture_frame_kept(Capture* c, long index);

/* The frame just drawn becomes frame `index` (0 at the run's first frame): resolved, read
 * back, and the frame read earliest handed to the writer; the progress
 * line is updated. */
void capture_submit_frame(Capture* c, long index);

/* 1 once the capture must stop early: a stop signal, or a frame that could
 * not be written. */
int capture_should_stop(const Capture* c);

/* Ends the capture: the frames still in the ring are written, the output
 * closed and moved to its name, and the final line printed; or, after a
 * stop, everything half-made removed and what happened said. The exit
 * code: 0 done, 1 not. */
int capture_finish(Capture* c);

/* Releases what is left (removing an unfinished output), in the context;
 * zero-fills the record. */
void capture_release(Capture* c);

#endif
