/* capture: the offline render to a video or PNG frames. */
#include "capture.h"

#include "audio_adapter.h"
#include "fs.h"
#include "options.h"
#include "timeline.h"

#include <chrono>
#include <errno.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static const int kWriterBuffers = kCaptureWriterBuffers; /* frames queued for the writer */
static const double kReportEverySeconds = 5; /* progress lines when stderr is not a terminal */
static const double kRedrawEverySeconds = 0.25;
static const double kEncoderExitWaitSeconds = 2; /* for one that closed its input */

/* ------------------------------------------------------------------------ */
/* Output checks                                                            */
/* ------------------------------------------------------------------------ */

/* OUT with its trailing separators cut, into dst. 0 when it does not fit. */
static int strip_trailing_separators(char* dst, size_t size, const char* out)
{
    const int n = snprintf(dst, size, "%s", out);
    if (n < 0 || (size_t)n >= size)
        return 0;
    size_t len = (size_t)n;
    while (len > 1 && (dst[len - 1] == '/' || dst[len - 1] == '\\'))
        dst[--len] = '\0';
    return 1;
}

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
    char path[4200];
    if (!strip_trailing_separators(path, sizeof(path), s->out)) {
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

/* ------------------------------------------------------------------------ */
/* Soundtrack                                                               */
/* ------------------------------------------------------------------------ */

double capture_load_soundtrack(Capture* c, const char* path)
{
    /* 32-bit float samples, the file's own channels and rate: what the raw
     * sound file tells ffmpeg. */
    ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 0, 0);
    c->soundtrack_ready = audio_open_decoder(&c->soundtrack, path, &config);
    ma_uint64 frames = 0;
    if (c->soundtrack_ready &&
        (ma_decoder_get_length_in_pcm_frames(&c->soundtrack, &frames) != MA_SUCCESS ||
         frames == 0 || c->soundtrack.outputSampleRate == 0)) {
        fprintf(stderr, "miniaudio: cannot tell the length of '%s'\n", path);
        ma_decoder_uninit(&c->soundtrack);
        c->soundtrack_ready = 0;
    }
    const double seconds =
        c->soundtrack_ready ? (double)frames / (double)c->soundtrack.outputSampleRate : 0.0;
    timeline_report_soundtrack(path, c->soundtrack_ready, seconds);
    return seconds;
}

/* Writes the sound of the whole capture into c->pcm_file (`name` for
 * messages): from the frame
 * the player would seek to for `from`, exactly frame_count / fps seconds,
 * silence past the soundtrack's end. 1 written, 0 failed (reported) or
 * stopped by a signal (said by the caller). */
static int write_sound_file(Capture* c, const char* name)
{
    ma_decoder* d = &c->soundtrack;
    const ma_uint32 rate = d->outputSampleRate;
    const ma_uint32 channels = d->outputChannels;
    ma_uint64 first = 0;
    if (!audio_seek_frame(c->settings.from, rate, 0.0f, &first) ||
        ma_decoder_seek_to_pcm_frame(d, first) != MA_SUCCESS) {
        fputs("miniaudio: cannot seek the soundtrack\n", stderr);
        return 0;
    }
    /* Whole samples for the whole frames: within half a sample of the video. */
    const ma_uint64 total = (ma_uint64)llround((double)c->settings.frame_count * (double)rate /
                                               (double)c->settings.fps);
    const ma_uint64 kChunkFrames = 4096;
    float* chunk = (float*)malloc(sizeof(float) * kChunkFrames * channels);
    if (!chunk) {
        fputs("Out of memory for the soundtrack.\n", stderr);
        return 0;
    }
    int err = 0;
    for (ma_uint64 done = 0; !err && done < total && !stop_signal();) {
        const ma_uint64 want = total - done < kChunkFrames ? total - done : kChunkFrames;
        ma_uint64 got = 0;
        const ma_result r = ma_decoder_read_pcm_frames(d, chunk, want, &got);
        if (r != MA_SUCCESS && r != MA_AT_END)
            got = 0;
        memset(chunk + got * channels, 0, (size_t)((want - got) * channels) * sizeof(float));
        err = child_file_write(&c->pcm_file, chunk, sizeof(float) * channels * (size_t)want);
        done += want;
    }
    free(chunk);
    if (err)
        fprintf(stderr, "Cannot write '%s': %s\n", name, strerror(err));
    return !err && !stop_signal();
}

