/* frame_writer: a bounded queue of frame buffers and the thread that
 * writes them through a sink. */
#include "frame_writer.h"

#include "process.h"
#include "fs.h"

#include <stb_image_write.h>

#include <deque>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

/* One frame waiting to be written. */
struct QueuedFrame {
    unsigned char* buffer;
    long index;
};

// Shared by the producing thread and the writer thread. A buffer goes from free_buffers to the
// caller (acquire), then to ready (submit), then to the sink, and then back to free_buffers.
struct FrameQueue {
    int width = 0;
    int height = 0;
    FrameSink sink = nullptr;
    void* user = nullptr;
    std::vector<unsigned char*> buffers; /* every buffer, for freeing */
    std::vector<unsigned char*> free_buffers;
    std::deque<QueuedFrame> ready;
    OsLock* lock = nullptr; /* guards everything below and the two lists above */
    bool stopping = false;
    bool failed = false;
    // Counts only frames the sink finished; frames skipped after a failure are not counted.
    long written = 0; /* frames the sink finished */
    OsThread* thread = nullptr;
};

/* The writer's thread: writes ready frames in order until asked to stop
 * with nothing left (or after a failure, drops the rest). */
static void write_frames(void* arg)
{
    FrameQueue* q = (FrameQueue*)arg;
    os_lock_take(q->lock);
    for (;;) {
        // Sleeps until a frame is ready or a stop is asked. Once stopping, frames already queued
        // are still written before the loop ends.
        while (!q->stopping && q->ready.empty())
            os_lock_wait(q->lock);
        if (q->ready.empty())
            break;
        // The entry is copied and the lock dropped for the sink call. This lets the caller keep
        // acquiring and submitting while a slow encoder or disk write runs.
        const QueuedFrame frame = q->ready.front();
        q->ready.pop_front();
        const bool skip = q->failed;
        os_lock_give(q->lock);
        const int ok = skip ? 0 : q->sink(q->user, frame.buffer, q->width, q->height, frame.index);
        os_lock_take(q->lock);
        // A skipped frame has ok 0, so failed stays set. Its buffer still returns to free_buffers.
        if (!ok)
            q->failed = true;
        else if (!skip)
            ++q->written;
        q->free_buffers.push_back(frame.buffer);
        // Both sides wait on the same lock, so this wakes an acquire waiting for a free buffer.
        os_lock_wake(q->lock);
    }
    os_lock_give(q->lock);
}

/* Frees the buffers, the lock and the queue (the thread has ended). */
static void free_queue(FrameQueue* q)
{
    // Frees every buffer, including any still listed in ready or free_buffers.
    for (unsigned char* b : q->buffers)
        free(b);
    os_lock_destroy(q->lock);
    delete q;
}

int frame_writer_start(FrameWriter* fw, int width, int height, int buffers, FrameSink sink,
                       void* user)
{
    // The record is zero-filled first, so after a failed start queue is NULL and the other calls
    // return at once.
    memset(fw, 0, sizeof(*fw));
    FrameQueue* q = new FrameQueue;
    q->width = width;
    q->height = height;
    q->sink = sink;
    q->user = user;
    q->lock = os_lock_create();
    const size_t bytes = (size_t)width * (size_t)height * 4u;
    // At least two buffers are made. A missing lock or a failed malloc ends the loop early, and
    // the check below then starts no thread.
    for (int i = 0; q->lock && i < (buffers < 2 ? 2 : buffers); ++i) {
        unsigned char* b = (unsigned char*)malloc(bytes);
        if (!b)
            break;
        q->buffers.push_back(b);
        q->free_buffers.push_back(b);
    }
    if (q->lock && (int)q->buffers.size() == (buffers < 2 ? 2 : buffers))
        q->thread = os_thread_start(write_frames, q);
    // The thread never started, so free_queue can release everything gathered so far.
    if (!q->thread) {
        free_queue(q);
        return 0;
    }
    fw->queue = q;
    return 1;
}

unsigned char* frame_writer_acquire(FrameWriter* fw)
{
    FrameQueue* q = fw->queue;
    if (!q)
        return NULL;
    os_lock_take(q->lock);
    // Blocks while every buffer is in use. After a failure the thread wakes it, and it returns
    // NULL so the caller makes no more frames.
    while (!q->failed && q->free_buffers.empty())
        os_lock_wait(q->lock);
    unsigned char* b = NULL;
    if (!q->failed) {
        b = q->free_buffers.back();
        q->free_buffers.pop_back();
    }
    os_lock_give(q->lock);
    return b;
}

void frame_writer_submit(FrameWriter* fw, unsigned char* buffer, long index)
{
    FrameQueue* q = fw->queue;
    if (!q || !buffer)
        return;
    os_lock_take(q->lock);
    // Nothing bounds ready here; it stays bounded because acquire blocks once every buffer is out.
    q->ready.push_back(QueuedFrame{buffer, index});
    os_lock_wake(q->lock);
    os_lock_give(q->lock);
}

int frame_writer_failed(const FrameWriter* fw)
{
    FrameQueue* q = fw->queue;
    if (!q)
        return 0;
    os_lock_take(q->lock);
    const int failed = q->failed ? 1 : 0;
    os_lock_give(q->lock);
    return failed;
}

