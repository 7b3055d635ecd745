// tracktool: track files for people.
//
//   tracktool dump FILE.track        print the keys as text
//   tracktool build IN.txt OUT.track write a track file from text
//   tracktool path BASE NAME         print the file path of track NAME
//   tracktool retime ... FILE.txt... move the keys of text tracks (retime.h)
//
// The text format is the library's (sync_parse_track_text): one key a line,
// "ROW VALUE TYPE". dump prints each value as the shortest text that reads
// back to the same float, so text and file convert both ways exactly. build
// names every folder it had to make on the way to OUT, so a mistyped folder
// does not go unnoticed. OUT is written to a temporary file beside it, then
// renamed over it; an OUT that is the input itself (also through another
// path or a link) is refused: "tracktool build: OUT is the same file as IN".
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

static int usage(void)
{
    fputs(
        "usage: tracktool dump FILE.track\n"
        "       tracktool build IN.txt OUT.track\n"
        "       tracktool path BASE NAME\n",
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

// The largest text `build` reads: a million keys with their comments.
static const size_t kMaxTextBytes = 64u << 20;

// The whole file at `path` in *out; 0, or -1 with the message printed.
static int read_whole(const char *path, std::string *out)
{
    char *data = NULL;
    size_t size = 0;
    int e = sync_read_file(path, kMaxTextBytes, &data, &size);
    if (e == SYNC_ENOTFILE)
        fprintf(stderr, "%s: not a file\n", path);
    else if (e == EFBIG)
        fprintf(stderr, "%s: larger than %zu MiB\n", path, kMaxTextBytes >> 20);
    else if (e != 0)
        fprintf(stderr, "%s: cannot read\n", path);
    if (e != 0) return -1;
    out->assign(data, size);
    free(data);
    return 0;
}

static void say_made_dir(const char *dir)
{
    fprintf(stderr, "tracktool: created folder %s\n", dir);
}

static int save_saying_dirs(const char *path, const void *data, size_t size)
{
    return sync_replace_file(path, data, size, say_made_dir);
}

static int build(const char *in, const char *out)
{
    if (sync_same_file(in, out)) {
        fprintf(stderr, "tracktool build: %s is the same file as %s\n", out, in);
        return 2;
    }
    std::string text;
    if (read_whole(in, &text) != 0) return 1;
    struct sync_track t = {};
    char why[SYNC_WHY_MAX];
    if (sync_parse_track_text(text.data(), text.size(), &t, why) != 0) {
        fprintf(stderr, "%s:%s\n", in, why);
        return 1;
    }
    struct sync_io_cb io = sync_stdio_io;
    io.save = save_saying_dirs;
    int ret = 0;
    if (sync_save_track(&io, &t, out, why) != 0) {
        fprintf(stderr, "%s: cannot write: %s\n", out, why);
        ret = 1;
    }
    sync_clear_track(&t);
    return ret;
}

static int path(const char *base, const char *name)
{
    struct sync_device *d = sync_create_device(base);
    if (!d) {
        fprintf(stderr, "%s: the base must be a relative path inside this folder\n", base);
        return 1;
    }
    puts(sync_track_path(sync_device_base(d), name));
    sync_destroy_device(d);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "dump") == 0) return dump(argv[2]);
    if (argc == 4 && strcmp(argv[1], "build") == 0) return build(argv[2], argv[3]);
    if (argc == 4 && strcmp(argv[1], "path") == 0) return path(argv[2], argv[3]);
    if (argc >= 2 && strcmp(argv[1], "retime") == 0) return retime_main(argc - 2, argv + 2);
    return usage();
}
