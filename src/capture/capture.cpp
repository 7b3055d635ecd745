/* capture: the offline render to a video or PNG frames. The run: the
 * output's checks, the PNG folder, the frames' way through the read-back,
 * the writer and the encoder, and the last line. */
#include "capture.h"

#include "capture_folder.h"
#include "fs.h"
#include "glfw_platform.h"
#include "options.h"
#include "sync.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const int kWriterBuffers = kCaptureWriterBuffers; /* frames queued for the writer */

/* ------------------------------------------------------------------------ */
/* Output checks                                                            */
/* ------------------------------------------------------------------------ */

/* The folder that holds `path`: "." when it names none, "/" for the root. */
static void parent_folder(char* dst, size_t size, const char* path)
{
    if (!dirname_from_argv0(path, dst, size))
        snprintf(dst, size, "%s", ".");
    else if (!dst[0])
        snprintf(dst, size, "%s", "/");
}

/* 1 when a file can be created in `folder`: one of a name of our own is
 * created exclusively (never through a link planted there), then removed. */
static int folder_writable(const char* folder)
{
    char probe[4300];
    int err = EEXIST;
    for (int attempt = 0; attempt < 8 && err == EEXIST; ++attempt) {
        snprintf(probe, sizeof(probe), "%s/.quillmere-capture-probe-%08lx", folder,
                 fs_unique_number() & 0xfffffffful);
        fs_file* f = NULL;
        err = fs_create_new(probe, NULL, &f);
        if (!err) {
            (void)fs_sync_close(f);
            fs_remove(probe);
        }
    }
    if (err) {
        fprintf(stderr, "Cannot write in '%s': %s\n", folder, strerror(err));
        return 0;
    }
    return 1;
}

/* Says that `path`, where the frames go, is something else than a folder. */
static void say_not_a_folder(const char* path)
{
    fprintf(stderr, "Cannot write in '%s': it is not a folder\n", path);
}

int capture_check_output(const CaptureSettings* s)
{
    if (glfw_no_display()) {
        fputs(
            "No display: a capture draws in a hidden window, and neither DISPLAY nor "
            "WAYLAND_DISPLAY is set. Run it under Xvfb: xvfb-run -a build/quillmere --render ...\n",
            stderr);
        return 0;
    }
    char path[4200];
    if (!capture_out_path(s, path, sizeof(path))) {
        fprintf(stderr, "--render: path too long: %s\n", s->out);
        return 0;
    }
    if (s->output == CAPTURE_PNG) {
        /* A folder still to be made needs a parent that takes it. */
        const int status = fs_dir_status(path);
        if (status == 0)
            return folder_writable(path);
        if (status == ENOTDIR) {
            say_not_a_folder(path);
            return 0;
        }
        char parent[4200];
        parent_folder(parent, sizeof(parent), path);
        return folder_writable(parent);
    }
    char parent[4200];
    parent_folder(parent, sizeof(parent), path);
    if (!folder_writable(parent))
        return 0;
    if (!program_exists(s->ffmpeg)) {
        fprintf(stderr, "ffmpeg not found: '%s' (install it, or name it with --ffmpeg PATH)\n",
                s->ffmpeg);
        return 0;
    }
    return 1;
}

double capture_load_soundtrack(Capture* c, const char* path)
{
    return encoder_load_soundtrack(&c->encoder, path);
}

/* ------------------------------------------------------------------------ */
/* PNG frames                                                               */
/* ------------------------------------------------------------------------ */

/* The file name of frame i in the PNG folder into dst (numbered from
 * --start-number). 0 when it does not fit. */
static int png_path_of(const Capture* c, char* dst, size_t size, long i)
{
    return png_frame_path(dst, size, c->folder, capture_file_number(&c->settings, i));
}

/* Takes the folder's lock for the whole run: a second capture into the
 * same folder stops here, before it touches anything. 1 held. */
static int lock_png_folder(Capture* c)
{
    char path[4300];
    snprintf(path, sizeof(path), "%s/%s", c->folder, kCaptureLockName);
    long holder = 0;
    const int err = file_lock_take(&c->lock, path, &holder);
    if (err == EAGAIN && holder)
        fprintf(stderr, "Another capture (process %ld) is writing in '%s'.\n", holder,
                c->settings.out);
    else if (err == EAGAIN)
        fprintf(stderr, "Another capture is writing in '%s'.\n", c->settings.out);
    else if (err)
        fprintf(stderr, "Cannot lock '%s': %s\n", path, strerror(err));
    return err == 0;
}

/* The record's path in the folder into dst. */
static void record_path(const Capture* c, char* dst, size_t size)
{
    snprintf(dst, size, "%s/%s", c->folder, kCaptureRecordName);
}

