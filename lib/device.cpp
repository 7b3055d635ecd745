// device.cpp: the sync device, track file paths, loading and saving tracks,
// and (at the end of the file) the editor protocol.
#include "device.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

// Editor protocol, defined at the end of the file.
static int fetch_track_data(struct sync_device *d, struct sync_track *t);
static void sockio_close(struct sync_device *d);

// ---------------------------------------------------------------------------
// File callbacks

static void *stdio_open(const char *path, const char *mode)
{
    return fopen(path, mode);
}

static size_t stdio_read(void *dst, size_t size, size_t count, void *stream)
{
    return fread(dst, size, count, (FILE *)stream);
}

static int stdio_close(void *stream)
{
    return fclose((FILE *)stream);
}

const struct sync_io_cb sync_stdio_io = { stdio_open, stdio_read, stdio_close };

// ---------------------------------------------------------------------------
// Paths

static int valid_path_char(int ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '.' || ch == '/' || ch == '_';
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
// Track files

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

// Reads the keys after the count. The count is only an upper bound to check
// against: the array grows with the keys really present, so a huge count in a
// short file costs nothing. Any key that would break the track's invariants
// (a type outside the four modes, a row not above the previous one) refuses
// the file.
static int read_keys(const struct sync_io_cb *io, void *stream, int32_t count,
                     struct track_key **out)
{
    struct track_key *keys = NULL;
    int32_t n = 0, cap = 0;
    while (n < count) {
        unsigned char b[9];
        if (read_bytes(io, stream, b, sizeof(b)) != 0)
            break;
        struct track_key k;
        k.row = get_le32(b);
        uint32_t bits = (uint32_t)get_le32(b + 4);
        memcpy(&k.value, &bits, sizeof(k.value));
        int type = (signed char)b[8];
        if (!key_type_valid(type) || (n > 0 && k.row <= keys[n - 1].row))
            break;
        k.type = (enum key_type)type;
        if (n == cap) {
            int32_t grown = cap ? (cap > count / 2 ? count : cap * 2) : (count < 64 ? count : 64);
            struct track_key *bigger =
                (struct track_key *)realloc(keys, (size_t)grown * sizeof(struct track_key));
            if (!bigger)
                break;
            keys = bigger;
            cap = grown;
        }
        keys[n++] = k;
    }
    if (n < count) {
        free(keys);
        return -1;
    }
    *out = keys;
    return 0;
}

int sync_read_track_file(const struct sync_io_cb *io, const char *path, struct sync_track *t)
{
    free(t->keys);
    t->keys = NULL;
    t->num_keys = 0;

    void *stream = io->open(path, "rb");
    if (!stream)
        return -1;

    int ret = -1;
    unsigned char b[4];
    struct track_key *keys = NULL;
    if (read_bytes(io, stream, b, sizeof(b)) == 0) {
        int32_t count = get_le32(b);
        if (count >= 0 && read_keys(io, stream, count, &keys) == 0) {
            t->keys = keys;
            t->num_keys = count;
            ret = 0;
        }
    }
    io->close(stream);
    return ret;
}

static int read_track_data(struct sync_device *d, struct sync_track *t)
{
    return sync_read_track_file(&d->io_cb, sync_track_path(d->base, t->name), t);
}

// Makes every directory on `path` before its last '/'; -1 if one cannot be
// made or exists as something else.
static int create_leading_dirs(const char *path)
{
    char temp[SYNC_PATH_MAX];
    snprintf(temp, sizeof(temp), "%s", path);
    for (char *slash = strchr(temp + 1, '/'); slash; slash = strchr(slash + 1, '/')) {
        *slash = '\0';
        struct stat st;
        if (stat(temp, &st) == 0) {
            if ((st.st_mode & S_IFMT) != S_IFDIR)
                return -1;
        } else {
#ifdef _WIN32
            int made = _mkdir(temp);
#else
            int made = mkdir(temp, 0777);
#endif
            if (made != 0)
                return -1;
        }
        *slash = '/';
    }
    return 0;
}

static int write_track(const struct sync_track *t, FILE *f)
{
    unsigned char b[9];
    put_le32(b, (uint32_t)t->num_keys);
    if (fwrite(b, 1, 4, f) != 4)
        return -1;
    for (int i = 0; i < t->num_keys; i++) {
        uint32_t bits;
        memcpy(&bits, &t->keys[i].value, sizeof(bits));
        put_le32(b, (uint32_t)t->keys[i].row);
        put_le32(b + 4, bits);
        b[8] = (unsigned char)(signed char)t->keys[i].type;
        if (fwrite(b, 1, 9, f) != 9)
            return -1;
    }
    if (fflush(f) != 0)
        return -1;
#ifdef _WIN32
    return _commit(_fileno(f)) == 0 ? 0 : -1;
#else
    return fsync(fileno(f)) == 0 ? 0 : -1;
#endif
}

static int replace_file(const char *from, const char *to)
{
#ifdef _WIN32
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
#else
    return rename(from, to) == 0 ? 0 : -1;
#endif
}

int sync_save_track(const struct sync_track *t, const char *path)
{
    char temp[SYNC_PATH_MAX + 8];
    if (snprintf(temp, sizeof(temp), "%s.tmp", path) >= (int)sizeof(temp))
        return -1;
    if (create_leading_dirs(path) != 0)
        return -1;

    FILE *f = fopen(temp, "wb");
    if (!f)
        return -1;
    int ret = write_track(t, f);
    if (fclose(f) != 0)
        ret = -1;
    if (ret == 0)
        ret = replace_file(temp, path);
    if (ret != 0)
        remove(temp);
    return ret;
}

int sync_save_tracks(const struct sync_device *d)
{
    for (size_t i = 0; i < d->num_tracks; i++) {
        const struct sync_track *t = d->tracks[i];
        if (sync_save_track(t, sync_track_path(d->base, t->name)) != 0)
            return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The device

static char *copy_string(const char *s)
{
    size_t n = strlen(s) + 1;
    char *copy = (char *)malloc(n);
    if (copy)
        memcpy(copy, s, n);
    return copy;
}

struct sync_device *sync_create_device(const char *base)
{
    if (!base || base[0] == '/')
        return NULL;
    struct sync_device *d = (struct sync_device *)calloc(1, sizeof(*d));
    if (!d)
        return NULL;
    d->base = copy_string(sync_path_encode(base));
    if (!d->base) {
        free(d);
        return NULL;
    }
    d->row = -1;
    d->io_cb = sync_stdio_io;
    return d;
}

void sync_destroy_device(struct sync_device *d)
{
    if (!d)
        return;
    if (d->sockio_ctxt)
        sockio_close(d);
    sync_tcp_device_dtor();
    for (size_t i = 0; i < d->num_tracks; i++) {
        free(d->tracks[i]->name);
        free(d->tracks[i]->keys);
        free(d->tracks[i]);
    }
    free(d->tracks);
    free(d->base);
    free(d);
}

static int find_track(const struct sync_device *d, const char *name)
{
    for (size_t i = 0; i < d->num_tracks; i++)
        if (strcmp(d->tracks[i]->name, name) == 0)
            return (int)i;
    return -1;
}

static int create_track(struct sync_device *d, const char *name)
{
    size_t n = d->num_tracks;
    if (n >= (size_t)INT32_MAX)
        return -1;
    struct sync_track *t = (struct sync_track *)calloc(1, sizeof(*t));
    if (!t)
        return -1;
    t->name = copy_string(name);
    struct sync_track **tracks = NULL;
    if (t->name)
        tracks = (struct sync_track **)realloc(d->tracks, (n + 1) * sizeof(*tracks));
    if (!tracks) {
        free(t->name);
        free(t);
        return -1;
    }
    tracks[n] = t;
    d->tracks = tracks;
    d->num_tracks = n + 1;
    return (int)n;
}

const struct sync_track *sync_get_track(struct sync_device *d, const char *name)
{
    int idx = find_track(d, name);
    if (idx >= 0)
        return d->tracks[idx];
    idx = create_track(d, name);
    if (idx < 0)
        return NULL;
    struct sync_track *t = d->tracks[idx];
    // A track that cannot be filled is simply returned empty.
    if (d->sockio_ctxt)
        fetch_track_data(d, t);
    else
        read_track_data(d, t);
    return t;
}

// ---------------------------------------------------------------------------
// Editor protocol

static void sockio_close(struct sync_device *d)
{
    d->sockio_cb.close(d->sockio_ctxt);
    d->sockio_ctxt = NULL;
}

static int fetch_track_data(struct sync_device *d, struct sync_track *t)
{
    (void)t;
    sockio_close(d);
    return -1;
}

// Until the protocol is written, a transport cannot be attached: it is
// closed at once and the attachment fails.
int sync_set_sockio_cb(struct sync_device *d, const struct sync_sockio_cb *cb, void *ctxt)
{
    if (d->sockio_ctxt)
        sockio_close(d);
    cb->close(ctxt);
    return -1;
}

int sync_update(struct sync_device *d, int row, const struct sync_cb *cb, void *cb_param)
{
    (void)row;
    (void)cb;
    (void)cb_param;
    return d->sockio_ctxt ? 0 : -1;
}
