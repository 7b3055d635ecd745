// device.cpp: the sync device: its base path, its tracks by name, loading
// each from its file and saving them all. The editor protocol that also
// works on the device is in protocol.cpp.
#include "device.h"

#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// ---------------------------------------------------------------------------
// Messages

// One line through `report`, or on stderr when it is null; printable
// (sync_printable), since track names and paths come from the host's callers
// and the editor.
static void report_line(sync_report_fn report, void *param, const char *fmt, va_list ap)
{
    char raw[SYNC_PATH_MAX + 2 * SYNC_WHY_MAX];
    vsnprintf(raw, sizeof(raw), fmt, ap);
    char line[SYNC_PRINTABLE_SIZE(sizeof(raw))];
    sync_printable(raw, line, sizeof(line));
    if (report)
        report(param, line);
    else
        fprintf(stderr, "%s\n", line);
}

void sync_report(const struct sync_device *d, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    report_line(d->report, d->report_param, fmt, ap);
    va_end(ap);
}

void sync_set_report(struct sync_device *d, sync_report_fn report, void *param)
{
    d->report = report;
    d->report_param = param;
}

// ---------------------------------------------------------------------------
// Paths that stay inside the base folder

// Non-zero if `path` starts with '/' or has a ".." segment: either would
// put a file outside the folder the device was given.
static int path_escapes(const char *path)
{
    if (path[0] == '/')
        return 1;
    for (const char *seg = path;; seg++) {
        const char *end = strchr(seg, '/');
        size_t len = end ? (size_t)(end - seg) : strlen(seg);
        if (len == 2 && seg[0] == '.' && seg[1] == '.')
            return 1;
        if (!end)
            return 0;
        seg = end;
    }
}

// ---------------------------------------------------------------------------
// The device

// A track as the device allocates it: the record the host sees first, then
// the track's file path, worked out once when the track is created, since
// every save writes every track, and why its file was refused.
struct device_track {
    struct sync_track track;    // handed out; first, so the two addresses are one
    char path[SYNC_PATH_MAX];   // sync_track_path(base, name)
    char damage[SYNC_WHY_MAX];  // why its file was refused when loaded; "" if not
};

// The file path of a track the device made.
static const char *path_of(const struct sync_track *t)
{
    return ((const struct device_track *)t)->path;
}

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
    const char *encoded = sync_path_encode(base);
    if (path_escapes(encoded))
        return NULL;
    struct sync_device *d = (struct sync_device *)calloc(1, sizeof(*d));
    if (!d)
        return NULL;
    d->base = copy_string(encoded);
    if (!d->base) {
        free(d);
        return NULL;
    }
    d->row = -1;
    d->loop_end = -1;
    d->io_cb = sync_stdio_io;
    return d;
}

void sync_destroy_device(struct sync_device *d)
{
    if (!d)
        return;
    if (d->sockio_ctxt)
        sync_close_transport(d);
    sync_free_snapshot(d->save_pending);
    sync_tcp_device_dtor();
    for (size_t i = 0; i < d->num_tracks; i++) {
        free(d->tracks[i]->name);
        sync_clear_track(d->tracks[i]);
        free((struct device_track *)d->tracks[i]);
    }
    free(d->tracks);
    free(d->base);
    free(d);
}

void sync_set_io_cb(struct sync_device *d, const struct sync_io_cb *io)
{
    d->io_cb = *io;
}

const struct sync_io_cb *sync_device_io(const struct sync_device *d)
{
    return &d->io_cb;
}

const char *sync_device_base(const struct sync_device *d)
{
    return d->base;
}

int sync_is_connected(const struct sync_device *d)
{
    return d && d->sockio_ctxt != NULL;
}

static int find_track(const struct sync_device *d, const char *name)
{
    for (size_t i = 0; i < d->num_tracks; i++)
        if (strcmp(d->tracks[i]->name, name) == 0)
            return (int)i;
    return -1;
}

static int create_track(struct sync_device *d, const char *name, const char *path)
{
    size_t n = d->num_tracks;
    if (n >= (size_t)INT32_MAX)
        return -1;
    struct device_track *dt = (struct device_track *)calloc(1, sizeof(*dt));
    if (!dt)
        return -1;
    snprintf(dt->path, sizeof(dt->path), "%s", path);
    struct sync_track *t = &dt->track;
    t->name = copy_string(name);
    struct sync_track **tracks = NULL;
    if (t->name)
        tracks = (struct sync_track **)realloc(d->tracks, (n + 1) * sizeof(*tracks));
    if (!tracks) {
        free(t->name);
        free(dt);
        return -1;
    }
    tracks[n] = t;
    d->tracks = tracks;
    d->num_tracks = n + 1;
    return (int)n;
}

// Loads a new track from its file at `path`. A missing file is the normal
// case of a track nobody keyed yet; a file that is there but damaged is
// worth a word, since its parameter silently keeping its default is hard to
// notice.
static void read_track_data(struct sync_device *d, struct sync_track *t, const char *path)
{
    char *why = ((struct device_track *)t)->damage;
    if (sync_read_track_file(&d->io_cb, path, t, why) != 0 && why[0])
        sync_report(d, "Damaged track file %s (%s): the track stays empty.", path, why);
}

