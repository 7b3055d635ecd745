/* capture_settings: the capture's command line, read and checked. */
#include "capture_settings.h"

#include "fs.h"
#include "options.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The limits the header exports; kMaxStartNumber bounds --start-number and both halves of --frames
// alike.
const int kMaxCaptureFps = 240;
const int kMaxSupersample = 4;
const double kMaxCaptureTime = 86400.0;
const double kNoSoundtrackEnd = 80.0;
const double kEncoderStallSeconds = 30.0;
const double kMaxCaptureBufferBytes = 4e9;
const long kMaxStartNumber = 99999999;

static const int kDefaultWidth = 1920;
static const int kDefaultHeight = 1080;
static const int kDefaultFps = 60;
// Caps each side of --size while parsing. This keeps every stored side within int and lets
// parse_whole stop early on long digit strings.
static const int kMaxDimension = 1000000; /* before the OpenGL limits are known */

/* Bytes per pixel drawn: the renderer's RGBA16F scene target and the RGBA8
 * frame. Bytes per output pixel: the RGBA8 resolved frame, the ring and the
 * writer's RGBA buffers, a PNG frame's RGB copy and its encoded file (at
 * worst about as large). */
static const double kBytesPerDrawnPixel = 8.0 + 4.0;
// With both kCaptureRingSize and kCaptureWriterBuffers at 3, this is 4 + 12 + 12 + 3 + 3 = 34
// bytes per output pixel.
static const double kBytesPerOutputPixel =
    4.0 + 4.0 * kCaptureRingSize + 4.0 * kCaptureWriterBuffers + 3.0 + 3.0;

// Computed in double so large sizes cannot overflow before the limit check. Example: 1920x1080 at
// supersample 1 is 2,073,600 pixels times (12 + 34), about 95 MB. At supersample 4 each pixel
// costs 16 * 12 + 34 = 226 bytes, about 469 MB.
double capture_buffer_bytes(int width, int height, int supersample)
{
    const double pixels = (double)width * (double)height;
    const double k = (double)supersample;
    return pixels * (k * k * kBytesPerDrawnPixel + kBytesPerOutputPixel);
}
/* 1 when `text` ends with `suffix`, compared exactly. */
static int ends_with(const char* text, const char* suffix)
{
    // The tail is compared only when text is at least as long as suffix, so "mp4" alone does not
    // match ".mp4".
    const size_t n = strlen(text);
    const size_t m = strlen(suffix);
    return n >= m && strcmp(text + n - m, suffix) == 0;
}

/* A whole number in lo..hi: decimal digits only, nothing else. 1 read. */
static int parse_whole(const char* text, long lo, long hi, long* out)
{
    if (!text || !*text)
        return 0;
    long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
        // Testing against hi after every digit keeps value at most hi * 10 + 9, so a long digit
        // string is refused without overflowing. With hi 240, "2400" stops at its fourth digit.
        // Leading zeros are accepted: "007" reads as 7.
        value = value * 10 + (*p - '0');
        if (value > hi)
            return 0;
    }
    // lo is checked only once all digits are read, since a prefix of an accepted number may lie
    // below lo.
    if (value < lo)
        return 0;
    *out = value;
    return 1;
}

/* Seconds in 0..kMaxCaptureTime: digits with at most one '.', nothing else
 * (no sign, exponent, hex, "inf" or spaces). 1 read. */
static int parse_seconds(const char* text, double* out)
{
    if (!text || !*text)
        return 0;
    int digits = 0;
    int dots = 0;
    // Only digits and dots pass the scan, so strtod sees nothing but a plain decimal. A lone "."
    // has no digit and is refused; "5." and ".5" are read.
    for (const char* p = text; *p; ++p) {
        if (*p == '.')
            ++dots;
        else if (*p >= '0' && *p <= '9')
            ++digits;
        else
            return 0;
    }
    if (digits == 0 || dots > 1)
        return 0;
    const double value = strtod(text, NULL);
    // The check is written as a negation, so any value that fails both comparisons is refused.
    // "99999" passes the scan but is refused here.
    if (!(value >= 0.0 && value <= kMaxCaptureTime))
        return 0;
    *out = value;
    return 1;
}

/* "WxH" with both whole numbers from 1 up. 1 read. */
static int parse_size(const char* text, int* width, int* height)
{
    const char* x = text ? strchr(text, 'x') : NULL;
    // The width text must fit w with its terminator; 16 or more characters could not be within
    // kMaxDimension anyway. Only the first 'x' splits the text, so in "1x2x3" the height text is
    // "2x3", which parse_whole refuses.
    if (!x || (size_t)(x - text) >= 16)
        return 0;
    char w[16];
    memcpy(w, text, (size_t)(x - text));
    w[x - text] = '\0';
    long wv = 0;
    long hv = 0;
    if (!parse_whole(w, 1, kMaxDimension, &wv) || !parse_whole(x + 1, 1, kMaxDimension, &hv))
        return 0;
    *width = (int)wv;
    *height = (int)hv;
    return 1;
}

