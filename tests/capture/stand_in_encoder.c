/* stand_in_encoder.c: an encoder for the capture's tests where no ffmpeg is
 * to be had (the Windows build under wine). It takes the command line the
 * capture gives ffmpeg, reads the raw RGBA frames from its standard input to
 * the end, and writes a report to its last argument (the output file):
 *
 *     FRAMES frames of WIDTHxHEIGHT
 *     sound BYTES RATE CHANNELS   the size of the second input (the
 *                          soundtrack's raw samples) and its -ar and -ac,
 *                          or "sound none" without one
 *     UPPER LOWER          one line a frame: the clock shaders' two 32-bit
 *                          floats (fGlobalTime, fFrameTime) as 8 hex digits
 *
 * The size comes from the "-s WIDTHxHEIGHT" argument; input that is not a
 * whole number of frames of that size, an unknown pixel format or a missing
 * size fails with a line on stderr and exit code 1, writing nothing. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

enum { MAX_SIDE = 4096, MAX_FRAMES = 100000 };

/* The 32 bits a clock frame shows across one row: column k lit is bit 31-k. */
static unsigned long clock_bits(const unsigned char *frame, long w, long h, int upper)
{
    long y = upper ? h / 4 : 3 * h / 4;
    unsigned long bits = 0;
    for (int column = 0; column < 32; column++) {
        long x = (long)((column + 0.5) * (double)w / 32);
        bits = (bits << 1) | (frame[(y * w + x) * 4] >= 128 ? 1u : 0u);
    }
    return bits & 0xffffffffUL;
}

int main(int argc, char **argv)
{
    long w = 0, h = 0;
    const char *format = "", *sound = NULL, *rate = "?", *channels = "?";
    int inputs = 0;
    for (int i = 1; i + 1 < argc; i++) {
        if (strcmp(argv[i], "-i") == 0 && ++inputs == 2)
            sound = argv[i + 1];
        if (strcmp(argv[i], "-s") == 0 && sscanf(argv[i + 1], "%ldx%ld", &w, &h) != 2)
            w = h = 0;
        if (strcmp(argv[i], "-ar") == 0)
            rate = argv[i + 1];
        if (strcmp(argv[i], "-ac") == 0)
            channels = argv[i + 1];
        if (strcmp(argv[i], "-pix_fmt") == 0 && !*format)
            format = argv[i + 1];
    }
    if (w < 1 || h < 1 || w > MAX_SIDE || h > MAX_SIDE || argc < 2) {
        fprintf(stderr, "stand-in encoder: no usable -s WIDTHxHEIGHT\n");
        return 1;
    }
    if (strcmp(format, "rgba") != 0) {
        fprintf(stderr, "stand-in encoder: pixel format '%s', not rgba\n", format);
        return 1;
    }
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    size_t frame_size = (size_t)w * (size_t)h * 4;
    unsigned char *frame = malloc(frame_size);
    static unsigned long clocks[MAX_FRAMES][2];
    long frames = 0;
    size_t got;
    if (!frame)
        return 1;
    while ((got = fread(frame, 1, frame_size, stdin)) == frame_size) {
        if (frames == MAX_FRAMES) {
            fprintf(stderr, "stand-in encoder: more than %d frames\n", MAX_FRAMES);
            return 1;
        }
        clocks[frames][0] = clock_bits(frame, w, h, 1);
        clocks[frames][1] = clock_bits(frame, w, h, 0);
        frames++;
    }
    if (got != 0) {
        fprintf(stderr, "stand-in encoder: %lu bytes after frame %ld, not a whole %ldx%ld frame\n",
                (unsigned long)got, frames, w, h);
        return 1;
    }
    long sound_bytes = -1;
    if (sound) {
        FILE *f = fopen(sound, "rb");
        if (!f || fseek(f, 0, SEEK_END) != 0 || (sound_bytes = ftell(f)) < 0) {
            perror(sound);
            return 1;
        }
        fclose(f);
    }
    FILE *out = fopen(argv[argc - 1], "wb");
    if (!out) {
        perror(argv[argc - 1]);
        return 1;
    }
    fprintf(out, "%ld frames of %ldx%ld\n", frames, w, h);
    if (sound)
        fprintf(out, "sound %ld %s %s\n", sound_bytes, rate, channels);
    else
        fprintf(out, "sound none\n");
    for (long i = 0; i < frames; i++)
        fprintf(out, "%08lx %08lx\n", clocks[i][0], clocks[i][1]);
    if (fclose(out) != 0) {
        perror(argv[argc - 1]);
        return 1;
    }
    free(frame);
    return 0;
}
