/* capture_encoder: a video capture's encoder process and its files. */
#include "capture_encoder.h"

#include "audio_adapter.h"
#include "fs.h"
#include "timeline.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static const int kWriterBuffers = kCaptureWriterBuffers; /* frames queued for the writer */
static const double kEncoderExitWaitSeconds = 2;         /* for one that closed its input */

double encoder_load_soundtrack(CaptureEncoder* e, const char* path)
{
    /* 32-bit float samples, the file's own channels and rate: what the raw
     * sound file tells ffmpeg. */
    ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 0, 0);
    audio_file_vfs_init(&e->soundtrack_file);
    e->soundtrack_ready = audio_open_decoder(&e->soundtrack, &e->soundtrack_file, path, &config);
    ma_uint64 frames = 0;
    if (e->soundtrack_ready &&
        (ma_decoder_get_length_in_pcm_frames(&e->soundtrack, &frames) != MA_SUCCESS ||
         frames == 0 || e->soundtrack.outputSampleRate == 0)) {
        fprintf(stderr, "miniaudio: cannot tell the length of '%s'\n", path);
        ma_decoder_uninit(&e->soundtrack);
        e->soundtrack_ready = 0;
    }
    const double seconds =
        e->soundtrack_ready ? (double)frames / (double)e->soundtrack.outputSampleRate : 0.0;
    timeline_report_soundtrack(path, e->soundtrack_ready, seconds);
    return seconds;
}

/* Writes the sound of the whole capture into e->pcm_file (`name` for
 * messages): from the frame the player would seek to for `from`, exactly
 * frame_count / fps seconds, silence past the soundtrack's end. 1 written,
 * 0 failed (reported) or stopped by a signal (said by the caller). */
static int write_sound_file(CaptureEncoder* e, const CaptureSettings* s, const char* name)
{
    ma_decoder* d = &e->soundtrack;
    const ma_uint32 rate = d->outputSampleRate;
    const ma_uint32 channels = d->outputChannels;
    ma_uint64 first = 0;
    if (!audio_seek_frame(s->from, rate, 0.0f, &first) ||
        ma_decoder_seek_to_pcm_frame(d, first) != MA_SUCCESS) {
        fputs("miniaudio: cannot seek the soundtrack\n", stderr);
        return 0;
    }
    /* Whole samples for the whole frames: within half a sample of the video. */
    const ma_uint64 total =
        (ma_uint64)llround((double)s->frame_count * (double)rate / (double)s->fps);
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
        err = child_file_write(&e->pcm_file, chunk, sizeof(float) * channels * (size_t)want);
        done += want;
    }
    free(chunk);
    if (err)
        fprintf(stderr, "Cannot write '%s': %s\n", name, strerror(err));
    return !err && !stop_signal();
}

/* Starts ffmpeg reading raw RGBA frames from our pipe (and the sound file,
 * when there is a soundtrack) and writing e->part_path. 1 running. */
static int start_encoder(CaptureEncoder* e, const CaptureSettings* s)
{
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
    if (e->soundtrack_ready) {
        snprintf(rate, sizeof(rate), "%u", (unsigned)e->soundtrack.outputSampleRate);
        snprintf(channels, sizeof(channels), "%u", (unsigned)e->soundtrack.outputChannels);
        const char* sound[] = {"-f",   "f32le",  "-ar",  rate,
                               "-ac",  channels, "-i",   e->pcm_file.child_path,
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
    argv[n++] = e->part_file.child_path;
    argv[n] = NULL;
    ChildFile* files[2] = {&e->part_file, &e->pcm_file};
    if (child_start(&e->process, argv, files, e->soundtrack_ready ? 2 : 1))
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

int encoder_open(CaptureEncoder* e, const CaptureSettings* s, FrameWriter* writer)
{
    char path[4096], part[4200];
    capture_out_path(s, path, sizeof(path));
    snprintf(part, sizeof(part), "%s.part", path);
    if (!make_encoder_file(&e->part_file, e->part_path, sizeof(e->part_path), part, 3, s->out))
        return 0;
    if (e->soundtrack_ready) {
        snprintf(part, sizeof(part), "%s.part.pcm", path);
        if (!make_encoder_file(&e->pcm_file, e->pcm_path, sizeof(e->pcm_path), part, 4, s->out))
            return 0;
        /* Where the system allows, the sound has no name from here on:
         * nothing of it can be left behind, whatever ends us. */
        if (child_file_unlink_open(&e->pcm_file, e->pcm_path))
            e->pcm_path[0] = '\0';
        if (!write_sound_file(e, s, part))
            return 0;
    }
    if (!start_encoder(e, s))
        return 0;
    e->pipe.child = &e->process;
    e->pipe.stall_seconds = s->stall_seconds;
    return frame_writer_start(writer, s->width, s->height, kWriterBuffers, write_frame_to_pipe,
                              &e->pipe);
}

int encoder_end(CaptureEncoder* e, int all_sent)
{
    if (all_sent)
        return child_finish(&e->process, -1.0);
    /* One that stopped reading may be exiting with its reason: a moment. */
    if (e->pipe.result == CHILD_BROKEN)
        return child_finish(&e->process, kEncoderExitWaitSeconds);
    return child_finish(&e->process, 0.0);
}

int encoder_rename_video(CaptureEncoder* e, const char* out)
{
    if (!child_file_is_at(&e->part_file, e->part_path)) {
        fprintf(stderr, "%s was replaced during the capture; nothing written to %s.\n",
                e->part_path, out);
        e->part_path[0] = '\0'; /* not ours any more */
        return 0;
    }
    struct stat st;
    if (stat(e->part_path, &st) == 0 && st.st_size == 0) {
        fprintf(stderr,
                "ffmpeg exited (exit code 0) without writing anything; nothing written to %s.\n",
                out);
        return 0;
    }
    child_file_close(&e->part_file);
    const int err = fs_rename_over(e->part_path, out);
    if (err) {
        fprintf(stderr, "Cannot rename '%s' to '%s': %s\n", e->part_path, out, strerror(err));
        return 0;
    }
    e->part_path[0] = '\0';
    return 1;
}

void encoder_remove_part_files(CaptureEncoder* e)
{
    child_file_close(&e->part_file);
    child_file_close(&e->pcm_file);
    if (e->part_path[0])
        fs_remove(e->part_path);
    if (e->pcm_path[0])
        fs_remove(e->pcm_path);
    e->part_path[0] = e->pcm_path[0] = '\0';
}

void encoder_release(CaptureEncoder* e)
{
    child_kill(&e->process);
    encoder_remove_part_files(e);
    if (e->soundtrack_ready)
        ma_decoder_uninit(&e->soundtrack);
    memset(e, 0, sizeof(*e));
}