/* ------------------------------------------------------------------------ */
/* The encoder                                                              */
/* ------------------------------------------------------------------------ */

/* Starts ffmpeg reading raw RGBA frames from our pipe (and the sound file,
 * when there is a soundtrack) and writing c->part_path. 1 running. */
static int start_encoder(Capture* c)
{
    const CaptureSettings* s = &c->settings;
    char size[32], fps[16], rate[16], channels[16];
    snprintf(size, sizeof(size), "%dx%d", s->width, s->height);
    snprintf(fps, sizeof(fps), "%d", s->fps);
    const char* argv[64];
    int n = 0;
    const char* head[] = {
        s->ffmpeg,  "-hide_banner", "-loglevel", "error", "-nostdin",   "-y", "-f", "rawvideo",
        "-pix_fmt", "rgba",         "-s",        size,    "-framerate", fps,  "-i", "pipe:0"};
    for (const char* a : head)
        argv[n++] = a;
    if (c->soundtrack_ready) {
        snprintf(rate, sizeof(rate), "%u", (unsigned)c->soundtrack.outputSampleRate);
        snprintf(channels, sizeof(channels), "%u", (unsigned)c->soundtrack.outputChannels);
        const char* sound[] = {"-f",   "f32le",  "-ar",  rate,
                               "-ac",  channels, "-i",   c->pcm_file.child_path,
                               "-map", "0:v",    "-map", "1:a"};
        for (const char* a : sound)
            argv[n++] = a;
        /* MP4 wants AAC, whose encoder delay the container's edit list
         * hides; Matroska has no such list, so it gets FLAC, which has none. */
        argv[n++] = "-c:a";
        if (strcmp(s->container, "mp4") == 0) {
            argv[n++] = "aac";
            argv[n++] = "-b:a";
            argv[n++] = "192k";
        } else {
            argv[n++] = "flac";
        }
    }
    /* BT.709 for HD, converted and tagged, so players show the colours as drawn. */
    const char* video[] = {"-c:v",
                           "libx264",
                           "-preset",
                           "medium",
                           "-crf",
                           "18",
                           "-vf",
                           "scale=out_color_matrix=bt709:out_range=tv",
                           "-pix_fmt",
                           "yuv420p",
                           "-colorspace",
                           "bt709",
                           "-color_primaries",
                           "bt709",
                           "-color_trc",
                           "bt709"};
    for (const char* a : video)
        argv[n++] = a;
    if (strcmp(s->container, "mp4") == 0) {
        argv[n++] = "-movflags";
        argv[n++] = "+faststart";
    }
    argv[n++] = "-f";
    argv[n++] = s->container;
    /* Our own OUT.part, which ffmpeg reaches through the descriptor it
     * inherits (or, on Windows, by the name our handle holds): "-y" lets it
     * open that file, never a name that another hand could have planted. */
    argv[n++] = c->part_file.child_path;
    argv[n] = NULL;
    ChildFile* files[2] = {&c->part_file, &c->pcm_file};
    if (child_start(&c->encoder, argv, files, c->soundtrack_ready ? 2 : 1))
        return 1;
    fprintf(stderr, "Cannot start '%s': %s\n", s->ffmpeg, strerror(errno));
    return 0;
}

/* Creates `path` exclusively as a file for ffmpeg, remembering its name in
 * `name` once it is ours (only then is it ours to remove). 1 made. */
static int make_encoder_file(ChildFile* f, char* name, size_t size, const char* path, int slot,
                             const char* out)
{
    const int err = child_file_create(f, path, slot);
    if (err == EEXIST)
        fprintf(stderr, "%s exists: another capture is writing %s (remove it if none is)\n", path,
                out);
    else if (err)
        fprintf(stderr, "Cannot write '%s': %s\n", path, strerror(err));
    else
        snprintf(name, size, "%s", path);
    return err == 0;
}

/* Opens the video output: OUT.part, taken exclusively (a second capture to
 * the same OUT stops here), the sound file, then ffmpeg. 1 ready. */
