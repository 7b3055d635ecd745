/* capture_settings: the capture's command line, read and checked.
 *
 * The options module keeps the capture options as text; this reads them
 * into a CaptureSettings record and refuses what makes no sense, before
 * anything else starts: OUT must be a video (.mp4, .mkv) or a folder
 * (existing, or ending in '/'); --size is WIDTHxHEIGHT, even for a video;
 * --fps a whole number 1..240; --supersample 1..4; --from and --to plain
 * decimal seconds 0..86400 (no sign, exponent, hex, "inf" or spaces), from
 * below to; --start-number a whole number 0..kMaxStartNumber; --frames
 * FIRST:COUNT two whole numbers, FIRST 0..kMaxStartNumber and COUNT
 * 1..kMaxStartNumber. --resume, --start-number and --frames are for PNG
 * frames only: a video refuses them. The frame buffers the size takes (capture_buffer_bytes) must
 * stay within kMaxCaptureBufferBytes, checked before anything is allocated;
 * the OpenGL limits on the size are checked later, by capture_begin, once
 * there is a context. capture_resolve_end then fills
 * in the end (the soundtrack's length unless --to was given) and the frame
 * count: the whole capture's, or, with --frames, the range's (cut at the
 * capture's end). A range makes exactly the files a whole run makes under
 * the same numbers: its frame i is the capture's frame FIRST + i, at
 * from + (FIRST + i)/fps, written as file start_number + FIRST + i, so
 * ranges run apart (scripts/render_farm.sh) join byte for byte. Every check is over bytes from the command line: nothing is
 * trusted, every number is bounded before it is stored.
 *
 * Ownership: CaptureSettings holds no memory; its strings point into argv
 * or at literals. A zero-filled record means no capture.
 * Threads: main thread, at start-up.
 * Failures: one line on stderr each ("--size: '0x5' is not WIDTHxHEIGHT
 * (whole numbers from 1)" and so on), answered as 0: exit code 2.
 */
#ifndef QUILLMERE_CAPTURE_SETTINGS_H
#define QUILLMERE_CAPTURE_SETTINGS_H

#include <stddef.h>

struct Options;

/* What OUT asks for. */
enum CaptureOutput {
    CAPTURE_NONE = 0, /* no --render: the player plays */
    CAPTURE_VIDEO,    /* OUT.mp4 or OUT.mkv through ffmpeg */
    CAPTURE_PNG       /* OUT/ gets PNG frames */
};

/* The capture's command line, read and checked. */
struct CaptureSettings {
    CaptureOutput output;  /* CAPTURE_NONE when there is no --render */
    const char* out;       /* OUT as given */
    const char* container; /* ffmpeg's name of the video's container: "mp4", "matroska" */
    int width;             /* output size in pixels */
    int height;
    int fps;              /* frames a second, 1..kMaxCaptureFps */
    int supersample;      /* 1..kMaxSupersample samples per pixel in each dimension */
    double from;          /* first frame's time, seconds */
    double to;            /* end time, seconds; see to_given */
    int to_given;         /* 0: `to` is the soundtrack's end (capture_resolve_end) */
    const char* ffmpeg;   /* the encoder program */
    long frame_count;     /* frames this run makes, >= 1 after capture_resolve_end */
    long total_frames;    /* frames of the whole capture, from --from to --to */
    long first_frame;     /* --frames FIRST: this run's frame 0 is the capture's frame FIRST */
    long frames_asked;    /* --frames COUNT; 0: to the end */
    double stall_seconds; /* an encoder that takes nothing this long fails the capture */
    long start_number;    /* PNG frames: frame i is written as file number start_number + i */
    int resume;           /* PNG frames: 1 keeps the complete frame files already there */
};

/* Limits of the values. */
extern const int kMaxCaptureFps;            /* 240 */
extern const int kMaxSupersample;           /* 4 */
extern const double kMaxCaptureTime;        /* 86400 s: --from and --to */
extern const double kNoSoundtrackEnd;       /* 80 s: the end without a soundtrack */
extern const double kEncoderStallSeconds;   /* 30 s: the default stall_seconds */
extern const double kMaxCaptureBufferBytes; /* 4 GB: what capture_buffer_bytes may reach */
extern const long kMaxStartNumber;          /* 99999999: the largest --start-number */

/* Frames read back and in flight: the ring of pixel-buffer objects, and the
 * frame writer's buffers. */
enum { kCaptureRingSize = 3, kCaptureWriterBuffers = 3 };

/* The bytes of frame buffers a capture of width x height, drawn
 * `supersample` times the size each way, allocates: the drawn frame and the
 * renderer's scene target at the drawn size, the resolved frame, the ring,
 * the writer's buffers and a PNG frame's own at the output size. */
double capture_buffer_bytes(int width, int height, int supersample);

/* Reads and checks the capture options. With no --render, 1 when no other
 * capture option was given (output CAPTURE_NONE). 1 ready, 0 refused (one
 * line on stderr; exit code 2). */
int capture_settings_parse(const Options* opts, CaptureSettings* s);

/* Sets the end (the soundtrack's length `soundtrack_seconds`, or
 * kNoSoundtrackEnd when that is 0, unless --to was given) and the frame
 * counts. With --frames it says which frames it makes ("Capturing frames
 * 18 to 35 of 36."). 1 fine, 0 when --from is not below the end, no frame
 * fits, or --frames starts past the last frame (one line on stderr; exit
 * code 2). */
int capture_resolve_end(CaptureSettings* s, double soundtrack_seconds);

/* The file number of this run's frame `index`: start_number + first_frame
 * + index. */
long capture_file_number(const CaptureSettings* s, long index);

/* OUT with its trailing separators cut ('/' or '\\', the root kept) into
 * dst. 0 when it does not fit. */
int capture_out_path(const CaptureSettings* s, char* dst, size_t size);

/* The command line's readers of values, for other texts in the same
 * forms (the PNG folder's record, capture_folder.h). Each answers 1 read,
 * 0 refused, and reads nothing but the forms the options take: a whole
 * number in lo..hi (decimal digits only); seconds 0..kMaxCaptureTime
 * (digits with at most one '.'); "WxH" with both from 1. */
int capture_parse_whole(const char* text, long lo, long hi, long* out);
int capture_parse_seconds(const char* text, double* out);
int capture_parse_size(const char* text, int* width, int* height);

/* round((to - from) * fps): the number of frames. */
long capture_frame_count(double from, double to, int fps);

#endif
