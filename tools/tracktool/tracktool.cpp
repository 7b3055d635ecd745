// tracktool: track files for people.
//
//   tracktool dump FILE.track        print the keys as text
//   tracktool build IN.txt OUT.track [IN.txt OUT.track]...
//                                    write track files from texts
//   tracktool path BASE NAME...      print the file path of each track NAME
//   tracktool retime ... FILE.txt... move the keys of text tracks (retime.h)
//
// The text format is the library's (sync_parse_track_text): one key a line,
// "ROW VALUE TYPE". dump prints each value as the shortest text that reads
// back to the same float, so text and file convert both ways exactly. build
// names every folder it had to make on the way to OUT, so a mistyped folder
// does not go unnoticed. OUT is written to a temporary file beside it, then
// renamed over it; an OUT that is the input itself (also through another
// path or a link) is refused: "tracktool build: OUT is the same file as IN".
// Given several pairs, build reads and checks every text before it writes
// the first file, so one bad text writes nothing; a whole set of tracks is
// one run (scripts/build_tracks.sh), not a program start per file.
//
// Exit status: 0 done, 1 a file could not be read or written or the text is
// bad (the message names the line; nothing is written), 2 bad usage.
#include "sync.h"
#include "retime.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

static int usage(void)
{
    fputs(
        "usage: tracktool dump FILE.track\n"
        "       tracktool build IN.txt OUT.track [IN.txt OUT.track]...\n"
        "       tracktool path BASE NAME...\n",
        stderr);
    fputs(retime_usage(), stderr);
    return 2;
}

static int dump(const char *path)
{
    struct sync_track t = {};
    char why[SYNC_WHY_MAX];
    if (sync_read_track_file(&sync_stdio_io, path, &t, why) != 0) {
        if (why[0])
            fprintf(stderr, "%s: damaged track file (%s)\n", path, why);
        else
            fprintf(stderr, "%s: cannot open\n", path);
        return 1;
    }
    char *text = sync_print_track_text(&t);
    sync_clear_track(&t);
    if (!text) {
        fprintf(stderr, "%s: out of memory\n", path);
        return 1;
    }
    fputs(text, stdout);
    free(text);
    return 0;
}

bool tracktool_read_text(const std::string &path, std::string *text)
{
    char *data = NULL;
    size_t size = 0;
    const int e = sync_read_file(path.c_str(), SYNC_TRACK_TEXT_MAX, &data, &size);
    if (e != 0) {
        // The system's reason is not said for a file that cannot be read.
        char why[SYNC_WHY_MAX];
        fprintf(stderr, "%s: %s\n", path.c_str(),
                e == SYNC_ENOTFILE || e == EFBIG ? sync_read_failure(e, SYNC_TRACK_TEXT_MAX, why) : "cannot read");
        return false;
    }
    text->assign(data, size);
    free(data);
    return true;
}

static void say_made_dir(const char *dir)
{
    fprintf(stderr, "tracktool: created folder %s\n", dir);
}

static int save_saying_dirs(const char *path, const void *data, size_t size)
{
    return sync_replace_file(path, data, size, say_made_dir);
}

// Builds OUT from IN for each pair of `pairs` (IN, OUT, IN, OUT...): every
// text is read and parsed before the first file is written.
static int build(int count, char **pairs)
{
    for (int i = 0; i < count; i += 2) {
        if (sync_same_file(pairs[i], pairs[i + 1])) {
            fprintf(stderr, "tracktool build: %s is the same file as %s\n", pairs[i + 1], pairs[i]);
            return 2;
        }
    }
    std::vector<struct sync_track> tracks((size_t)count / 2);
    char why[SYNC_WHY_MAX];
    int ret = 0;
    for (int i = 0; i < count && ret == 0; i += 2) {
        std::string text;
        if (!tracktool_read_text(pairs[i], &text)) {
            ret = 1;
        } else if (sync_parse_track_text(text.data(), text.size(), &tracks[(size_t)i / 2], why) != 0) {
            fprintf(stderr, "%s:%s\n", pairs[i], why);
            ret = 1;
        }
    }
    struct sync_io_cb io = sync_stdio_io;
    io.save = save_saying_dirs;
    for (int i = 0; i < count && ret == 0; i += 2) {
        if (sync_save_track(&io, &tracks[(size_t)i / 2], pairs[i + 1], why) != 0) {
            fprintf(stderr, "%s: cannot write: %s\n", pairs[i + 1], why);
            ret = 1;
        }
    }
    for (struct sync_track &t : tracks) sync_clear_track(&t);
    return ret;
}

// Prints the file path of each track of `names` under `base`, one a line.
static int path(const char *base, int count, char **names)
{
    struct sync_device *d = sync_create_device(base);
    if (!d) {
        fprintf(stderr, "%s: the base must be a relative path inside this folder\n", base);
        return 1;
    }
    for (int i = 0; i < count; i++) puts(sync_track_path(sync_device_base(d), names[i]));
    sync_destroy_device(d);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "dump") == 0) return dump(argv[2]);
    if (argc >= 4 && argc % 2 == 0 && strcmp(argv[1], "build") == 0) return build(argc - 2, argv + 2);
    if (argc >= 4 && strcmp(argv[1], "path") == 0) return path(argv[2], argc - 3, argv + 3);
    if (argc >= 2 && strcmp(argv[1], "retime") == 0) return retime_main(argc - 2, argv + 2);
    return usage();
}