/* Reads the folder's record into r: 0 read, ENOENT when there is none,
 * otherwise why it cannot be read into why. */
static int read_record(const Capture* c, CaptureRecord* r, char* why, size_t why_size)
{
    char path[4300];
    record_path(c, path, sizeof(path));
    char* text = NULL;
    size_t size = 0;
    int err = sync_read_file(path, 4096, &text, &size);
    if (err == ENOENT)
        return ENOENT;
    if (!err && !regular_file_at(path)) /* a link there is not ours */
        err = SYNC_ENOTFILE;
    if (!err && !capture_record_parse(text, size, r))
        err = EINVAL;
    free(text);
    snprintf(why, why_size, "%s",
             err == SYNC_ENOTFILE            ? "not a regular file"
             : err == EINVAL || err == EFBIG ? "not a capture record"
                                             : strerror(err));
    return err;
}

/* Writes the run's record into the folder (through a temporary file
 * renamed over the old one). 1 written. */
static int write_record(const Capture* c)
{
    CaptureRecord r;
    capture_record_of(&c->settings, &r);
    char text[512];
    char path[4300];
    record_path(c, path, sizeof(path));
    const int err = capture_record_format(&r, text, sizeof(text))
                        ? sync_replace_file(path, text, strlen(text), NULL)
                        : ENAMETOOLONG;
    if (err)
        fprintf(stderr, "Cannot write '%s': %s\n", path, strerror(err));
    return err == 0;
}

/* Says that a resume in this folder is refused, and why. */
static void say_cannot_resume(const Capture* c, const char* why)
{
    fprintf(stderr, "Cannot resume in '%s': %s.\n", c->settings.out, why);
}

/* Checks a resumed run's settings against the folder's record: the same
 * pictures under the same file numbers. A folder without one (made by an
 * older capture, or by none) is resumed, its frames checked as any are,
 * and says so when it holds frames. 1 fine. */
static int check_record(Capture* c, long frame_files)
{
    CaptureRecord was;
    char why[512];
    const int err = read_record(c, &was, why, sizeof(why));
    if (err == ENOENT) {
        c->unrecorded = frame_files > 0;
        return 1;
    }
    if (err) {
        char text[1024];
        snprintf(text, sizeof(text), "its record %s is %s (remove it to resume without it)",
                 kCaptureRecordName, why);
        say_cannot_resume(c, text);
        return 0;
    }
    CaptureRecord now;
    capture_record_of(&c->settings, &now);
    char was_text[256], now_text[256];
    if (capture_record_same(&was, &now, was_text, now_text, sizeof(was_text)))
        return 1;
    char text[600];
    snprintf(text, sizeof(text), "it was captured with %s, this run asks for %s", was_text,
             now_text);
    say_cannot_resume(c, text);
    return 0;
}

/* The file of frame i in the folder: 1 when it is a whole PNG frame of the
 * run's size, kept; 0 when missing (*there 0) or not one (*there 1, and
 * why). A link there is not ours and is never followed. */
static int png_frame_whole(const Capture* c, long i, int* there, char* why, size_t why_size)
{
    char path[4200];
    *there = png_path_of(c, path, sizeof(path), i) && regular_file_at(path);
    if (!*there)
        return 0;
    const int width = c->settings.width;
    const int height = c->settings.height;
    char* data = NULL;
    size_t size = 0;
    const int err = sync_read_file(path, capture_png_max_bytes(width, height), &data, &size);
    int whole = 0;
    char failure[SYNC_WHY_MAX];
    if (err)
        snprintf(why, why_size, "%s",
                 sync_read_failure(err, capture_png_max_bytes(width, height), failure));
    else
        whole = capture_png_check((const unsigned char*)data, size, width, height, why, why_size);
    free(data);
    return whole;
}

/* Resuming: checks every frame file there and marks the whole ones kept;
 * says how many there are, and which are drawn again. 1 fine, 0 out of
 * memory (said). */
