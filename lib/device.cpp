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
//
// The device connects and speaks first: it sends "hello, synctracker!",
// expects "hello, demo!", drops every key and asks for every track. The
// editor then sends key edits, row changes, pause and save requests, which
// sync_update drains once per frame before reporting the host's row. All
// integers on the wire are 32-bit big-endian. Any failed or short transfer
// and any refused message closes the transport at once; the keys received so
// far stay.

// Command codes, one byte on the wire.
enum {
    SET_KEY = 0,      // editor: track index, row, value bits, type
    DELETE_KEY = 1,   // editor: track index, row
    GET_TRACK = 2,    // device: name length, name
    SET_ROW = 3,      // both: row
    PAUSE = 4,        // editor: flag byte
    SAVE_TRACKS = 5,  // editor: nothing
};

static const char greeting[] = "hello, synctracker!";
static const char reply[] = "hello, demo!";

static void put_be32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

static uint32_t get_be32(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

static int sockio_poll(struct sync_device *d, int *readable, int *writeable)
{
    return d->sockio_cb.poll(d->sockio_ctxt, readable, writeable);
}

// 0 when exactly `len` bytes went out in one call.
static int sockio_send(struct sync_device *d, const void *buf, int len)
{
    return d->sockio_cb.send(d->sockio_ctxt, buf, len) != len;
}

// 0 when exactly `len` bytes came in in one call.
static int sockio_recv(struct sync_device *d, void *buf, int len)
{
    return d->sockio_cb.recv(d->sockio_ctxt, buf, len) != len;
}

// Closes the transport; the context is forgotten before the transport sees
// it go, so nothing can reach it afterwards.
static void sockio_close(struct sync_device *d)
{
    void *ctxt = d->sockio_ctxt;
    d->sockio_ctxt = NULL;
    d->sockio_cb.close(ctxt);
}

static int fetch_track_data(struct sync_device *d, struct sync_track *t)
{
    size_t len = strlen(t->name);
    if (len > (size_t)INT32_MAX) {
        sockio_close(d);
        return -1;
    }
    unsigned char cmd = GET_TRACK;
    unsigned char nlen[4];
    put_be32(nlen, (uint32_t)len);
    // An empty name goes out as its length alone.
    if (sockio_send(d, &cmd, 1) || sockio_send(d, nlen, 4) ||
        (len > 0 && sockio_send(d, t->name, (int)len))) {
        sockio_close(d);
        return -1;
    }
    return 0;
}

static int server_greet(struct sync_device *d)
{
    char buf[sizeof(reply) - 1];
    if (sockio_send(d, greeting, (int)strlen(greeting)) || sockio_recv(d, buf, (int)sizeof(buf)) ||
        memcmp(buf, reply, sizeof(buf)) != 0) {
        sockio_close(d);
        return -1;
    }

    // The editor holds the keys now: forget ours and ask for every track.
    for (size_t i = 0; i < d->num_tracks; i++) {
        free(d->tracks[i]->keys);
        d->tracks[i]->keys = NULL;
        d->tracks[i]->num_keys = 0;
    }
    for (size_t i = 0; i < d->num_tracks; i++)
        if (fetch_track_data(d, d->tracks[i]))
            return -1;
    return 0;
}

static int handle_set_key_cmd(struct sync_device *d)
{
    unsigned char track[4], row[4], value[4], type;
    if (sockio_recv(d, track, 4) || sockio_recv(d, row, 4) || sockio_recv(d, value, 4) ||
        sockio_recv(d, &type, 1))
        return -1;

    uint32_t idx = get_be32(track);
    uint32_t bits = get_be32(value);
    struct track_key k;
    k.row = (int)(int32_t)get_be32(row);
    memcpy(&k.value, &bits, sizeof(k.value));
    // The type byte is unsigned: 0x80 and up are refused like 4..0x7f.
    if (type >= KEY_TYPE_COUNT || idx >= d->num_tracks)
        return -1;
    k.type = (enum key_type)type;
    return sync_set_key(d->tracks[idx], &k);
}

static int handle_del_key_cmd(struct sync_device *d)
{
    unsigned char track[4], row[4];
    if (sockio_recv(d, track, 4) || sockio_recv(d, row, 4))
        return -1;

    uint32_t idx = get_be32(track);
    int pos = (int)(int32_t)get_be32(row);
    if (idx >= d->num_tracks)
        return -1;
    // Deleting a key that is not there leaves the track as the editor
    // wants it: nothing to do.
    if (sync_find_key(d->tracks[idx], pos) < 0)
        return 0;
    return sync_del_key(d->tracks[idx], pos);
}

int sync_set_sockio_cb(struct sync_device *d, const struct sync_sockio_cb *cb, void *ctxt)
{
    if (!d || !cb || !ctxt || !cb->poll || !cb->send || !cb->recv || !cb->close)
        return -1;
    if (d->sockio_ctxt)
        sockio_close(d);
    d->sockio_cb = *cb;
    d->sockio_ctxt = ctxt;
    return server_greet(d);
}

int sync_update(struct sync_device *d, int row, const struct sync_cb *cb, void *cb_param)
{
    if (!d || !d->sockio_ctxt)
        return -1;

    int readable = 0;
    while (sockio_poll(d, &readable, NULL) > 0 && readable) {
        unsigned char cmd, buf[4], flag;
        if (sockio_recv(d, &cmd, 1))
            goto lost;
        switch (cmd) {
        case SET_KEY:
            if (handle_set_key_cmd(d))
                goto lost;
            break;
        case DELETE_KEY:
            if (handle_del_key_cmd(d))
                goto lost;
            break;
        case SET_ROW:
            if (sockio_recv(d, buf, 4))
                goto lost;
            if (cb && cb->set_row)
                cb->set_row(cb_param, (int)(int32_t)get_be32(buf));
            break;
        case PAUSE:
            if (sockio_recv(d, &flag, 1))
                goto lost;
            if (cb && cb->pause)
                cb->pause(cb_param, flag);
            break;
        case SAVE_TRACKS:
            sync_save_tracks(d);
            break;
        default:
            fprintf(stderr, "unknown cmd: %02x\n", cmd);
            goto lost;
        }
        // A host callback may have lost the connection (a track request
        // that failed); nothing more can be read then.
        if (!d->sockio_ctxt)
            return -1;
        readable = 0;
    }

    if (cb && cb->is_playing && cb->is_playing(cb_param)) {
        if (!d->sockio_ctxt)
            return -1;
        if (row != d->row) {
            unsigned char msg[5];
            msg[0] = SET_ROW;
            put_be32(msg + 1, (uint32_t)row);
            if (sockio_send(d, msg, 1) || sockio_send(d, msg + 1, 4))
                goto lost;
            d->row = row;
        }
    }
    return 0;

lost:
    sockio_close(d);
    return -1;
}
