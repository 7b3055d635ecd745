// protocol.cpp: the editor protocol, on the device's side.
//
// The device connects and speaks first: it sends "hello, synctracker!",
// expects "hello, demo!", drops every key and asks for every track. The
// editor then sends key edits, row changes, pause and save requests, which
// sync_update drains once per frame before reporting the host's row. All
// integers on the wire are 32-bit big-endian. Any failed or short transfer
// and any refused message closes the transport at once; the keys received so
// far stay. Every transfer is one call of the transport.
#include "device.h"

#include <stdint.h>
#include <string.h>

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
void sync_close_transport(struct sync_device *d)
{
    void *ctxt = d->sockio_ctxt;
    d->sockio_ctxt = NULL;
    d->sockio_cb.close(ctxt);
}

int sync_request_track(struct sync_device *d, const struct sync_track *t)
{
    size_t len = strlen(t->name);
    if (len > (size_t)INT32_MAX) {
        sync_close_transport(d);
        return -1;
    }
    unsigned char cmd = GET_TRACK;
    unsigned char nlen[4];
    put_be32(nlen, (uint32_t)len);
    // An empty name goes out as its length alone.
    if (sockio_send(d, &cmd, 1) || sockio_send(d, nlen, 4) ||
        (len > 0 && sockio_send(d, t->name, (int)len))) {
        sync_close_transport(d);
        return -1;
    }
    return 0;
}

static int server_greet(struct sync_device *d)
{
    char buf[sizeof(reply) - 1];
    if (sockio_send(d, greeting, (int)strlen(greeting)) || sockio_recv(d, buf, (int)sizeof(buf)) ||
        memcmp(buf, reply, sizeof(buf)) != 0) {
        sync_close_transport(d);
        return -1;
    }

    // The editor holds the keys now: forget ours and ask for every track.
    for (size_t i = 0; i < d->num_tracks; i++)
        sync_clear_track(d->tracks[i]);
    for (size_t i = 0; i < d->num_tracks; i++)
        if (sync_request_track(d, d->tracks[i]))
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
        sync_close_transport(d);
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
            // Each track that cannot be written has been reported; the
            // editor has no answer to hear, so the connection goes on.
            (void)sync_save_tracks(d);
            break;
        default:
            sync_report(d, "unknown cmd: %02x", cmd);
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
    sync_close_transport(d);
    return -1;
}