static int open_video(Capture* c)
{
    char path[4096], part[4200];
    strip_trailing_separators(path, sizeof(path), c->settings.out);
    snprintf(part, sizeof(part), "%s.part", path);
    if (!make_encoder_file(&c->part_file, c->part_path, sizeof(c->part_path), part, 3,
                           c->settings.out))
        return 0;
    if (c->soundtrack_ready) {
        snprintf(part, sizeof(part), "%s.part.pcm", path);
        if (!make_encoder_file(&c->pcm_file, c->pcm_path, sizeof(c->pcm_path), part, 4,
                               c->settings.out))
            return 0;
        /* Where the system allows, the sound has no name from here on:
         * nothing of it can be left behind, whatever ends us. */
        if (child_file_unlink_open(&c->pcm_file, c->pcm_path))
            c->pcm_path[0] = '\0';
        if (!write_sound_file(c, part))
            return 0;
    }
    if (!start_encoder(c))
        return 0;
    c->pipe.child = &c->encoder;
    c->pipe.stall_seconds = c->settings.stall_seconds;
    return frame_writer_start(&c->writer, c->settings.width, c->settings.height, kWriterBuffers,
                              write_frame_to_pipe, &c->pipe);
}

/* The file name of frame i in the PNG folder into dst (numbered from
 * --start-number). 0 when it does not fit. */
static int png_path_of(const Capture* c, char* dst, size_t size, long i)
{
    return png_frame_path(dst, size, c->folder, c->settings.start_number + i);
}

/* 1 when frame i's file is in the folder, complete: the writer gives a
 * frame its name only once it is whole, so a regular file under that name
 * is one (a link there is not ours and is never followed). */
static int png_frame_complete(const Capture* c, long i)
{
    char path[4200];
    return png_path_of(c, path, sizeof(path), i) && regular_file_at(path);
}

/* Opens the PNG output: the folder, made when missing. 1 ready. */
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
    if (c->settings.resume) {
        long there = 0;
        for (long i = 0; i < c->settings.frame_count; ++i)
            there += png_frame_complete(c, i);
        fprintf(stderr, "Resuming in %s: %ld of %ld frames are there already.\n", c->folder, there,
                c->settings.frame_count);
    }
    return frame_writer_start(&c->writer, c->settings.width, c->settings.height, kWriterBuffers,
                              write_png_frame, &c->png);
}

/* ------------------------------------------------------------------------ */
/* GL: targets, the resolve pass, the read-back ring                        */
/* ------------------------------------------------------------------------ */

static const char* const kResolveVertex =
    "#version 420 core\n"
    "void main()\n"
    "{\n"
    "    vec2 p = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1)) - 1.0;\n"
    "    gl_Position = vec4(p, 0.0, 1.0);\n"
    "}\n";

/* Output pixel (x, y) counted from the bottom is the mean of the K x K block
 * of the drawn frame that shows image row y counted from the top: the rows
 * come back from glReadPixels top first, as PNG files and ffmpeg want them. */
static const char* const kResolveFragment =
    "#version 420 core\n"
    "out vec4 fragColor;\n"
    "uniform sampler2D uFrame;\n"
    "uniform int uFactor;\n"
    "void main()\n"
    "{\n"
    "    ivec2 p = ivec2(gl_FragCoord.xy);\n"
    "    int rows = textureSize(uFrame, 0).y / uFactor;\n"
    "    ivec2 base = ivec2(p.x, rows - 1 - p.y) * uFactor;\n"
    "    vec3 sum = vec3(0.0);\n"
    "    for (int j = 0; j < uFactor; ++j)\n"
    "        for (int i = 0; i < uFactor; ++i)\n"
    "            sum += texelFetch(uFrame, base + ivec2(i, j), 0).rgb;\n"
    "    fragColor = vec4(sum / float(uFactor * uFactor), 1.0);\n"
    "}\n";

/* The largest frame side this OpenGL draws and reads. */
static int gl_max_side(void)
{
    GLint texture = 0, renderbuffer = 0, viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    GLint side = texture;
    if (renderbuffer < side)
        side = renderbuffer;
    if (viewport[0] < side)
        side = viewport[0];
    if (viewport[1] < side)
        side = viewport[1];
    return (int)side;
}

