/* capture_readback: the capture's frames from the GPU to the frame writer.
 *
 * The renderer draws both passes into `frame`, a target K times the size in
 * each dimension; readback_frame's resolve pass averages each K x K block
 * into `resolved` (the requested size), flipping it so that rows run from
 * the top; glReadPixels copies it into one of a ring of kRingSize
 * pixel-buffer objects and a fence marks the copy. Before a slot is used
 * again, the frame read into it is mapped and handed to the frame writer.
 * So the GPU copies while the next frame renders, and memory stays a fixed
 * number of frames whatever the length.
 *
 * Usage: readback_make once the context is current; per frame, draw into
 * `frame` and call readback_frame; readback_collect_all once the last
 * frame is drawn; readback_release in the teardown.
 *
 * Ownership: a CaptureReadback is a plain record inside the Capture; it
 * owns its GL objects (targets, resolve program, vertex array, buffers,
 * fences). The frame writer is borrowed per call. A zero-filled record is
 * valid and readback_release on it, or twice, is harmless.
 *
 * Threads: the thread that holds the OpenGL context.
 *
 * Failures: a size beyond this OpenGL's limits is said in one line
 * ("--size WxH is larger than OpenGL allows here (SxS)"; exit code 2); a
 * target or the resolve program that cannot be made is said by the
 * renderer (exit code 1). A stop signal while waiting on a fence leaves the
 * frame unread; a writer that failed takes no more frames (it says why).
 */
#ifndef QUILLMERE_CAPTURE_READBACK_H
#define QUILLMERE_CAPTURE_READBACK_H

#include "capture_settings.h"
#include "frame_writer.h"
#include "renderer.h"

/* Buffers in the ring of pixel-buffer objects. */
enum { kRingSize = kCaptureRingSize };

/* The targets and the ring of reads in flight. */
struct CaptureReadback {
    RenderTarget frame;        /* both passes draw here: K x the size, RGBA8 */
    RenderTarget resolved;     /* the frame averaged down and flipped: the size, RGBA8 */
    GLuint resolve_program;    /* the resolve pass; 0 while none */
    GLint loc_factor;          /* its "uFactor" */
    GLuint vao;                /* the resolve pass's empty vertex array; 0 while none */
    GLuint pbo[kRingSize];     /* pixel-buffer objects the frames are read into */
    GLsync fence[kRingSize];   /* set when a read was issued; null when none pending */
    long pbo_frame[kRingSize]; /* frame number read into each buffer */
    long submitted;            /* frames read so far */
    int width;                 /* the output size */
    int height;
};

/* The targets (width x height, drawn `supersample` times that each way),
 * the resolve program and the ring. 0 ready, else the exit code: 2 for a
 * size beyond the OpenGL limits (said here), 1 for anything else. */
int readback_make(CaptureReadback* r, int width, int height, int supersample);

/* The frame just drawn into `frame` is resolved and read into the next
 * slot as frame `number` (the file's number; 0 for a video), after the
 * frame read into that slot earlier went to `writer`. */
void readback_frame(CaptureReadback* r, FrameWriter* writer, long number);

/* The frames still in the ring, oldest first, to `writer`. */
void readback_collect_all(CaptureReadback* r, FrameWriter* writer);

/* Deletes the GL objects, in the context; zero-fills the record. */
void readback_release(CaptureReadback* r);

#endif
