/* capture_folder: the PNG folder's record and the check of a kept frame. */
#include "capture_folder.h"

#include "capture_settings.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

const char* const kCaptureRecordName = ".quillmere-capture";
const char* const kCaptureLockName = ".quillmere-capture.lock";

static const char kRecordFirstLine[] = "quillmere capture record";

/* Two records whose file numbers' times differ by no more than this show
 * the same pictures: what the arithmetic of two --from values can differ
 * by, far below any step of time the demo shows. */
static const double kSameTimeSeconds = 1e-6;

/* ------------------------------------------------------------------------ */
/* The record                                                               */
/* ------------------------------------------------------------------------ */

void capture_record_of(const CaptureSettings* s, CaptureRecord* r)
{
    r->width = s->width;
    r->height = s->height;
    r->supersample = s->supersample;
    r->fps = s->fps;
    r->from = s->from;
    r->start_number = s->start_number;
}

/* Seconds in the fewest decimals that read back as the same value (as the
 * command line takes them: no exponent). */
static void format_seconds(char* dst, size_t size, double seconds)
{
    for (int decimals = 0; decimals <= 40; ++decimals) {
        snprintf(dst, size, "%.*f", decimals, seconds);
        if (strtod(dst, NULL) == seconds)
            return;
    }
}

int capture_record_format(const CaptureRecord* r, char* dst, size_t size)
{
    char from[64];
    format_seconds(from, sizeof(from), r->from);
    const int n = snprintf(
        dst, size, "%s\nsize %dx%d\nsupersample %d\nfps %d\nfrom %s\nstart-number %ld\n",
        kRecordFirstLine, r->width, r->height, r->supersample, r->fps, from, r->start_number);
    return n > 0 && (size_t)n < size;
}

/* Takes the line "KEY VALUE\n" at *at (before `end`): its VALUE into
 * value (NUL-terminated). 1 taken, 0 when the line is not that. */
static int take_line(const char** at, const char* end, const char* key, char* value,
                     size_t value_size)
{
    const size_t key_len = strlen(key);
    const char* p = *at;
    if ((size_t)(end - p) <= key_len || memcmp(p, key, key_len) != 0 || p[key_len] != ' ')
        return 0;
    p += key_len + 1;
    const char* eol = (const char*)memchr(p, '\n', (size_t)(end - p));
    if (!eol || (size_t)(eol - p) >= value_size || memchr(p, '\0', (size_t)(eol - p)))
        return 0;
    memcpy(value, p, (size_t)(eol - p));
    value[eol - p] = '\0';
    *at = eol + 1;
    return 1;
}

int capture_record_parse(const char* text, size_t size, CaptureRecord* r)
{
    const char* at = text;
    const char* end = text + size;
    const size_t first = sizeof(kRecordFirstLine) - 1;
    if (size <= first || memcmp(text, kRecordFirstLine, first) != 0 || text[first] != '\n')
        return 0;
    at += first + 1;
    char size_text[32], supersample[32], fps[32], from[64], start[32];
    if (!take_line(&at, end, "size", size_text, sizeof(size_text)) ||
        !take_line(&at, end, "supersample", supersample, sizeof(supersample)) ||
        !take_line(&at, end, "fps", fps, sizeof(fps)) ||
        !take_line(&at, end, "from", from, sizeof(from)) ||
        !take_line(&at, end, "start-number", start, sizeof(start)))
        return 0;
    if (at != end && !(at + 1 == end && *at == '\0'))
        return 0;
    CaptureRecord got;
    long k = 0;
    long f = 0;
    if (!capture_parse_size(size_text, &got.width, &got.height) ||
        !capture_parse_whole(supersample, 1, kMaxSupersample, &k) ||
        !capture_parse_whole(fps, 1, kMaxCaptureFps, &f) ||
        !capture_parse_seconds(from, &got.from) ||
        !capture_parse_whole(start, 0, kMaxStartNumber, &got.start_number))
        return 0;
    got.supersample = (int)k;
    got.fps = (int)f;
    /* Only the form the capture writes ("start-number 07" is not it). */
    char again[512];
    if (!capture_record_format(&got, again, sizeof(again)) ||
        strlen(again) != (size_t)(at - text) || memcmp(again, text, (size_t)(at - text)) != 0)
        return 0;
    *r = got;
    return 1;
}

/* Appends " OPTION VALUE" (or without the space when dst is empty). */
static void append_option(char* dst, size_t size, const char* option, const char* value)
{
    const size_t len = strlen(dst);
    if (len < size)
        snprintf(dst + len, size - len, "%s%s %s", len ? " " : "", option, value);
}

