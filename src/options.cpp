/* options: the command line, read through one table of options. */
#include "options.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* const kDefaultSyncHost = "127.0.0.1";
static const unsigned short kDefaultSyncPort = 1338;
const char* const kPlayerSoundtrack = "vanterra.mp3";
static const long kMaxWindowSide = 16384; /* --window: largest width or height */

/* Reads an option's argument `value` into the record. 1 stored, 0 refused
 * (a bad argument). */
typedef int (*OptionSetter)(Options* opts, const char* value);

/* One option of the command line: what it stores is one of `text`, `flag`
 * and `set`; none of them is --help (the usage line and exit code 0). */
struct OptionRow {
    const char* name;           /* "--sync-host" */
    const char* alias;          /* another spelling, or null */
    int takes_value;            /* 1: consumes the next argument, which must exist */
    const char* Options::*text; /* the field that keeps the argument as given */
    int Options::*flag;         /* the field set to 1 */
    OptionSetter set;           /* reads and checks the argument */
    int capture;                /* 1: a capture option, which needs --render OUT */
};

static int set_start(Options* opts, const char* value)
{
    char* end = NULL;
    const double seconds = strtod(value, &end);
    if (end == value || *end != '\0' || !isfinite(seconds) || seconds < 0.0)
        return 0;
    opts->start_seconds = seconds;
    return 1;
}

static int set_sync_port(Options* opts, const char* value)
{
    char* end = NULL;
    const long port = (*value >= '0' && *value <= '9') ? strtol(value, &end, 10) : 0;
    if (!end || *end != '\0' || port < 1 || port > 65535)
        return 0;
    opts->sync_port = (unsigned short)port;
    return 1;
}

/* One side of WxH: digits only, 1..kMaxWindowSide; *end is what follows. */
static int window_side(const char* text, const char** end, int* side)
{
    if (*text < '0' || *text > '9')
        return 0;
    char* stop = NULL;
    const long v = strtol(text, &stop, 10);
    *end = stop;
    if (v < 1 || v > kMaxWindowSide)
        return 0;
    *side = (int)v;
    return 1;
}

static int set_window(Options* opts, const char* value)
{
    const char* rest = NULL;
    int width = 0, height = 0;
    if (!window_side(value, &rest, &width) || *rest != 'x' ||
        !window_side(rest + 1, &rest, &height) || *rest != '\0')
        return 0;
    opts->window_width = width;
    opts->window_height = height;
    return 1;
}

/* Checked in order; the first row whose name matches and whose value is
 * present applies. */
static const OptionRow kOptions[] = {
    {"--audio", NULL, 1, &Options::audio_path, NULL, NULL, 0},
    {"--sync-live", NULL, 0, NULL, &Options::sync_live, NULL, 0},
    {"--sync-host", NULL, 1, &Options::sync_host, NULL, NULL, 0},
    /* The capture options keep their text; src/capture reads and checks it. */
    {"--render", NULL, 1, &Options::render_out, NULL, NULL, 0},
    {"--size", NULL, 1, &Options::render_size, NULL, NULL, 1},
    {"--fps", NULL, 1, &Options::render_fps, NULL, NULL, 1},
    {"--from", NULL, 1, &Options::render_from, NULL, NULL, 1},
    {"--to", NULL, 1, &Options::render_to, NULL, NULL, 1},
    {"--supersample", NULL, 1, &Options::render_supersample, NULL, NULL, 1},
    {"--ffmpeg", NULL, 1, &Options::ffmpeg_path, NULL, NULL, 1},
    {"--start-number", NULL, 1, &Options::render_start_number, NULL, NULL, 1},
    {"--frames", NULL, 1, &Options::render_frames, NULL, NULL, 1},
    {"--resume", NULL, 0, NULL, &Options::render_resume, NULL, 1},
    {"--help", "-h", 0, NULL, NULL, NULL, 0},
};

/* The editing build's own options, read after kOptions in that build only. */
static const OptionRow kEditOptions[] = {
    {"--start", NULL, 1, NULL, NULL, set_start, 0},
    {"--paused", NULL, 0, NULL, &Options::start_paused, NULL, 0},
    {"--window", NULL, 1, NULL, NULL, set_window, 0},
    {"--sync-port", NULL, 1, NULL, NULL, set_sync_port, 0},
};

/* Stores `row`'s option with its argument `value` (null for a flag). 1
 * stored, 0 refused. */
