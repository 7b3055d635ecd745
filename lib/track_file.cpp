// track_file.cpp: track file paths, and reading and writing track files.
//
// A track file is read whole, with one call of the io's `load`, and its keys
// are built in one pass over the bytes. The parser never trusts the file:
// the count is only an upper bound to check against, the key array holds
// the keys really present, and any key that would break a track's
// invariants, or any byte after the last key, refuses the whole file.
// Everything goes through sync_io_cb, so a fuzzer drives this very code
// from memory.
#include "sync.h"

#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// ---------------------------------------------------------------------------
// The platform's files

static int stdio_save(const char *path, const void *data, size_t size)
{
    return sync_replace_file(path, data, size, NULL);
}

// sync_read_file goes through the file-system layer, so that a pipe or a
// folder named like a track file is refused at once instead of blocking.
const struct sync_io_cb sync_stdio_io = {sync_read_file, stdio_save};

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

int sync_parse_track_file(const void *data, size_t size, struct sync_track *t,
                          char why[SYNC_WHY_MAX])
{
    char spare[SYNC_WHY_MAX];
    if (!why)
        why = spare;
    why[0] = '\0';
    sync_clear_track(t);
    const unsigned char *bytes = (const unsigned char *)data;
    if (size < 4) {
        snprintf(why, SYNC_WHY_MAX, "shorter than its 4-byte key count");
        return -1;
    }
    const int32_t count = get_le32(bytes);
    if (count < 0) {
        snprintf(why, SYNC_WHY_MAX, "negative key count %d", (int)count);
        return -1;
    }
    if (count > SYNC_MAX_KEYS) {
        snprintf(why, SYNC_WHY_MAX, "key count %d, over the limit of %d", (int)count,
                 SYNC_MAX_KEYS);
        return -1;
    }
    // The keys really there: the count is only an upper bound.
    const size_t whole = (size - 4) / 9;
    const int present = whole < (size_t)count ? (int)whole : count;
    struct track_key *keys = NULL;
    if (present > 0) {
        keys = (struct track_key *)malloc((size_t)present * sizeof(*keys));
        if (!keys) {
            snprintf(why, SYNC_WHY_MAX, "out of memory");
            return -1;
        }
    }
    // Checked in file order, so that the first fault is the one named.
    const unsigned char *b = bytes + 4;
    for (int n = 0; n < present; n++, b += 9) {
        struct track_key *k = &keys[n];
        k->row = get_le32(b);
        uint32_t bits = (uint32_t)get_le32(b + 4);
        memcpy(&k->value, &bits, sizeof(k->value));
        const int type = (signed char)b[8];
        if (!key_type_valid(type)) {
            snprintf(why, SYNC_WHY_MAX, "key %d has type %d", n + 1, type);
        } else if (n > 0 && k->row <= keys[n - 1].row) {
            snprintf(why, SYNC_WHY_MAX, "key %d: row %d does not ascend", n + 1, k->row);
        } else if (!isfinite(k->value)) {
            snprintf(why, SYNC_WHY_MAX, "key %d has value %g", n + 1, (double)k->value);
        } else {
            k->type = (enum key_type)type;
            continue;
        }
        free(keys);
        return -1;
    }
    if (present < count)
        snprintf(why, SYNC_WHY_MAX, "key count %d, but the file ends after %d keys", (int)count,
                 present);
    else if (size > 4 + 9 * (size_t)count)
        snprintf(why, SYNC_WHY_MAX, "bytes after the last key");
    if (why[0]) {
        free(keys);
        return -1;
    }
    // The whole array is the keys: no room on either side.
    t->keys = keys;
    t->num_keys = present;
    t->max_keys = present;
    t->room_before = 0;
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

    char *data = NULL;
    size_t size = 0;
    const int err = io->load(path, SYNC_TRACK_FILE_MAX, &data, &size);
    if (err == SYNC_ENOTFILE)
        snprintf(why, SYNC_WHY_MAX, "not a file");
    else if (err == EFBIG)
        snprintf(why, SYNC_WHY_MAX, "larger than the %lu bytes of %d keys",
                 (unsigned long)SYNC_TRACK_FILE_MAX, SYNC_MAX_KEYS);
    else if (err == ENOMEM)
        snprintf(why, SYNC_WHY_MAX, "out of memory");
    if (err != 0) {
        free(data);
        return -1;
    }
    const int ret = sync_parse_track_file(data, size, t, why);
    free(data);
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