/* The targets, the resolve program and the ring. 0 ready, else exit code. */
static int make_gl_objects(Capture* c)
{
    const CaptureSettings* s = &c->settings;
    const int side = gl_max_side();
    const long k = s->supersample;
    if ((long)s->width * k > side || (long)s->height * k > side) {
        if (k > 1)
            fprintf(
                stderr,
                "--size %dx%d with --supersample %ld is larger than OpenGL allows here (%dx%d)\n",
                s->width, s->height, k, side, side);
        else
            fprintf(stderr, "--size %dx%d is larger than OpenGL allows here (%dx%d)\n", s->width,
                    s->height, side, side);
        return 2;
    }
    c->frame.internal_format = GL_RGBA8;
    c->resolved.internal_format = GL_RGBA8;
    if (!resize_render_target(&c->frame, s->width * s->supersample, s->height * s->supersample) ||
        !resize_render_target(&c->resolved, s->width, s->height))
        return 1;
    c->resolve_program =
        build_program_from_sources(kResolveVertex, kResolveFragment, "capture resolve");
    if (!c->resolve_program)
        return 1;
    glGenVertexArrays(1, &c->vao);
    glUseProgram(c->resolve_program);
    glUniform1i(glGetUniformLocation(c->resolve_program, "uFrame"), 0);
    c->loc_factor = glGetUniformLocation(c->resolve_program, "uFactor");
    glUniform1i(c->loc_factor, s->supersample);
    glUseProgram(0);

    const GLsizeiptr bytes = (GLsizeiptr)s->width * s->height * 4;
    glGenBuffers(kRingSize, c->pbo);
    for (int i = 0; i < kRingSize; ++i) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, c->pbo[i]);
        glBufferData(GL_PIXEL_PACK_BUFFER, bytes, NULL, GL_STREAM_READ);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    return 0;
}

/* Maps ring buffer `slot` once its read is done and hands the frame to the
 * writer; the slot is free again after. */
static void collect_slot(Capture* c, int slot)
{
    if (!c->fence[slot])
        return;
    /* Waits as long as it takes, a tenth of a second at a time, unless a
     * stop signal comes: the frame is coming. */
    while (glClientWaitSync(c->fence[slot], GL_SYNC_FLUSH_COMMANDS_BIT, 100000000u) ==
           GL_TIMEOUT_EXPIRED) {
        if (stop_signal())
            return;
    }
    glDeleteSync(c->fence[slot]);
    c->fence[slot] = NULL;

    unsigned char* buffer = frame_writer_acquire(&c->writer);
    if (!buffer)
        return; /* the writer failed; the loop stops at its next question */
    const size_t bytes = (size_t)c->settings.width * (size_t)c->settings.height * 4u;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, c->pbo[slot]);
    const void* pixels =
        glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, (GLsizeiptr)bytes, GL_MAP_READ_BIT);
    if (pixels)
        memcpy(buffer, pixels, bytes);
    else
        memset(buffer, 0, bytes);
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    frame_writer_submit(&c->writer, buffer, c->pbo_frame[slot]);
}

/* ------------------------------------------------------------------------ */
/* Progress                                                                 */
/* ------------------------------------------------------------------------ */

/* Steady-clock seconds. */
static double now_seconds(void)
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

