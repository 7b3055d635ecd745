/* options: the command line.
 *
 *   quillmere [--audio PATH | PATH] [--sync-live] [--sync-host HOST] [--help | -h]
 *   quillmere-edit, the same and [--start SECONDS] [--paused] [--window WxH]
 *                  [--sync-port PORT]
 *   either, also [--render OUT [--size WxH] [--fps N] [--from S] [--to S]
 *                 [--supersample K] [--ffmpeg PATH] [--start-number N]
 *                 [--frames FIRST:COUNT] [--resume]]
 *
 * One table in options.cpp lists the options: each row names the option, an
 * alias, whether it takes a value, and the function that stores it in the
 * Options record (and may refuse the value). A new option is a field here and
 * a row there. The rules: arguments are read in order and compared exactly;
 * an option that takes a value consumes the next argument verbatim, even one
 * that begins with "-"; a value option as the last argument, an unknown
 * option, a second positional path or a refused value is a bad argument:
 * "fuck argument: ARG" and the usage line, exit code 2; "--help" or "-h"
 * prints the usage line, exit code 0. The first argument that ends the
 * process decides. The usage line is "fuck you" and never names the program.
 *
 * The editing build's options sit in a second table that only the editing
 * build reads; to the release they are unknown options. --start takes a
 * finite number of seconds, 0 or more; --window takes WIDTHxHEIGHT, each
 * 1..16384; --sync-port takes 1..65535 (anything else is a bad argument).
 *
 * What the player does with the options is its own business (see
 * pin_player_options): in the release the soundtrack is always
 * "vanterra.mp3" and live mode stays off, so only --sync-host reaches the
 * rest of the program; the editing build keeps what was asked.
 * The capture options are stored as given; src/capture checks their values.
 *
 * Ownership: Options holds no memory; its strings point into argv or at
 * literals, so argv must outlive it.
 * Threads: main thread, before anything else starts.
 * Failures: on stderr as above; parse_options ends the process, options_parse
 * answers what should happen instead, for callers that cannot exit.
 */
#ifndef QUILLMERE_OPTIONS_H
#define QUILLMERE_OPTIONS_H

#include <stddef.h>

/* What the command line asked for. */
struct Options {
    const char* audio_path;   /* soundtrack path; null when not given */
    const char* sync_host;    /* sync editor host; "127.0.0.1" by default */
    unsigned short sync_port; /* sync editor port; 1338 by default */
    int sync_live;            /* 1 when live mode was asked for */
    double start_seconds;     /* --start: where the timeline begins; 0 by default */
    int start_paused;         /* --paused: 1 when the timeline starts paused */
    int window_width;         /* --window: size of an ordinary window; 0: full screen */
    int window_height;
    /* A capture (src/capture reads and checks these texts): */
    const char* render_out;          /* --render OUT; null: play instead */
    const char* render_size;         /* --size WxH; null: the default */
    const char* render_fps;          /* --fps N */
    const char* render_from;         /* --from SECONDS */
    const char* render_to;           /* --to SECONDS */
    const char* render_supersample;  /* --supersample K */
    const char* ffmpeg_path;         /* --ffmpeg PATH */
    const char* render_start_number; /* --start-number N */
    const char* render_frames;       /* --frames FIRST:COUNT */
    int render_resume;               /* --resume: 1 to keep the frames already made */
};

/* What a parsed command line asks the program to do. */
enum OptionsOutcome {
    OPTIONS_RUN = 0, /* go on with the options */
    OPTIONS_HELP,    /* the usage line was printed: end with exit code 0 */
    OPTIONS_BAD      /* a bad argument was reported: end with exit code 2 */
};

/* Fills *opts from the defaults and the arguments after argv[0], printing
 * the usage line or the bad-argument report when one applies. `editing`
 * non-zero also accepts the editing build's options. */
OptionsOutcome options_parse(int argc, char** argv, Options* opts, int editing = 0);

/* options_parse that ends the process for OPTIONS_HELP (0) and OPTIONS_BAD (2). */
Options parse_options(int argc, char** argv, int editing = 0);

/* The first capture option in `opts` other than --render (its name,
 * "--size"), in the order the options are listed, or null: each needs
 * --render OUT. */
const char* options_stray_capture(const Options* opts);

/* The player's own soundtrack, "vanterra.mp3" in the working folder. */
extern const char* const kPlayerSoundtrack;

/* The player's own choices. The release (`editing` 0): the soundtrack is
 * always "vanterra.mp3" in the working folder, and live mode stays off
 * whatever was asked. The editing build: "vanterra.mp3" unless another
 * soundtrack was named; everything else as asked. */
void pin_player_options(Options* opts, int editing = 0);

/* Directory part of the program path into dst: "." for a null path or one
 * without a separator, everything before the later of the last '/' and the
 * last '\' otherwise. 0 when dst is null or empty, or when the directory does
 * not fit (dst untouched). */
int dirname_from_argv0(const char* argv0, char* dst, size_t dstSize);

/* 1 when the program's own folder (from argv[0], if any) fits in 1024 bytes;
 * otherwise prints "where am i?" and answers 0 (exit code 1). */
int program_dir_fits(int argc, char** argv);

#endif
