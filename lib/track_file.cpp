// track_file.cpp: track file paths, and reading and writing track files.
//
// The reader never trusts the file: the count is only an upper bound to
// check against, the key array grows with the keys really present, and any
// key that would break a track's invariants, or any byte after the last key,
// refuses the whole file. Everything goes through sync_io_cb, so a fuzzer
// drives this very code from memory.
#include "fs.h"
#include "sync.h"

#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// ---------------------------------------------------------------------------
// The platform's files

// Through the file-system layer, so that a pipe or a folder named like a
// track file is refused at once (errno SYNC_ENOTFILE) instead of blocking.
static void *stdio_open(const char *path, const char *mode)
{
    (void)mode;
    struct fs_file *f = NULL;
    unsigned long long size = 0;
    int err = fs_open_read(path, &f, &size);
    if (err != 0)
        errno = err;
    return f;
}

static size_t stdio_read(void *dst, size_t size, size_t count, void *stream)
{
    if (size == 0 || count > (size_t)-1 / size)
        return 0;
    unsigned char *p = (unsigned char *)dst;
    size_t want = size * count, have = 0;
    while (have < want) {
        size_t got = 0;
        if (fs_read((struct fs_file *)stream, p + have, want - have, &got) != 0 || got == 0)
            break;
        have += got;
    }
    return have / size;
}

static int stdio_close(void *stream)
{
    fs_close((struct fs_file *)stream);
    return 0;
}

static int stdio_save(const char *path, const void *data, size_t size)
{
    return sync_replace_file(path, data, size, NULL);
}

const struct sync_io_cb sync_stdio_io = {stdio_open, stdio_read, stdio_close, stdio_save};

// ---------------------------------------------------------------------------
// Paths

// Non-zero for the bytes that pass the encoder unchanged: ASCII letters,
// digits, '.', '/' and '_'.
static int valid_path_char(unsigned ch)
{
    return ((ch | 32u) - 'a' < 26u) || (ch - '0' < 10u) || ch == '.' || ch == '/' || ch == '_';
}

const char *sync_path_encode(const char *path)
{
    static char temp[SYNC_PATH_MAX];
    static const char hex[] = "0123456789ABCDEF";
    size_t pos = 0;
    for (const unsigned char *p = (const unsigned char *)path; *p; p++) {
        if (valid_path_char(*p)) {
            if (pos + 1 > SYNC_PATH_MAX - 1)
                break;
            temp[pos++] = (char)*p;
        } else {
            if (pos + 3 > SYNC_PATH_MAX - 1)
                break;
            temp[pos++] = '-';
            temp[pos++] = hex[*p >> 4];
            temp[pos++] = hex[*p & 0xF];
        }
    }
    temp[pos] = '\0';
    return temp;
}

const char *sync_track_path(const char *base, const char *name)
{
    static char temp[SYNC_PATH_MAX];
    snprintf(temp, sizeof(temp), "%s_%s.track", base, sync_path_encode(name));
    return temp;
}

// ---------------------------------------------------------------------------
// Reading

static int32_t get_le32(const unsigned char *b)
{
    return (int32_t)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 |
                     (uint32_t)b[3] << 24);
}

static void put_le32(unsigned char *b, uint32_t v)
{
    b[0] = (unsigned char)v;
    b[1] = (unsigned char)(v >> 8);
    b[2] = (unsigned char)(v >> 16);
    b[3] = (unsigned char)(v >> 24);
}

static int read_bytes(const struct sync_io_cb *io, void *stream, unsigned char *dst, size_t n)
{
    return io->read(dst, 1, n, stream) == n ? 0 : -1;
}