/* "M:SS" (or "H:MM:SS") into dst. */
static void format_duration(char* dst, size_t size, double seconds)
{
    const long s = seconds > 0 ? (long)(seconds + 0.5) : 0;
    if (s >= 3600)
        snprintf(dst, size, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        snprintf(dst, size, "%ld:%02ld", s / 60, s % 60);
}

/* The progress line after `done` frames: in place on a terminal (at most
 * four times a second), else a line every few seconds. */
static void report_progress(Capture* c, long done)
{
    const double t = now_seconds();
    const int terminal = stderr_is_terminal();
    const int last = done == c->settings.frame_count;
    if (!last && t - c->last_report < (terminal ? kRedrawEverySeconds : kReportEverySeconds))
        return;
    c->last_report = t;
    const double elapsed = t - c->started;
    const double fps = elapsed > 0 ? (double)done / elapsed : 0.0;
    char spent[32], eta[32];
    format_duration(spent, sizeof(spent), elapsed);
    format_duration(eta, sizeof(eta),
                    fps > 0 ? (double)(c->settings.frame_count - done) / fps : 0.0);
    fprintf(stderr, "%sFrame %ld of %ld (%.1f%%), %.2f fps, %s elapsed, ETA %s%s",
            terminal ? "\r" : "", done, c->settings.frame_count,
            100.0 * (double)done / (double)c->settings.frame_count, fps, spent, eta,
            terminal ? "\033[K" : "\n");
    fflush(stderr);
    c->progress_shown = terminal;
}

/* Ends a terminal's progress line, so that the next message has its own. */
static void end_progress_line(Capture* c)
{
    if (c->progress_shown)
        fputc('\n', stderr);
    c->progress_shown = 0;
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

int capture_begin(Capture* c, const CaptureSettings* s)
{
    c->settings = *s;
    if (s->output == CAPTURE_PNG)
        strip_trailing_separators(c->folder, sizeof(c->folder), s->out);
    const int code = make_gl_objects(c);
    if (code)
        return code;
    catch_stop_signals();
    /* A stop during the start-up makes nothing. */
    const int open =
        !stop_signal() && (c->settings.output == CAPTURE_PNG ? open_png_folder(c) : open_video(c));
    if (!open) {
        if (stop_signal()) {
            fprintf(stderr, "Capture stopped by %s after 0 of %ld frames; ",
                    signal_name(stop_signal()), c->settings.frame_count);
            say_what_is_left(c);
        }
        return 1;
    }
    c->started = now_seconds();
    c->last_report = c->started;
    return 0;
}

const RenderTarget* capture_draw_target(const Capture* c)
{
    return &c->frame;
}

void capture_submit_frame(Capture* c, long index)
{
    const CaptureSettings* s = &c->settings;
    const int slot = (int)(c->submitted % kRingSize);
    collect_slot(c, slot); /* the frame read kRingSize frames ago, if still there */

    glBindFramebuffer(GL_FRAMEBUFFER, c->resolved.fbo);
    glViewport(0, 0, s->width, s->height);
    glUseProgram(c->resolve_program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, c->frame.color);
    glBindVertexArray(c->vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);

    glBindFramebuffer(GL_READ_FRAMEBUFFER, c->resolved.fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, c->pbo[slot]);
    glReadPixels(0, 0, s->width, s->height, GL_RGBA, GL_UNSIGNED_BYTE, NULL);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    c->fence[slot] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    c->pbo_frame[slot] = s->start_number + index; /* the file's number; 0 for a video */
    glFlush();

    ++c->submitted;
    report_progress(c, c->kept + c->submitted);
}

int capture_frame_kept(Capture* c, long index)
{
    if (c->settings.output != CAPTURE_PNG || !c->settings.resume)
        return 0;
    char part[4210];
    if (png_path_of(c, part, sizeof(part) - 5, index)) {
        const int complete = regular_file_at(part);
        /* What a stopped run was still writing: the frame is made again,
         * or is already whole; the name is free for the writer either way. */
        strcat(part, ".part");
        fs_remove(part);
        if (complete) {
            ++c->kept;
            report_progress(c, c->kept + c->submitted);
            return 1;
        }
    }
    return 0;
}

int capture_should_stop(const Capture* c)
{
    return stop_signal() != 0 || frame_writer_failed(&c->writer);
}

/* Closes the encoder's files and removes those we made that are still
 * there: the unfinished video and the sound. */
static void remove_part_files(Capture* c)
{
    child_file_close(&c->part_file);
    child_file_close(&c->pcm_file);
    if (c->part_path[0])
        fs_remove(c->part_path);
    if (c->pcm_path[0])
        fs_remove(c->pcm_path);
    c->part_path[0] = c->pcm_path[0] = '\0';
}

/* The frames still in the ring, oldest first, to the writer. */
static void collect_ring(Capture* c)
{
    const long first = c->submitted > kRingSize ? c->submitted - kRingSize : 0;
    for (long i = first; i < c->submitted; ++i)
        collect_slot(c, (int)(i % kRingSize));
}

/* Ends the encoder: waits for it to finish the file when every frame went
 * in, else ends it at once. Its exit code (-1: ended by a signal). */
static int end_encoder(Capture* c, int all_sent)
{
    if (all_sent)
        return child_finish(&c->encoder, -1.0);
    /* One that stopped reading may be exiting with its reason: a moment. */
    if (c->pipe.result == CHILD_BROKEN)
        return child_finish(&c->encoder, kEncoderExitWaitSeconds);
    return child_finish(&c->encoder, 0.0);
}

/* Moves the finished OUT.part to OUT. 1 done, 0 failed (reported, removed). */
static int rename_video(Capture* c)
{
    const CaptureSettings* s = &c->settings;
    if (!child_file_is_at(&c->part_file, c->part_path)) {
        fprintf(stderr, "%s was replaced during the capture; nothing written to %s.\n",
                c->part_path, s->out);
        c->part_path[0] = '\0'; /* not ours any more */
        return 0;
    }
    struct stat st;
    if (stat(c->part_path, &st) == 0 && st.st_size == 0) {
        fprintf(stderr,
                "ffmpeg exited (exit code 0) without writing anything; nothing written to %s.\n",
                s->out);
        return 0;
    }
    child_file_close(&c->part_file);
    const int err = fs_rename_over(c->part_path, s->out);
    if (err) {
        fprintf(stderr, "Cannot rename '%s' to '%s': %s\n", c->part_path, s->out, strerror(err));
        return 0;
    }
    c->part_path[0] = '\0';
    return 1;
}

/* Says why a capture that was not stopped did not finish. */
static void say_failure(const Capture* c, int encoder_code)
{
    const CaptureSettings* s = &c->settings;
    const long written = c->kept + c->writer.written;
    if (s->output == CAPTURE_PNG) {
        fprintf(stderr, "Capture failed after %ld of %ld frames (%s); ", written, s->frame_count,
                c->png.failure[0] ? c->png.failure : "a frame was not written");
    } else if (c->pipe.result == CHILD_STALLED) {
        fprintf(stderr, "ffmpeg stalled: nothing read for %g s; ", s->stall_seconds);
    } else if (encoder_code > 0) {
        fprintf(stderr, "ffmpeg failed (exit code %d); ", encoder_code);
    } else if (encoder_code < 0) {
        fprintf(stderr, "ffmpeg failed (ended by a signal); ");
    } else if (c->pipe.result == CHILD_BROKEN && c->pipe.error == EPIPE) {
        fprintf(stderr,
                "ffmpeg exited (exit code 0) before reading every frame (%ld of %ld sent); ",
                written, s->frame_count);
    } else if (c->pipe.result == CHILD_BROKEN) {
        fprintf(stderr, "Capture failed after %ld of %ld frames (cannot write to ffmpeg: %s); ",
                written, s->frame_count, strerror(c->pipe.error));
    } else {
        fprintf(stderr, "Capture failed after %ld of %ld frames; ", written, s->frame_count);
    }
    say_what_is_left(c);
}

int capture_finish(Capture* c)
{
    const CaptureSettings* s = &c->settings;
    const int complete = !stop_signal() && c->kept + c->submitted == c->settings.frame_count;
    if (complete)
        collect_ring(c);
    const int written = frame_writer_finish(&c->writer, !complete || stop_signal());
    const int encoder_code =
        s->output == CAPTURE_VIDEO ? end_encoder(c, complete && written && !stop_signal()) : 0;
    end_progress_line(c);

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
        const int renamed = ok && rename_video(c);
        remove_part_files(c);
        if (!renamed)
            return 1;
    }
    if (!ok)
        return 1;
    const double taken = now_seconds() - c->started;
    char spent[32];
    format_duration(spent, sizeof(spent), taken);
    const long frames = c->settings.frame_count;
    char kept[48] = "";
    if (c->kept)
        snprintf(kept, sizeof(kept), " (%ld kept)", c->kept);
    fprintf(stderr, "Wrote %s: %ld frame%s%s, %.2f s at %d fps, in %s (%.2f frames a second).\n",
            s->out, frames, frames == 1 ? "" : "s", kept, (double)frames / (double)s->fps, s->fps,
            spent, taken > 0 ? (double)c->submitted / taken : 0.0);
    return 0;
}

void capture_release(Capture* c)
{
    (void)frame_writer_finish(&c->writer, 1);
    child_kill(&c->encoder);
    remove_part_files(c);
    png_folder_release(&c->png);
    for (int i = 0; i < kRingSize; ++i) {
        if (c->fence[i])
            glDeleteSync(c->fence[i]);
    }
    if (c->pbo[0])
        glDeleteBuffers(kRingSize, c->pbo);
    if (c->resolve_program)
        glDeleteProgram(c->resolve_program);
    if (c->vao)
        glDeleteVertexArrays(1, &c->vao);
    destroy_render_target(&c->frame);
    destroy_render_target(&c->resolved);
    if (c->soundtrack_ready)
        ma_decoder_uninit(&c->soundtrack);
    memset(c, 0, sizeof(*c));
}