static int store_option(const OptionRow* row, Options* opts, const char* value)
{
    if (row->text)
        opts->*row->text = value;
    else if (row->flag)
        opts->*row->flag = 1;
    else
        return row->set(opts, value);
    return 1;
}

const char* options_stray_capture(const Options* opts)
{
    for (const OptionRow& row : kOptions) {
        const int given = row.text ? opts->*row.text != NULL : row.flag && opts->*row.flag;
        if (row.capture && given)
            return row.name;
    }
    return NULL;
}

/* The usage line. It does not name the program. */
static void print_usage(void)
{
    fputs("fuck you\n", stderr);
}

/* The bad-argument report: the argument, then the usage line. */
static OptionsOutcome bad_argument(const char* arg)
{
    fprintf(stderr, "fuck argument: %s\n", arg);
    print_usage();
    return OPTIONS_BAD;
}

/* The row of `rows` (n of them) for `arg`, or null; `has_next` says whether
 * a value could follow. */
static const OptionRow* find_row(const OptionRow* rows, size_t n, const char* arg, int has_next)
{
    for (size_t i = 0; i < n; ++i) {
        const OptionRow* row = &rows[i];
        const int named =
            strcmp(arg, row->name) == 0 || (row->alias && strcmp(arg, row->alias) == 0);
        if (named && (!row->takes_value || has_next))
            return row;
    }
    return NULL;
}

/* The row for `arg` in the tables this build reads, or null. */
static const OptionRow* find_option(const char* arg, int has_next, int editing)
{
    const OptionRow* row =
        find_row(kOptions, sizeof(kOptions) / sizeof(kOptions[0]), arg, has_next);
    if (!row && editing)
        row = find_row(kEditOptions, sizeof(kEditOptions) / sizeof(kEditOptions[0]), arg, has_next);
    return row;
}

OptionsOutcome options_parse(int argc, char** argv, Options* opts, int editing)
{
    memset(opts, 0, sizeof(*opts));
    opts->sync_host = kDefaultSyncHost;
    opts->sync_port = kDefaultSyncPort;

    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const OptionRow* row = find_option(arg, i + 1 < argc, editing);
        if (row && !row->text && !row->flag && !row->set) {
            print_usage();
            return OPTIONS_HELP;
        }
        if (row) {
            const char* value = row->takes_value ? argv[++i] : NULL;
            if (!store_option(row, opts, value))
                return bad_argument(value ? value : arg);
            continue;
        }
        /* One positional argument: the soundtrack path, unless one is set. */
        if (arg[0] == '-' || opts->audio_path)
            return bad_argument(arg);
        opts->audio_path = arg;
    }
    return OPTIONS_RUN;
}

Options parse_options(int argc, char** argv, int editing)
{
    Options opts;
    const OptionsOutcome outcome = options_parse(argc, argv, &opts, editing);
    if (outcome == OPTIONS_HELP)
        exit(0);
    if (outcome == OPTIONS_BAD)
        exit(2);
    return opts;
}

void pin_player_options(Options* opts, int editing)
{
    if (editing) {
        if (!opts->audio_path)
            opts->audio_path = kPlayerSoundtrack;
        return;
    }
    opts->audio_path = kPlayerSoundtrack;
    opts->sync_live = 0;
}

int dirname_from_argv0(const char* argv0, char* dst, size_t dstSize)
{
    if (!dst || dstSize == 0)
        return 0;
    const char* sep = NULL;
    if (argv0) {
        /* Compared only when both are found: both then point into argv0. */
        sep = strrchr(argv0, '/');
        const char* backslash = strrchr(argv0, '\\');
        if (backslash && (!sep || backslash > sep))
            sep = backslash;
    }
    if (!sep) {
        snprintf(dst, dstSize, "%s", ".");
        return 1;
    }
    const size_t n = (size_t)(sep - argv0);
    if (n + 1 > dstSize)
        return 0;
    memcpy(dst, argv0, n);
    dst[n] = '\0';
    return 1;
}

int program_dir_fits(int argc, char** argv)
{
    /* Only the check counts: the program finds its files relative to the
     * working folder, never its own. */
    char exeDir[1024];
    if (dirname_from_argv0(argc > 0 ? argv[0] : NULL, exeDir, sizeof(exeDir)))
        return 1;
    fputs("where am i?\n", stderr);
    return 0;
}