/* "FIRST:COUNT": FIRST 0..kMaxStartNumber, COUNT 1..kMaxStartNumber. 1 read. */
static int parse_frame_range(const char* text, long* first, long* count)
{
    const char* colon = strchr(text, ':');
    // Same split as parse_size, at the first ':'; FIRST longer than 15 characters is refused
    // outright.
    if (!colon || (size_t)(colon - text) >= 16)
        return 0;
    char head[16];
    memcpy(head, text, (size_t)(colon - text));
    head[colon - text] = '\0';
    return parse_whole(head, 0, kMaxStartNumber, first) &&
           parse_whole(colon + 1, 1, kMaxStartNumber, count);
}

/* Reads OUT into the settings. 1 fine, 0 refused (reported). */
static int parse_out(const char* out, CaptureSettings* s)
{
    s->out = out;
    // The extensions are compared case-sensitively, so ".MP4" falls through to the folder test.
    if (ends_with(out, ".mp4")) {
        s->output = CAPTURE_VIDEO;
        s->container = "mp4";
    } else if (ends_with(out, ".mkv")) {
        s->output = CAPTURE_VIDEO;
        s->container = "matroska";
    } else if (out[0] && (ends_with(out, "/") || ends_with(out, "\\") || fs_dir_status(out) == 0)) {
        s->output = CAPTURE_PNG;
    } else {
        fprintf(stderr,
                "--render: '%s' is neither a video (.mp4, .mkv) nor a folder (end it with /)\n",
                out);
        return 0;
    }
    return 1;
}

int capture_settings_parse(const Options* opts, CaptureSettings* s)
{
    // Zero-filling sets output to CAPTURE_NONE and gives from, to_given, start_number,
    // first_frame, frames_asked and resume their defaults of 0.
    memset(s, 0, sizeof(*s));
    s->width = kDefaultWidth;
    s->height = kDefaultHeight;
    s->fps = kDefaultFps;
    s->supersample = 1;
    s->stall_seconds = kEncoderStallSeconds;
    s->ffmpeg = opts->ffmpeg_path ? opts->ffmpeg_path : "ffmpeg";

    // With no --render, any other capture option is an error. With none given, the record stays
    // CAPTURE_NONE and 1 is returned.
    if (!opts->render_out) {
        const char* stray = options_stray_capture(opts);
        if (stray)
            fprintf(stderr, "%s needs --render OUT\n", stray);
        return stray ? 0 : 1;
    }
    if (!parse_out(opts->render_out, s))
        return 0;

    // Checked before any of these values is parsed, so a video with --frames is refused whatever
    // the range text says.
    if (s->output == CAPTURE_VIDEO &&
        (opts->render_resume || opts->render_start_number || opts->render_frames)) {
        fprintf(stderr, "%s: only PNG frames (OUT a folder) resume or are numbered, not '%s'\n",
                opts->render_resume         ? "--resume"
                : opts->render_start_number ? "--start-number"
                                            : "--frames",
                s->out);
        return 0;
    }
    s->resume = opts->render_resume;
    long value = 0;
    if (opts->render_start_number) {
        if (!parse_whole(opts->render_start_number, 0, kMaxStartNumber, &value)) {
            fprintf(stderr, "--start-number: '%s' is not a whole number from 0 to %ld\n",
                    opts->render_start_number, kMaxStartNumber);
            return 0;
        }
        s->start_number = value;
    }
    if (opts->render_frames &&
        !parse_frame_range(opts->render_frames, &s->first_frame, &s->frames_asked)) {
        fprintf(stderr,
                "--frames: '%s' is not FIRST:COUNT (whole numbers, FIRST from 0 and COUNT from 1 "
                "to %ld)\n",
                opts->render_frames, kMaxStartNumber);
        return 0;
    }
    if (opts->render_size && !parse_size(opts->render_size, &s->width, &s->height)) {
        fprintf(stderr, "--size: '%s' is not WIDTHxHEIGHT (whole numbers from 1)\n",
                opts->render_size);
        return 0;
    }
    // Placed after --size, so it covers the default size too; that default is even and passes.
    if (s->output == CAPTURE_VIDEO && (s->width % 2 || s->height % 2)) {
        fprintf(stderr, "--size: a video needs an even width and height, not %dx%d\n", s->width,
                s->height);
        return 0;
    }
    if (opts->render_fps) {
        if (!parse_whole(opts->render_fps, 1, kMaxCaptureFps, &value)) {
            fprintf(stderr, "--fps: '%s' is not a whole number from 1 to %d\n", opts->render_fps,
                    kMaxCaptureFps);
            return 0;
        }
        s->fps = (int)value;
    }
    if (opts->render_supersample) {
        if (!parse_whole(opts->render_supersample, 1, kMaxSupersample, &value)) {
            fprintf(stderr, "--supersample: '%s' is not a whole number from 1 to %d\n",
                    opts->render_supersample, kMaxSupersample);
            return 0;
        }
        s->supersample = (int)value;
    }
    // Checked once size and supersample are both known. Example: 7680x4320 at supersample 4 is
    // 33,177,600 pixels times 226 bytes, about 7.5 GB, so it is refused.
    const double bytes = capture_buffer_bytes(s->width, s->height, s->supersample);
    if (bytes > kMaxCaptureBufferBytes) {
        if (s->supersample > 1)
            fprintf(stderr,
                    "--size %dx%d with --supersample %d needs %.1f GB of frame buffers; the limit "
                    "is %.0f GB\n",
                    s->width, s->height, s->supersample, bytes / 1e9, kMaxCaptureBufferBytes / 1e9);
        else
            fprintf(stderr, "--size %dx%d needs %.1f GB of frame buffers; the limit is %.0f GB\n",
                    s->width, s->height, bytes / 1e9, kMaxCaptureBufferBytes / 1e9);
        return 0;
    }
    // --from alone cannot be checked against an end yet; capture_resolve_end does that.
    if (opts->render_from && !parse_seconds(opts->render_from, &s->from)) {
        fprintf(stderr, "--from: '%s' is not a time in seconds from 0 to %.0f\n", opts->render_from,
                kMaxCaptureTime);
        return 0;
    }
    if (opts->render_to) {
        if (!parse_seconds(opts->render_to, &s->to)) {
            fprintf(stderr, "--to: '%s' is not a time in seconds from 0 to %.0f\n", opts->render_to,
                    kMaxCaptureTime);
            return 0;
        }
        s->to_given = 1;
        // from is still 0 from the memset when --from was not given, which is why "0" is printed
        // in that case.
        if (!(s->from < s->to)) {
            fprintf(stderr, "--from (%s) is not below --to (%s)\n",
                    opts->render_from ? opts->render_from : "0", opts->render_to);
            return 0;
        }
    }
    return 1;
}