const char *sync_track_damage(const struct sync_track *t)
{
    return ((const struct device_track *)t)->damage;
}

int sync_replace_track_keys(struct sync_device *d, const struct sync_track *t,
                            struct sync_track *keys)
{
    if (d->sockio_ctxt)
        return -1;
    struct sync_track *mine = NULL;
    for (size_t i = 0; i < d->num_tracks && !mine; i++)
        if (d->tracks[i] == t)
            mine = d->tracks[i];
    if (!mine)
        return -1;
    struct sync_track held = *mine;
    mine->keys = keys->keys;
    mine->num_keys = keys->num_keys;
    mine->max_keys = keys->max_keys;
    mine->room_before = keys->room_before;
    keys->keys = held.keys;
    keys->num_keys = held.num_keys;
    keys->max_keys = held.max_keys;
    keys->room_before = held.room_before;
    ((struct device_track *)mine)->damage[0] = '\0';
    return 0;
}

const struct sync_track *sync_get_track(struct sync_device *d, const char *name)
{
    int idx = find_track(d, name);
    if (idx >= 0)
        return d->tracks[idx];
    const char *path = sync_track_path(d->base, name);
    if (name[0] == '/' || path_escapes(path))
        return NULL;
    idx = create_track(d, name, path);
    if (idx < 0)
        return NULL;
    struct sync_track *t = d->tracks[idx];
    // A track that cannot be filled is simply returned empty.
    // Before the editor answered the greeting, the greeting asks for it.
    if (sync_editor_ready(d))
        sync_request_track(d, t);
    else
        read_track_data(d, t, path_of(t));
    return t;
}

// ---------------------------------------------------------------------------
// Saving: a snapshot of the tracks, then the files

// One track of a snapshot.
struct snapshot_track {
    char path[SYNC_PATH_MAX];  // its file
    struct track_key *keys;    // a copy of its keys, inside the snapshot's block
    int num_keys;              // how many
};

// One block: this record, then the tracks, then all their keys.
struct sync_snapshot {
    struct sync_io_cb io;           // how the files are written
    sync_report_fn report;          // where failures go; null: stderr
    void *report_param;             // passed to `report`
    size_t num_tracks;              // number of tracks
    struct snapshot_track *tracks;  // the tracks in creation order
};

// A failure to save, through the snapshot's report hook.
static void snapshot_report(const struct sync_snapshot *s, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
static void snapshot_report(const struct sync_snapshot *s, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    report_line(s->report, s->report_param, fmt, ap);
    va_end(ap);
}

struct sync_snapshot *sync_take_snapshot(const struct sync_device *d)
{
    size_t num_keys = 0;
    for (size_t i = 0; i < d->num_tracks; i++)
        num_keys += (size_t)d->tracks[i]->num_keys;
    const size_t head =
        sizeof(struct sync_snapshot) + d->num_tracks * sizeof(struct snapshot_track);
    struct sync_snapshot *s = NULL;
    if (num_keys <= (SIZE_MAX - head) / sizeof(struct track_key))
        s = (struct sync_snapshot *)malloc(head + num_keys * sizeof(struct track_key));
    if (!s) {
        for (size_t i = 0; i < d->num_tracks; i++)
            sync_report(d, "Cannot save %s: %s", path_of(d->tracks[i]), strerror(ENOMEM));
        return NULL;
    }
    s->io = d->io_cb;
    s->report = d->report;
    s->report_param = d->report_param;
    s->num_tracks = d->num_tracks;
    s->tracks = (struct snapshot_track *)(s + 1);
    struct track_key *keys = (struct track_key *)(s->tracks + d->num_tracks);
    for (size_t i = 0; i < d->num_tracks; i++) {
        const struct sync_track *t = d->tracks[i];
        struct snapshot_track *st = &s->tracks[i];
        memcpy(st->path, path_of(t), sizeof(st->path));
        st->keys = keys;
        st->num_keys = t->num_keys;
        if (t->num_keys > 0)
            memcpy(keys, t->keys, (size_t)t->num_keys * sizeof(*keys));
        keys += t->num_keys;
    }
    return s;
}

int sync_write_snapshot(const struct sync_snapshot *s)
{
    int ret = 0;
    for (size_t i = 0; i < s->num_tracks; i++) {
        const struct snapshot_track *st = &s->tracks[i];
        struct sync_track t = {};
        t.keys = st->keys;
        t.num_keys = st->num_keys;
        t.max_keys = st->num_keys;
        char why[SYNC_WHY_MAX];
        if (sync_save_track(&s->io, &t, st->path, why) != 0) {
            snapshot_report(s, "Cannot save %s: %s", st->path, why);
            ret = -1;
        }
    }
    return ret;
}

void sync_free_snapshot(struct sync_snapshot *s)
{
    free(s);
}

int sync_save_tracks(const struct sync_device *d)
{
    struct sync_snapshot *s = sync_take_snapshot(d);
    if (!s)
        return d->num_tracks > 0 ? -1 : 0;
    const int ret = sync_write_snapshot(s);
    sync_free_snapshot(s);
    return ret;
}

void sync_set_save_hook(struct sync_device *d, sync_save_fn hook, void *param)
{
    d->save_hook = hook;
    d->save_param = param;
}
