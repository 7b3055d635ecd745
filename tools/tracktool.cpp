// tracktool: track files for people.
//
//   tracktool dump FILE.track        print the keys as text
//   tracktool build IN.txt OUT.track write a track file from text
//   tracktool path BASE NAME         print the file path of track NAME
//
// Text format: one key a line, "ROW VALUE TYPE", where ROW is a whole row,
// VALUE a number (printed with %.9g, so every float comes back exactly) and
// TYPE one of step, linear, smooth, ramp. Rows must ascend. '#' starts a
// comment that runs to the end of the line; blank lines are ignored.
//
// Exit status: 0 done, 1 a file could not be read or written or the text is
// bad (the message names the line; nothing is written), 2 bad usage.
#include "device.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

static const char *const type_names[KEY_TYPE_COUNT] = { "step", "linear", "smooth", "ramp" };

static int usage(void)
{
    fputs("usage: tracktool dump FILE.track\n"
          "       tracktool build IN.txt OUT.track\n"
          "       tracktool path BASE NAME\n",
          stderr);
    return 2;
}

static int dump(const char *path)
{
    struct sync_track t = {};
    if (sync_read_track_file(&sync_stdio_io, path, &t) != 0) {
        fprintf(stderr, "%s: missing, short or malformed track file\n", path);
        return 1;
    }
    for (int i = 0; i < t.num_keys; i++)
        printf("%d %.9g %s\n", t.keys[i].row, (double)t.keys[i].value, type_names[t.keys[i].type]);
    free(t.keys);
    return 0;
}

// Splits off the next blank-separated word of `s`; empty at the end.
static std::string next_word(const char **s)
{
    const char *p = *s;
    while (*p == ' ' || *p == '\t' || *p == '\r')
        p++;
    const char *start = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r')
        p++;
    *s = p;
    return std::string(start, p);
}

// Parses one line into `k`: 1 for a key, 0 for a blank or comment line, -1
// with `err` set for bad text.
static int parse_line(std::string line, struct track_key *k, std::string *err)
{
    size_t hash = line.find('#');
    if (hash != std::string::npos)
        line.erase(hash);
    const char *s = line.c_str();
    std::string row = next_word(&s), value = next_word(&s), type = next_word(&s);
    if (row.empty())
        return 0;
    if (type.empty() || !next_word(&s).empty()) {
        *err = "expected ROW VALUE TYPE";
        return -1;
    }

    char *end;
    errno = 0;
    long r = strtol(row.c_str(), &end, 10);
    if (*end || errno || r < INT_MIN || r > INT_MAX) {
        *err = "bad row '" + row + "'";
        return -1;
    }
    errno = 0;
    float v = strtof(value.c_str(), &end);
    if (*end || value.empty() || (errno == ERANGE && isinf(v))) {
        *err = "bad value '" + value + "'";
        return -1;
    }
    int ty = 0;
    while (ty < KEY_TYPE_COUNT && type != type_names[ty])
        ty++;
    if (ty == KEY_TYPE_COUNT) {
        *err = "unknown type '" + type + "' (step, linear, smooth or ramp)";
        return -1;
    }
    k->row = (int)r;
    k->value = v;
    k->type = (enum key_type)ty;
    return 1;
}

static int build(const char *in, const char *out)
{
    FILE *f = fopen(in, "rb");
    if (!f) {
        fprintf(stderr, "%s: cannot open\n", in);
        return 1;
    }
    struct sync_track t = {};
    std::string line, err;
    int lineno = 0, ret = 0, c = 0;
    while (ret == 0 && c != EOF) {
        line.clear();
        while ((c = fgetc(f)) != EOF && c != '\n')
            line += (char)c;
        if (c == EOF && line.empty())
            break;
        lineno++;
        struct track_key k;
        int got = parse_line(line, &k, &err);
        if (got > 0 && t.num_keys > 0 && k.row <= t.keys[t.num_keys - 1].row) {
            err = "row " + std::to_string(k.row) + " does not ascend";
            got = -1;
        }
        if (got > 0 && sync_set_key(&t, &k) != 0) {
            err = "out of memory";
            got = -1;
        }
        if (got < 0) {
            fprintf(stderr, "%s:%d: %s\n", in, lineno, err.c_str());
            ret = 1;
        }
    }
    if (ret == 0 && ferror(f)) {
        fprintf(stderr, "%s: read error\n", in);
        ret = 1;
    }
    fclose(f);
    if (ret == 0 && sync_save_track(&t, out) != 0) {
        fprintf(stderr, "%s: cannot write\n", out);
        ret = 1;
    }
    free(t.keys);
    return ret;
}

static int path(const char *base, const char *name)
{
    struct sync_device *d = sync_create_device(base);
    if (!d) {
        fprintf(stderr, "%s: the base must be a relative path\n", base);
        return 1;
    }
    puts(sync_track_path(d->base, name));
    sync_destroy_device(d);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "dump") == 0)
        return dump(argv[2]);
    if (argc == 4 && strcmp(argv[1], "build") == 0)
        return build(argv[2], argv[3]);
    if (argc == 4 && strcmp(argv[1], "path") == 0)
        return path(argv[2], argv[3]);
    return usage();
}