static int find_kept_frames(Capture* c)
{
    const long count = c->settings.frame_count;
    c->kept_frames = (unsigned char*)calloc((size_t)count, 1);
    if (!c->kept_frames) {
        fprintf(stderr, "Cannot resume in '%s': out of memory\n", c->settings.out);
        return 0;
    }
    long whole = 0;
    long redrawn = 0;
    char first[4400] = "";
    for (long i = 0; i < count; ++i) {
        int there = 0;
        char why[128] = "";
        c->kept_frames[i] = (unsigned char)png_frame_whole(c, i, &there, why, sizeof(why));
        whole += c->kept_frames[i];
        if (there && !c->kept_frames[i] && redrawn++ == 0)
            snprintf(first, sizeof(first), "frame_%06ld.png: %s",
                     capture_file_number(&c->settings, i), why);
    }
    if (c->unrecorded)
        fprintf(stderr,
                "Resuming in %s: no record of the settings its frames were made with (an older "
                "capture's); only whole %dx%d frames are kept, their times unchecked.\n",
                c->folder, c->settings.width, c->settings.height);
    fprintf(stderr, "Resuming in %s: %ld of %ld frames are there already.\n", c->folder, whole,
            count);
    if (redrawn)
        fprintf(stderr,
                "Resuming in %s: drawing again %ld frame file%s that %s not whole %dx%d frames "
                "(%s).\n",
                c->folder, redrawn, redrawn == 1 ? "" : "s", redrawn == 1 ? "is" : "are",
                c->settings.width, c->settings.height, first);
    return 1;
}

/* The number of frame files of the run's range in the folder. */
static long frame_files_there(const Capture* c)
{
    long there = 0;
    char path[4200];
    for (long i = 0; i < c->settings.frame_count; ++i)
        there += png_path_of(c, path, sizeof(path), i) && regular_file_at(path);
    return there;
}

/* Opens the PNG output: the folder, made when missing, locked for the run;
 * a resumed run checks the folder's record and its frames; then the run's
 * own record is written. 1 ready. */
static int open_png_folder(Capture* c)
{
    const int err = fs_dir_status(c->folder) == 0 ? 0 : fs_make_dir(c->folder);
    if (err == EEXIST) { /* a dangling link, say: there, but not a folder */
        say_not_a_folder(c->folder);
        return 0;
    }
    if (err) {
        fprintf(stderr, "Cannot make folder '%s': %s\n", c->folder, strerror(err));
        return 0;
    }
    c->png.folder = c->folder;
    if (!lock_png_folder(c))
        return 0;
    if (c->settings.resume && (!check_record(c, frame_files_there(c)) || !find_kept_frames(c)))
        return 0;
    if (!write_record(c))
        return 0;
    return frame_writer_start(&c->writer, c->settings.width, c->settings.height, kWriterBuffers,
                              write_png_frame, &c->png);
}

/* ------------------------------------------------------------------------ */
/* The run                                                                  */
/* ------------------------------------------------------------------------ */

/* The name of signal `sig` for the stop message. */
static const char* signal_name(int sig)
{
    if (sig == SIGINT)
        return "Ctrl-C (SIGINT)";
    if (sig == SIGTERM)
        return "SIGTERM";
    return "a signal";
}

/* The end of the stop message: what is left under OUT. */
static void say_what_is_left(const Capture* c)
{
    if (c->settings.output == CAPTURE_VIDEO)
        fprintf(stderr, "nothing written to %s.\n", c->settings.out);
    else
        fprintf(stderr, "the frames finished before it are in %s.\n", c->folder);
}

/* Takes the settings and, for PNG files, the folder's name. */
static void take_settings(Capture* c, const CaptureSettings* s)
{
    c->settings = *s;
    if (s->output == CAPTURE_PNG)
        capture_out_path(s, c->folder, sizeof(c->folder));
}

/* 1, after the stop line, when a stop signal came before the first frame. */
static int stopped_before_frames(const Capture* c)
{
    if (!stop_signal())
        return 0;
    fprintf(stderr, "Capture stopped by %s after 0 of %ld frames; ", signal_name(stop_signal()),
            c->settings.frame_count);
    say_what_is_left(c);
    return 1;
}

int capture_stopped_in_start_up(Capture* c, const CaptureSettings* s)
{
    take_settings(c, s);
    return stopped_before_frames(c);
}

int capture_begin(Capture* c, const CaptureSettings* s)
{
    take_settings(c, s);
    const int code = readback_make(&c->readback, s->width, s->height, s->supersample);
    if (code)
        return code;
    catch_stop_signals();
    /* A stop during the start-up makes nothing. */
    if (stopped_before_frames(c))
        return 1;
    const int open = c->settings.output == CAPTURE_PNG
                         ? open_png_folder(c)
                         : encoder_open(&c->encoder, &c->settings, &c->writer);
    if (!open) {
        (void)stopped_before_frames(c);
        return 1;
    }
    progress_start(&c->progress);
    return 0;
}

const RenderTarget* capture_draw_target(const Capture* c)
{
    return &c->readback.frame;
}

void capture_submit_frame(Capture* c, long index)
{
    /* The file's number; 0 for a video. */
    readback_frame(&c->readback, &c->writer, capture_file_number(&c->settings, index));
    progress_report(&c->progress, c->kept + c->readback.submitted, c->settings.frame_count);
}