int frame_writer_finish(FrameWriter* fw, int discard)
{
    FrameQueue* q = fw->queue;
    if (!q)
        return 0;
    os_lock_take(q->lock);
    // Discarding returns the queued buffers unused and sets failed. The thread then exits at once,
    // and the result is 0.
    if (discard) {
        for (const QueuedFrame& f : q->ready)
            q->free_buffers.push_back(f.buffer);
        q->ready.clear();
        q->failed = true;
    }
    q->stopping = true;
    os_lock_wake(q->lock);
    os_lock_give(q->lock);
    os_thread_join(q->thread);
    // Read without the lock, since the thread has been joined.
    const int ok = q->failed ? 0 : 1;
    fw->written = q->written;
    free_queue(q);
    fw->queue = NULL;
    return ok;
}

/* ------------------------------------------------------------------------ */
/* Sinks                                                                    */
/* ------------------------------------------------------------------------ */

int write_frame_to_pipe(void* user, const unsigned char* rgba, int width, int height, long index)
{
    (void)index;
    EncoderPipe* pipe = (EncoderPipe*)user;
    const size_t bytes = (size_t)width * (size_t)height * 4u;
    pipe->result = child_write(pipe->child, rgba, bytes, pipe->stall_seconds);
    // errno is kept only for CHILD_BROKEN; other results store 0.
    pipe->error = pipe->result == CHILD_BROKEN ? errno : 0;
    return pipe->result == CHILD_WROTE;
}

int png_frame_path(char* dst, size_t size, const char* folder, long index)
{
    // Example: folder "out" and index 42 give "out/frame_000042.png". %06ld pads to six digits,
    // and larger numbers just grow longer.
    const int n = snprintf(dst, size, "%s/frame_%06ld.png", folder, index);
    return n > 0 && (size_t)n < size;
}

/* Where stb's encoder hands over the PNG file: into the open .part file. */
struct PngFile {
    fs_file* file;
    int error; /* the first write's errno, 0 while fine */
};

/* stb_image_write's output callback. */
static void write_png_bytes(void* context, void* data, int size)
{
    PngFile* out = (PngFile*)context;
    // After the first failed write, later bytes are dropped, so error keeps that first errno.
    if (out->error == 0 && size > 0)
        out->error = fs_write(out->file, data, (size_t)size);
}

int write_png_frame(void* user, const unsigned char* rgba, int width, int height, long index)
{
    PngFolder* png = (PngFolder*)user;
    const size_t pixels = (size_t)width * (size_t)height;
    // The RGB copy is allocated on the first frame and reused; its size comes from this writer's
    // width and height.
    if (!png->rgb) {
        /* Level 4 of stb's 9 (default 8): files a little larger, written
         * about twice as fast. Set before the first frame, on this thread. */
        stbi_write_png_compression_level = 4;
        png->rgb = (unsigned char*)malloc(pixels * 3u);
    }
    if (!png->rgb) {
        snprintf(png->failure, sizeof(png->failure), "out of memory for a PNG frame");
        return 0;
    }
    // Drops the alpha byte of each pixel: RGBA becomes RGB.
    for (size_t i = 0; i < pixels; ++i)
        memcpy(png->rgb + 3 * i, rgba + 4 * i, 3);

    char path[4200];
    char part[4210];
    if (!png_frame_path(path, sizeof(path), png->folder, index)) {
        snprintf(png->failure, sizeof(png->failure), "path too long: %s/frame_%06ld.png",
                 png->folder, index);
        return 0;
    }
    snprintf(part, sizeof(part), "%s.part", path);
    PngFile out = {NULL, 0};
    int err = fs_create_new(part, NULL, &out.file);
    // fs_create_new refuses an existing .part, and that case is reported as another capture
    // writing there.
    if (err == EEXIST) {
        snprintf(png->failure, sizeof(png->failure),
                 "%s exists: another capture is writing in %s (remove it if none is)", part,
                 png->folder);
        return 0;
    }
    if (err) {
        snprintf(png->failure, sizeof(png->failure), "cannot write %s: %s", part, strerror(err));
        return 0;
    }
    /* stb reports only a failed allocation; the writes are checked here. */
    const int encoded =
        stbi_write_png_to_func(write_png_bytes, &out, width, height, 3, png->rgb, width * 3);
    err = out.error;
    const int closed = fs_sync_close(out.file);
    // The close's error counts only when no write failed, so the first error is the one reported.
    if (!err)
        err = closed;
    if (!encoded || err) {
        if (err)
            snprintf(png->failure, sizeof(png->failure), "cannot write %s: %s", part,
                     strerror(err));
        else
            snprintf(png->failure, sizeof(png->failure), "out of memory for a PNG frame");
        fs_remove(part);
        return 0;
    }
    // The frame is encoded into .part and renamed only when complete. An interrupted write leaves
    // at most a .part file, never a partial frame file.
    err = fs_rename_over(part, path);
    if (err) {
        snprintf(png->failure, sizeof(png->failure), "cannot rename %s to %s: %s", part, path,
                 strerror(err));
        fs_remove(part);
        return 0;
    }
    return 1;
}

void png_folder_release(PngFolder* png)
{
    free(png->rgb);
    // Zero-filling makes a second release harmless, since free(NULL) does nothing.
    memset(png, 0, sizeof(*png));
}