int capture_record_same(const CaptureRecord* was, const CaptureRecord* now, char* was_text,
                        char* now_text, size_t size)
{
    was_text[0] = '\0';
    now_text[0] = '\0';
    char a[64], b[64];
    if (was->width != now->width || was->height != now->height) {
        snprintf(a, sizeof(a), "%dx%d", was->width, was->height);
        snprintf(b, sizeof(b), "%dx%d", now->width, now->height);
        append_option(was_text, size, "--size", a);
        append_option(now_text, size, "--size", b);
    }
    if (was->supersample != now->supersample) {
        snprintf(a, sizeof(a), "%d", was->supersample);
        snprintf(b, sizeof(b), "%d", now->supersample);
        append_option(was_text, size, "--supersample", a);
        append_option(now_text, size, "--supersample", b);
    }
    /* File N shows from + (N - start) / fps: the same times when the
     * rates are equal and so are the times of one file number. */
    int timing_differs = was->fps != now->fps;
    if (!timing_differs) {
        const double shift = (now->from - was->from) -
                             (double)(now->start_number - was->start_number) / (double)now->fps;
        timing_differs = !(fabs(shift) <= kSameTimeSeconds);
    }
    if (was->fps != now->fps) {
        snprintf(a, sizeof(a), "%d", was->fps);
        snprintf(b, sizeof(b), "%d", now->fps);
        append_option(was_text, size, "--fps", a);
        append_option(now_text, size, "--fps", b);
    }
    if (timing_differs && was->from != now->from) {
        format_seconds(a, sizeof(a), was->from);
        format_seconds(b, sizeof(b), now->from);
        append_option(was_text, size, "--from", a);
        append_option(now_text, size, "--from", b);
    }
    if (timing_differs && was->start_number != now->start_number) {
        snprintf(a, sizeof(a), "%ld", was->start_number);
        snprintf(b, sizeof(b), "%ld", now->start_number);
        append_option(was_text, size, "--start-number", a);
        append_option(now_text, size, "--start-number", b);
    }
    return was_text[0] == '\0';
}

/* ------------------------------------------------------------------------ */
/* PNG frames                                                               */
/* ------------------------------------------------------------------------ */

/* The big-endian 32-bit number at p. */
static uint32_t read_be32(const unsigned char* p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

/* The CRC-32 that PNG puts after each chunk, over `size` bytes at p. */
static uint32_t png_crc(const uint32_t table[256], const unsigned char* p, size_t size)
{
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ p[i]) & 0xffu] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

size_t capture_png_max_bytes(int width, int height)
{
    /* The filtered rows (a filter byte each), at worst 9 bits a byte in
     * the encoder's fixed codes, and the chunks' own bytes. */
    const size_t raw = (size_t)height * ((size_t)width * 3u + 1u);
    return raw + raw / 4u + 4096u;
}

int capture_png_check(const unsigned char* data, size_t size, int width, int height, char* why,
                      size_t why_size)
{
    static const unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (size < sizeof(kSignature) || memcmp(data, kSignature, sizeof(kSignature)) != 0) {
        snprintf(why, why_size, "not a PNG file");
        return 0;
    }
    uint32_t table[256];
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = c & 1u ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    size_t at = sizeof(kSignature);
    long chunks = 0;
    long image_chunks = 0;
    for (;; ++chunks) {
        /* Length, type, data, CRC: 12 bytes around the data. */
        if (size - at < 12 || read_be32(data + at) > size - at - 12) {
            snprintf(why, why_size, "cut short");
            return 0;
        }
        const uint32_t length = read_be32(data + at);
        const unsigned char* type = data + at + 4;
        const unsigned char* body = type + 4;
        if (png_crc(table, type, (size_t)length + 4u) != read_be32(body + length)) {
            snprintf(why, why_size, "a chunk's CRC does not match its bytes");
            return 0;
        }
        at += 12u + length;
        if (chunks == 0) {
            if (memcmp(type, "IHDR", 4) != 0 || length != 13) {
                snprintf(why, why_size, "no IHDR chunk first");
                return 0;
            }
            const uint32_t w = read_be32(body);
            const uint32_t h = read_be32(body + 4);
            if (w != (uint32_t)width || h != (uint32_t)height) {
                snprintf(why, why_size, "%lux%lu, not %dx%d", (unsigned long)w, (unsigned long)h,
                         width, height);
                return 0;
            }
            /* 8 bits, RGB, deflate, adaptive filters, not interlaced. */
            static const unsigned char kFormat[5] = {8, 2, 0, 0, 0};
            if (memcmp(body + 8, kFormat, sizeof(kFormat)) != 0) {
                snprintf(why, why_size, "not 8-bit RGB as the capture writes it");
                return 0;
            }
        } else if (memcmp(type, "IDAT", 4) == 0) {
            ++image_chunks;
        } else if (memcmp(type, "IEND", 4) == 0) {
            const char* wrong = image_chunks == 0 ? "no image data"
                                : length != 0     ? "an IEND chunk with data"
                                : at != size      ? "bytes after its end"
                                                  : NULL;
            if (wrong) {
                snprintf(why, why_size, "%s", wrong);
                return 0;
            }
            return 1;
        } else {
            snprintf(why, why_size, "a chunk the capture does not write");
            return 0;
        }
    }
}
