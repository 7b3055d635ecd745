/* frame_writer: hands finished frames to another thread that writes them.
 *
 * The capture loop fills frame buffers (width x height RGBA bytes, rows from
 * the top) and submits them; a thread of the writer's own passes them, in
 * order, to a sink function: into the encoder's pipe (write_frame_to_pipe),
 * or as PNG files into a folder (write_png_frame). The loop thus draws the
 * next frame while the last one is written. A fixed number of buffers,
 * allocated at the start, is all the memory it takes however long the
 * capture: when all are waiting to be written, acquiring one waits.
 *
 * Usage: frame_writer_start, then per frame frame_writer_acquire, fill,
 * frame_writer_submit; frame_writer_finish at the end (or to give up).
 *
 * Ownership: a FrameWriter is a plain record owned by its caller; it owns its
 * queue, buffers and thread while started. The sink's `user` is borrowed and
 * must outlive frame_writer_finish. A zero-filled record is valid (not
 * started) and frame_writer_finish on it, or twice, does nothing.
 *
 * Threads: every function is called from one thread (the capture loop's);
 * the sink runs on the writer's thread only, one frame at a time.
 *
 * Failures: a sink answers 0 for a frame it could not write, and keeps why
 * in its own record for the caller to say (PngFolder::failure,
 * EncoderPipe::result); from then on nothing more is written,
 * frame_writer_acquire answers null and frame_writer_finish answers 0.
 */
#ifndef QUILLMERE_FRAME_WRITER_H
#define QUILLMERE_FRAME_WRITER_H

#include "process.h"

#include <stdio.h>

/* Writes frame `index` (RGBA rows from the top). 1 written, 0 failed. */
typedef int (*FrameSink)(void* user, const unsigned char* rgba, int width, int height, long index);

struct FrameQueue;

/* The queue of frames and the thread that writes them. */
struct FrameWriter {
    FrameQueue* queue; /* owned; null while not started */
    long written;      /* frames the sink finished, set by frame_writer_finish */
};

/* Where write_png_frame puts the frames. Zero-filled: nothing set. */
struct PngFolder {
    const char* folder; /* borrowed; the frames' folder, without a trailing separator */
    unsigned char*
        rgb; /* one frame's RGB bytes, made on the first frame; freed by png_folder_release */
    char failure[8700]; /* why a frame could not be written ("cannot write PATH: REASON") */
};

/* Where write_frame_to_pipe puts the frames. */
struct EncoderPipe {
    ChildProcess* child;  /* borrowed; the running encoder */
    double stall_seconds; /* a frame the encoder takes nothing of for this long fails */
    ChildWrite result;    /* how the last frame's write ended */
    int error;            /* errno of a CHILD_BROKEN write */
};

/* Allocates `buffers` frame buffers (at least 2) of width x height x 4
 * bytes and starts the thread. 1 started, 0 out of memory (nothing left). */
int frame_writer_start(FrameWriter* fw, int width, int height, int buffers, FrameSink sink,
                       void* user);

/* A free buffer to fill, waiting while all are queued; null once a frame
 * failed or when not started. */
unsigned char* frame_writer_acquire(FrameWriter* fw);

/* Queues the buffer from frame_writer_acquire as frame `index`. */
void frame_writer_submit(FrameWriter* fw, unsigned char* buffer, long index);

/* 1 once a frame failed to be written. */
int frame_writer_failed(const FrameWriter* fw);

/* Writes what is queued (or drops it when `discard`), ends the thread, frees
 * the buffers and clears the queue; `written` then holds the number of
 * frames the sink finished. 1 when every submitted frame was written, 0
 * otherwise (or when dropped). */
int frame_writer_finish(FrameWriter* fw, int discard);

/* FrameSink into an EncoderPipe (`user`): the RGBA bytes as they are,
 * through child_write, which gives up on a stop signal or a stall. */
int write_frame_to_pipe(void* user, const unsigned char* rgba, int width, int height, long index);

/* FrameSink into a PngFolder (`user`): FOLDER/frame_NNNNNN.png, RGB, written
 * under FOLDER/frame_NNNNNN.png.part and renamed when whole, so a frame
 * file under its own name is always complete. The .part file is created
 * exclusively (never through a link; one that is there belongs to another
 * capture and fails the frame), and every write, the flush to disk and the
 * close are checked. Failures name the file and the reason, in
 * png->failure. */
int write_png_frame(void* user, const unsigned char* rgba, int width, int height, long index);

/* Frees the PngFolder's buffer and zero-fills it. */
void png_folder_release(PngFolder* png);

/* The path of frame `index` in `folder` into dst: "FOLDER/frame_000042.png".
 * 0 when it does not fit. */
int png_frame_path(char* dst, size_t size, const char* folder, long index);

#endif
