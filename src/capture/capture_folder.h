/* capture_folder: what a resumed PNG capture checks in its folder before it
 * keeps anything there: the record of the settings the frames were
 * captured with, and each frame file's bytes.
 *
 * The record (kCaptureRecordName in the folder, written by every PNG
 * capture before its first frame, through a temporary file renamed over
 * the old one) holds what decides the picture a frame file shows: the
 * size, the supersampling, the frame rate and where the files' numbers lie
 * in time (--from and --start-number: file N shows from + (N - start)/fps).
 * Its text, one "KEY VALUE" line each, in this order:
 *
 *     quillmere capture record
 *     size 64x36
 *     supersample 1
 *     fps 10
 *     from 1.5
 *     start-number 15
 *
 * Two records give the same pictures when all but the last two are equal
 * and each file number falls at the same time (to a microsecond): ranges
 * joined with --start-number share their record.
 *
 * A kept frame must be a PNG file as the capture writes it, of the run's
 * size: the signature, an IHDR chunk first (width, height, 8-bit RGB, not
 * interlaced), IDAT chunks, and an IEND chunk last where the file ends,
 * every chunk's length within the file and its CRC right. The pixels are
 * not decoded: a CRC over every chunk catches a frame cut short or
 * changed.
 *
 * Both readers take bytes as they are (a fuzzer drives them,
 * tests/capture/fuzz_capture_folder.cpp): every length is checked against
 * what is there before it is used.
 *
 * Ownership: nothing held; the caller's buffers. Threads: any. Failures:
 * answered as 0, with the reason in the caller's text where one is asked.
 */
#ifndef QUILLMERE_CAPTURE_FOLDER_H
#define QUILLMERE_CAPTURE_FOLDER_H

#include <stddef.h>

struct CaptureSettings;

/* The record's and the lock's file names in the PNG folder. */
extern const char* const kCaptureRecordName; /* ".quillmere-capture" */
extern const char* const kCaptureLockName;   /* ".quillmere-capture.lock" */

/* The settings that decide which picture each frame file holds. */
struct CaptureRecord {
    int width; /* the frames' size */
    int height;
    int supersample;   /* samples per pixel each way */
    int fps;           /* frames a second */
    double from;       /* the time of file number start_number */
    long start_number; /* --start-number */
};

/* The record of a capture's settings. */
void capture_record_of(const CaptureSettings* s, CaptureRecord* r);

/* The record's text into dst (NUL-terminated). 0 when it does not fit. */
int capture_record_format(const CaptureRecord* r, char* dst, size_t size);

/* Reads a record's text (`size` bytes, NUL or not): exactly the form
 * capture_record_format writes, every value within the command line's
 * bounds. 1 read, 0 not a record. */
int capture_record_parse(const char* text, size_t size, CaptureRecord* r);

/* 1 when frames made with `was` are the pictures `now` makes under the
 * same file numbers. Otherwise 0, and the options that differ as each
 * run gives them ("--size 64x36 --fps 10" and "--size 128x72 --fps 20")
 * in was_text and now_text (`size` bytes each). */
int capture_record_same(const CaptureRecord* was, const CaptureRecord* now, char* was_text,
                        char* now_text, size_t size);

/* 1 when the `size` bytes at `data` are a whole PNG frame of width x
 * height as the capture writes them; otherwise 0 and why in `why` ("cut
 * short", "32x18, not 64x36", ...). */
int capture_png_check(const unsigned char* data, size_t size, int width, int height, char* why,
                      size_t why_size);

/* The most bytes a PNG frame of width x height written by the capture can
 * take (a larger file is not one). */
size_t capture_png_max_bytes(int width, int height);

#endif