int capture_frame_kept(Capture* c, long index)
{
    if (c->settings.output != CAPTURE_PNG || !c->settings.resume || !c->kept_frames)
        return 0;
    char part[4210];
    if (png_path_of(c, part, sizeof(part) - 5, index)) {
        /* What a stopped run was still writing: the frame is made again,
         * or is already whole; the name is free for the writer either way. */
        strcat(part, ".part");
        fs_remove(part);
        if (c->kept_frames[index]) {
            ++c->kept;
            progress_report(&c->progress, c->kept + c->readback.submitted, c->settings.frame_count);
            return 1;
        }
    }
    return 0;
}

int capture_should_stop(const Capture* c)
{
    return stop_signal() != 0 || frame_writer_failed(&c->writer);
}

/* Says why a capture that was not stopped did not finish. */
static void say_failure(const Capture* c, int encoder_code)
{
    const CaptureSettings* s = &c->settings;
    const EncoderPipe* pipe = &c->encoder.pipe;
    const long written = c->kept + c->writer.written;
    if (s->output == CAPTURE_PNG) {
        fprintf(stderr, "Capture failed after %ld of %ld frames (%s); ", written, s->frame_count,
                c->png.failure[0] ? c->png.failure : "a frame was not written");
    } else if (pipe->result == CHILD_STALLED) {
        fprintf(stderr, "ffmpeg stalled: nothing read for %g s; ", s->stall_seconds);
    } else if (encoder_code > 0) {
        fprintf(stderr, "ffmpeg failed (exit code %d); ", encoder_code);
    } else if (encoder_code < 0) {
        fprintf(stderr, "ffmpeg failed (ended by a signal); ");
    } else if (pipe->result == CHILD_BROKEN && pipe->error == EPIPE) {
        fprintf(stderr,
                "ffmpeg exited (exit code 0) before reading every frame (%ld of %ld sent); ",
                written, s->frame_count);
    } else if (pipe->result == CHILD_BROKEN) {
        fprintf(stderr, "Capture failed after %ld of %ld frames (cannot write to ffmpeg: %s); ",
                written, s->frame_count, strerror(pipe->error));
    } else {
        fprintf(stderr, "Capture failed after %ld of %ld frames; ", written, s->frame_count);
    }
    say_what_is_left(c);
}

int capture_finish(Capture* c)
{
    const CaptureSettings* s = &c->settings;
    const long submitted = c->readback.submitted;
    const int complete = !stop_signal() && c->kept + submitted == c->settings.frame_count;
    if (complete)
        readback_collect_all(&c->readback, &c->writer);
    const int written = frame_writer_finish(&c->writer, !complete || stop_signal());
    const int encoder_code = s->output == CAPTURE_VIDEO
                                 ? encoder_end(&c->encoder, complete && written && !stop_signal())
                                 : 0;
    progress_end_line(&c->progress);

    /* A stop that came while ffmpeg finished still stops the capture. */
    const int sig = stop_signal();
    const int ok = !sig && complete && written && encoder_code == 0;
    if (sig) {
        fprintf(stderr, "Capture stopped by %s after %ld of %ld frames; ", signal_name(sig),
                c->kept + c->writer.written, c->settings.frame_count);
        say_what_is_left(c);
    } else if (!ok) {
        say_failure(c, encoder_code);
    }
    if (s->output == CAPTURE_VIDEO) {
        const int renamed = ok && encoder_rename_video(&c->encoder, s->out);
        encoder_remove_part_files(&c->encoder);
        if (!renamed)
            return 1;
    }
    if (!ok)
        return 1;
    const double taken = progress_elapsed(&c->progress);
    char spent[32];
    progress_format_duration(spent, sizeof(spent), taken);
    const long frames = c->settings.frame_count;
    char kept[48] = "";
    if (c->kept)
        snprintf(kept, sizeof(kept), " (%ld kept)", c->kept);
    fprintf(stderr, "Wrote %s: %ld frame%s%s, %.2f s at %d fps, in %s (%.2f frames a second).\n",
            s->out, frames, frames == 1 ? "" : "s", kept, (double)frames / (double)s->fps, s->fps,
            spent, taken > 0 ? (double)submitted / taken : 0.0);
    return 0;
}

void capture_release(Capture* c)
{
    (void)frame_writer_finish(&c->writer, 1);
    encoder_release(&c->encoder);
    png_folder_release(&c->png);
    readback_release(&c->readback);
    free(c->kept_frames);
    file_lock_release(&c->lock);
    memset(c, 0, sizeof(*c));
}