int capture_out_path(const CaptureSettings* s, char* dst, size_t size)
{
    const int n = snprintf(dst, size, "%s", s->out);
    if (n < 0 || (size_t)n >= size)
        return 0;
    size_t len = (size_t)n;
    // Trailing separators are stripped, but at least one character is kept: "/" stays "/" and
    // "out//" becomes "out".
    while (len > 1 && (dst[len - 1] == '/' || dst[len - 1] == '\\'))
        dst[--len] = '\0';
    return 1;
}

long capture_frame_count(double from, double to, int fps)
{
    // Rounding to the nearest frame absorbs the binary error of decimal seconds. Example: 0 to 80
    // s at 60 fps gives 4800 frames.
    return (long)llround((to - from) * (double)fps);
}

int capture_resolve_end(CaptureSettings* s, double soundtrack_seconds)
{
    if (!s->to_given) {
        // A soundtrack length of 0 means none was loaded, and kNoSoundtrackEnd is used instead.
        s->to = soundtrack_seconds > 0.0 ? soundtrack_seconds : kNoSoundtrackEnd;
        if (!(s->from < s->to)) {
            fprintf(stderr, "--from (%.2f s) is not below the end (%.2f s); give --to\n", s->from,
                    s->to);
            return 0;
        }
    }
    // frame_count starts as the whole capture and is narrowed only by --frames below.
    s->total_frames = capture_frame_count(s->from, s->to, s->fps);
    s->frame_count = s->total_frames;
    if (s->total_frames < 1) {
        fprintf(stderr, "--from %.4f and --to %.4f hold no frame at %d fps\n", s->from, s->to,
                s->fps);
        return 0;
    }
    if (s->frames_asked) {
        if (s->first_frame >= s->total_frames) {
            fprintf(stderr, "--frames %ld:%ld starts past the last frame (%ld frames)\n",
                    s->first_frame, s->frames_asked, s->total_frames);
            return 0;
        }
        const long left = s->total_frames - s->first_frame;
        // Example: 36 frames in all and --frames 18:100. Then left is 18, so frame_count is 18 and
        // the message reads "Capturing frames 18 to 35 of 36."
        s->frame_count = s->frames_asked < left ? s->frames_asked : left;
        fprintf(stderr, "Capturing frames %ld to %ld of %ld.\n", s->first_frame,
                s->first_frame + s->frame_count - 1, s->total_frames);
    }
    return 1;
}

long capture_file_number(const CaptureSettings* s, long index)
{
    // Example: start_number 1000 and FIRST 18 give index 0 the file number 1018, the same number a
    // whole run gives that frame.
    return s->start_number + s->first_frame + index;
}

int capture_parse_whole(const char* text, long lo, long hi, long* out)
{
    // Thin wrappers that expose the static readers unchanged.
    return parse_whole(text, lo, hi, out);
}

int capture_parse_seconds(const char* text, double* out)
{
    return parse_seconds(text, out);
}

int capture_parse_size(const char* text, int* width, int* height)
{
    return parse_size(text, width, height);
}