// Reads the `count` keys after the count into `t` (empty on entry); -1 with
// the reason in `why` and `t` still empty for a damaged file.
static int read_keys(const struct sync_io_cb *io, void *stream, int32_t count, struct sync_track *t,
                     char *why, size_t why_size)
{
    while (t->num_keys < count) {
        unsigned char b[9];
        if (read_bytes(io, stream, b, sizeof(b)) != 0) {
            snprintf(why, why_size, "key count %d, but the file ends after %d keys", (int)count,
                     t->num_keys);
            break;
        }
        struct track_key k;
        k.row = get_le32(b);
        uint32_t bits = (uint32_t)get_le32(b + 4);
        memcpy(&k.value, &bits, sizeof(k.value));
        int type = (signed char)b[8];
        int n = t->num_keys;
        if (!key_type_valid(type)) {
            snprintf(why, why_size, "key %d has type %d", n + 1, type);
            break;
        }
        if (n > 0 && k.row <= t->keys[n - 1].row) {
            snprintf(why, why_size, "key %d: row %d does not ascend", n + 1, k.row);
            break;
        }
        if (!isfinite(k.value)) {
            snprintf(why, why_size, "key %d has value %g", n + 1, (double)k.value);
            break;
        }
        k.type = (enum key_type)type;
        // Appended in order, so the insertion is at the end, with the
        // array's geometric growth.
        if (sync_set_key(t, &k) != 0) {
            snprintf(why, why_size, "out of memory");
            break;
        }
    }
    if (t->num_keys < count) {
        sync_clear_track(t);
        return -1;
    }
    unsigned char extra;
    if (read_bytes(io, stream, &extra, 1) == 0) {
        snprintf(why, why_size, "bytes after the last key");
        sync_clear_track(t);
        return -1;
    }
    return 0;
}

int sync_read_track_file(const struct sync_io_cb *io, const char *path, struct sync_track *t,
                         char why[SYNC_WHY_MAX])
{
    char spare[SYNC_WHY_MAX];
    if (!why)
        why = spare;
    why[0] = '\0';
    sync_clear_track(t);

    errno = 0;
    void *stream = io->open(path, "rb");
    if (!stream) {
        if (errno == SYNC_ENOTFILE)
            snprintf(why, SYNC_WHY_MAX, "not a file");
        return -1;
    }

    int ret = -1;
    unsigned char b[4];
    if (read_bytes(io, stream, b, sizeof(b)) != 0) {
        snprintf(why, SYNC_WHY_MAX, "shorter than its 4-byte key count");
    } else {
        int32_t count = get_le32(b);
        if (count < 0)
            snprintf(why, SYNC_WHY_MAX, "negative key count %d", (int)count);
        else if (count > SYNC_MAX_KEYS)
            snprintf(why, SYNC_WHY_MAX, "key count %d, over the limit of %d", (int)count,
                     SYNC_MAX_KEYS);
        else
            ret = read_keys(io, stream, count, t, why, SYNC_WHY_MAX);
    }
    io->close(stream);
    return ret;
}

// ---------------------------------------------------------------------------
// Writing

int sync_save_track(const struct sync_io_cb *io, const struct sync_track *t, const char *path,
                    char why[SYNC_WHY_MAX])
{
    char spare[SYNC_WHY_MAX];
    if (!why)
        why = spare;
    why[0] = '\0';
    if (!io->save) {  // a host that only reads its tracks
        snprintf(why, SYNC_WHY_MAX, "%s", strerror(ENOSYS));
        return -1;
    }
    size_t size = 4 + 9 * (size_t)t->num_keys;
    // Most tracks fit on the stack; only long ones cost an allocation.
    unsigned char small[4 + 9 * 64];
    unsigned char *bytes = size <= sizeof(small) ? small : (unsigned char *)malloc(size);
    if (!bytes) {
        snprintf(why, SYNC_WHY_MAX, "%s", strerror(ENOMEM));
        return -1;
    }
    put_le32(bytes, (uint32_t)t->num_keys);
    for (int i = 0; i < t->num_keys; i++) {
        unsigned char *b = bytes + 4 + 9 * (size_t)i;
        uint32_t bits;
        memcpy(&bits, &t->keys[i].value, sizeof(bits));
        put_le32(b, (uint32_t)t->keys[i].row);
        put_le32(b + 4, bits);
        b[8] = (unsigned char)(signed char)t->keys[i].type;
    }
    int err = io->save(path, bytes, size);
    if (bytes != small)
        free(bytes);
    if (err != 0) {
        snprintf(why, SYNC_WHY_MAX, "%s", strerror(err));
        return -1;
    }
    return 0;
}
