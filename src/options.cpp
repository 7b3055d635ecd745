/* options: the command line, read through one table of options. */
#include "options.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* const kDefaultSyncHost = "127.0.0.1";
static const char* const kPlayerSoundtrack = "vanterra.mp3";

/* Stores an option in the record: `value` is the consumed argument (null for
 * a flag). 1 stored, 0 refused (a bad argument). */
typedef int (*OptionSetter)(Options* opts, const char* value);

/* One option of the command line. */
struct OptionRow {
    const char* name;     /* "--sync-host" */
    const char* alias;    /* another spelling, or null */
    int takes_value;      /* 1: consumes the next argument, which must exist */
    OptionSetter set;     /* null: the usage line and exit code 0 */
};

static int set_audio(Options* opts, const char* value)
{
    opts->audio_path = value;
    return 1;
}

static int set_sync_live(Options* opts, const char* value)
{
    (void)value;
    opts->sync_live = 1;
    return 1;
}

static int set_sync_host(Options* opts, const char* value)
{
    opts->sync_host = value;
    return 1;
}

/* Checked in order; the first row whose name matches and whose value is
 * present applies. */
static const OptionRow kOptions[] = {
    {"--audio", NULL, 1, set_audio},
    {"--sync-live", NULL, 0, set_sync_live},
    {"--sync-host", NULL, 1, set_sync_host},
    {"--help", "-h", 0, NULL},
};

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

/* The row for `arg`, or null; `has_next` says whether a value could follow. */
static const OptionRow* find_option(const char* arg, int has_next)
{
    for (size_t i = 0; i < sizeof(kOptions) / sizeof(kOptions[0]); ++i) {
        const OptionRow* row = &kOptions[i];
        const int named = strcmp(arg, row->name) == 0 || (row->alias && strcmp(arg, row->alias) == 0);
        if (named && (!row->takes_value || has_next))
            return row;
    }
    return NULL;
}

OptionsOutcome options_parse(int argc, char** argv, Options* opts)
{
    opts->audio_path = NULL;
    opts->sync_host = kDefaultSyncHost;
    opts->sync_live = 0;

    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const OptionRow* row = find_option(arg, i + 1 < argc);
        if (row && !row->set) {
            print_usage();
            return OPTIONS_HELP;
        }
        if (row) {
            const char* value = row->takes_value ? argv[++i] : NULL;
            if (!row->set(opts, value))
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

Options parse_options(int argc, char** argv)
{
    Options opts;
    const OptionsOutcome outcome = options_parse(argc, argv, &opts);
    if (outcome == OPTIONS_HELP)
        exit(0);
    if (outcome == OPTIONS_BAD)
        exit(2);
    return opts;
}

void pin_player_options(Options* opts)
{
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
