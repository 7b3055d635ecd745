// protocol.cpp: the editor protocol, on the device's side.
//
// The device connects and speaks first: it sends "hello, synctracker!",
// expects "hello, demo!", drops every key and asks for every track. The
// editor then sends key edits, row changes, pause and save requests, which
// sync_update handles once per frame before reporting the host's row. All
// integers on the wire are 32-bit big-endian; each message's length follows
// from its command byte.
//
// Nothing here waits for the editor, so a frame never stalls on it:
//   - what arrives is kept in the device's inbox, and a message that has
//     only partly arrived is completed in a later update, however TCP split
//     it; the greeting's answer too;
//   - a greeting whose answer (awaited once the greeting has gone out) or
//     a message that stays incomplete for kStallSeconds counts as a lost
//     connection;
//   - one update handles at most kMessageBudget messages; the rest wait for
//     the next. A run of SET_ROWs moves the host once, to the last row. A
//     run of key edits to one track is applied in one pass over its keys,
//     before any other message is handled.
//     SAVE_TRACKS writes every track file, and flushes each to disk, which
//     takes a while: the request takes a snapshot of the keys as they stand
//     (a copy, cheap next to the writing), the files are written from it at
//     most once per kSaveInterval, at the end of an update or by the host's
//     save hook, and a request that finds the snapshot still waiting
//     replaces it, or merges with it when no key changed in between (one
//     still waiting when the connection ends is carried out then);
//   - what cannot be sent now waits in the outbox, and a row report is only
//     queued when the outbox is empty: while the editor reads nothing, the
//     next report carries the newest row. An outbox over kOutboxLimit counts
//     as a lost connection.
// Any failed transfer and any refused message closes the transport at once;
// the keys received so far stay.
//
// The loop extension: the device wraps at the editor's loop by itself.
// Today's editors loop by seeking the demo back once its row report has
// passed the loop's end, which comes a network round trip and a frame or
// two late, so the demo plays on past the end. Our editor can tell the
// device the loop instead, but only once both sides have shown that they
// know the extension, so that a peer that speaks only the protocol above
// never receives a byte it does not know:
//   1. The editor offers it with PAUSE whose flag is kLoopOffer ('Q'). The
//      protocol reads any non-zero flag as "pause", so to a device that
//      knows nothing of the extension the offer is a plain pause. Our
//      editor makes it when a new demo connects, where it pauses the demo
//      and moves it to its cursor anyway (playing on after, when it plays).
//   2. A device that knows the extension pauses as asked and answers,
//      once per connection, with the one byte LOOP_READY. A device sends
//      it only after an offer, so no editor that speaks only the protocol
//      ever receives it.
//   3. From then on the editor may send SET_LOOP (first row, last row) and
//      CLEAR_LOOP. Before the device has answered an offer they are unknown
//      commands, as in any device that knows nothing of them. A loop whose
//      first row is negative or after its last is refused.
// While a loop is set and the host plays, an update whose row is past the
// loop's last row moves the host to the loop's first row (set_row) and
// reports that row instead: the host wraps within the frame that passed the
// end, and never reports a row past it. Rows before the loop are left alone,
// as the editor leaves them. A new connection starts without a loop.
#include "device.h"

#include <chrono>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// Command codes, one byte on the wire.
enum {
    SET_KEY = 0,      // editor: track index, row, value bits, type
    DELETE_KEY = 1,   // editor: track index, row
    GET_TRACK = 2,    // device: name length, name
    SET_ROW = 3,      // both: row
    PAUSE = 4,        // editor: flag byte
    SAVE_TRACKS = 5,  // editor: nothing
    // The loop extension (see the top of this file):
    LOOP_READY = 0x80,  // device: nothing; answers the editor's offer
    SET_LOOP = 0x81,    // editor: first row, last row
    CLEAR_LOOP = 0x82,  // editor: nothing
};

// The PAUSE flag that offers the loop extension: a pause to every device.
static const unsigned char kLoopOffer = 0x51;

static const char greeting[] = "hello, synctracker!";
static const char reply[] = "hello, demo!";
static const int kReplyLength = (int)sizeof(reply) - 1;

// Seconds the greeting's answer, or a message that has begun to arrive, may
// take before the editor counts as gone.
static const double kStallSeconds = 3.0;
// Messages handled in one update at most.
static const int kMessageBudget = 1024;
// Bytes that may wait to be sent before the editor counts as gone.
static const int kOutboxLimit = 1 << 16;
// Seconds between two writes of the track files for the editor.
static const double kSaveInterval = 1.0;

// Seconds on a clock that never steps back.
static double now_seconds(void)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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

// Length of the editor's message that starts with `cmd`; 0 for a byte that
// starts none (GET_TRACK only goes the other way, and the loop's commands
// exist only once the device has answered the editor's offer).
static int message_length(const struct sync_device *d, unsigned char cmd)
{
    switch (cmd) {
    case SET_LOOP:
        return d->loop_ready ? 9 : 0;
    case CLEAR_LOOP:
        return d->loop_ready ? 1 : 0;
    case SET_KEY:
        return 14;
    case DELETE_KEY:
        return 9;
    case SET_ROW:
        return 5;
    case PAUSE:
        return 2;
    case SAVE_TRACKS:
        return 1;
    default:
        return 0;
    }
}

// Appends bytes to the outbox; -1 when it would pass kOutboxLimit or memory
// runs out.
static int queue(struct sync_device *d, const void *buf, size_t len)
{
    if (len > (size_t)(kOutboxLimit - d->outbox_len))
        return -1;
    const int need = d->outbox_len + (int)len;
    if (need > d->outbox_cap) {
        int cap = d->outbox_cap ? d->outbox_cap : 256;
        while (cap < need)
            cap *= 2;
        unsigned char *grown = (unsigned char *)realloc(d->outbox, (size_t)cap);
        if (!grown)
            return -1;
        d->outbox = grown;
        d->outbox_cap = cap;
    }
    memcpy(d->outbox + d->outbox_len, buf, len);
    d->outbox_len = need;
    return 0;
}

// Sends what the transport takes now; -1 when a send fails.
static int flush(struct sync_device *d)
{
    while (d->outbox_len > 0) {
        const int n = d->sockio_cb.send(d->sockio_ctxt, d->outbox, d->outbox_len);
        if (n < 0 || n > d->outbox_len)
            return -1;
        if (n == 0)
            return 0;
        memmove(d->outbox, d->outbox + n, (size_t)(d->outbox_len - n));
        d->outbox_len -= n;
    }
    return 0;
}

// Receives what has arrived, until the inbox holds `want` bytes; -1 when
// the peer has closed or a receive failed (what came before stays).
static int receive(struct sync_device *d, int want)
{
    int readable = 0;
    while (d->inbox_len < want && d->sockio_cb.poll(d->sockio_ctxt, &readable, NULL) > 0 &&
           readable) {
        const int room = want - d->inbox_len;
        const int n = d->sockio_cb.recv(d->sockio_ctxt, d->inbox + d->inbox_len, room);
        if (n == SYNC_IO_AGAIN)
            break;
        if (n <= 0 || n > room)
            return -1;
        d->inbox_len += n;
        readable = 0;
    }
    return 0;
}

// Forgets the link's buffers; the device is not greeted.
static void reset_link(struct sync_device *d)
{
    free(d->outbox);
    d->outbox = NULL;
    d->outbox_len = 0;
    d->outbox_cap = 0;
    d->inbox_len = 0;
    d->greeted = 0;
    d->waiting_since = -1.0;
    d->loop_ready = 0;
    d->loop_start = 0;
    d->loop_end = -1;
}

// Takes the snapshot a SAVE_TRACKS asks for. The one still waiting serves
// as well when no key changed since it was taken (nor a track was added).
static void request_save(struct sync_device *d)
{
    if (d->save_pending && d->save_pending_edits == d->key_edits &&
        d->save_pending_tracks == d->num_tracks)
        return;
    sync_free_snapshot(d->save_pending);
    d->save_pending = sync_take_snapshot(d);
    d->save_pending_edits = d->key_edits;
    d->save_pending_tracks = d->num_tracks;
}

// Writes the snapshot of the editor's last save request, or hands it to the
// host's hook, if `force` is set or kSaveInterval has passed since the last.
static void carry_out_save(struct sync_device *d, int force)
{
    if (!d->save_pending)
        return;
    const double now = now_seconds();
    if (!force && d->last_save_time > 0.0 && now - d->last_save_time < kSaveInterval)
        return;
    struct sync_snapshot *s = d->save_pending;
    d->save_pending = NULL;
    d->last_save_time = now;
    if (d->save_hook) {
        d->save_hook(d->save_param, s);
        return;
    }
    // Each track that cannot be written has been reported; the editor has
    // no answer to hear, so the connection goes on.
    (void)sync_write_snapshot(s);
    sync_free_snapshot(s);
}

// Closes the transport; the context is forgotten before the transport sees
// it go, so nothing can reach it afterwards. A save the editor asked for
// and that still waits is carried out first.
void sync_close_transport(struct sync_device *d)
{
    carry_out_save(d, 1);
    void *ctxt = d->sockio_ctxt;
    d->sockio_ctxt = NULL;
    reset_link(d);
    d->sockio_cb.close(ctxt);
}

int sync_request_track(struct sync_device *d, const struct sync_track *t)
{
    size_t len = strlen(t->name);
    unsigned char head[5];
    head[0] = GET_TRACK;
    put_be32(head + 1, (uint32_t)len);
    // An empty name goes out as its length alone.
    if (len > (size_t)kOutboxLimit || queue(d, head, 5) || queue(d, t->name, len) || flush(d)) {
        sync_close_transport(d);
        return -1;
    }
    return 0;
}

// Moves the greeting on: sends what waits, reads what came of the answer,
// and once it is whole, drops every key and asks for every track. 0 (greeted
// or still waiting), or -1 with the connection closed.
static int greet_step(struct sync_device *d)
{
    if (flush(d) || receive(d, kReplyLength)) {
        sync_close_transport(d);
        return -1;
    }
    if (d->inbox_len < kReplyLength)
        return 0;
    if (memcmp(d->inbox, reply, (size_t)kReplyLength) != 0) {
        sync_close_transport(d);
        return -1;
    }
    d->inbox_len = 0;
    d->greeted = 1;
    d->waiting_since = -1.0;

    // The editor holds the keys now: forget ours and ask for every track.
    for (size_t i = 0; i < d->num_tracks; i++)
        sync_clear_track(d->tracks[i]);
    d->key_edits++;
    for (size_t i = 0; i < d->num_tracks; i++)
        if (sync_request_track(d, d->tracks[i]))
            return -1;
    return 0;
}

// The edit of a whole SET_KEY message `m`, and its track in `*idx`; -1 when
// it is refused.
static int read_set_key_cmd(const struct sync_device *d, const unsigned char *m, uint32_t *idx,
                            struct track_edit *e)
{
    *idx = get_be32(m + 1);
    uint32_t bits = get_be32(m + 9);
    unsigned char type = m[13];
    e->del = 0;
    e->key.row = (int)(int32_t)get_be32(m + 5);
    memcpy(&e->key.value, &bits, sizeof(e->key.value));
    // The type byte is unsigned: 0x80 and up are refused like 4..0x7f.
    if (type >= KEY_TYPE_COUNT || !isfinite(e->key.value) || *idx >= d->num_tracks)
        return -1;
    e->key.type = (enum key_type)type;
    return 0;
}

// The edit of a whole DELETE_KEY message `m`, and its track in `*idx`; -1
// when it is refused. Deleting a key that is not there leaves the track as
// the editor wants it: the edit then does nothing.
static int read_del_key_cmd(const struct sync_device *d, const unsigned char *m, uint32_t *idx,
                            struct track_edit *e)
{
    *idx = get_be32(m + 1);
    e->del = 1;
    e->key.row = (int)(int32_t)get_be32(m + 5);
    e->key.value = 0.0f;
    e->key.type = KEY_STEP;
    return *idx >= d->num_tracks ? -1 : 0;
}

// Key edits in a row to one track, applied together: an editor sending a
// track of a million keys in any order costs one pass over the keys per
// update, not a move of half of them per key.
struct edit_run {
    uint32_t track;                                // the track they edit
    int count;                                     // how many wait
    struct track_edit edits[SYNC_INBOX_SIZE / 9];  // the most one inbox holds
};

// Applies the waiting edits; -1 when one is refused (after those before it).
static int apply_run(struct sync_device *d, struct edit_run *run)
{
    if (run->count == 0)
        return 0;
    struct sync_track *t = d->tracks[run->track];
    const int done = sync_edit_keys(t, run->edits, run->count);
    const int refused = done < run->count;
    if (refused && t->num_keys >= SYNC_MAX_KEYS)
        sync_report(d, "Track %s is full (%d keys): the editor's key is refused.", t->name,
                    SYNC_MAX_KEYS);
    run->count = 0;
    return refused ? -1 : 0;
}

int sync_set_sockio_cb(struct sync_device *d, const struct sync_sockio_cb *cb, void *ctxt)
{
    if (!d || !cb || !ctxt || !cb->poll || !cb->send || !cb->recv || !cb->close)
        return -1;
    if (d->sockio_ctxt)
        sync_close_transport(d);
    d->sockio_cb = *cb;
    d->sockio_ctxt = ctxt;
    reset_link(d);
    d->waiting_since = now_seconds();
    if (queue(d, greeting, strlen(greeting))) {
        sync_close_transport(d);
        return -1;
    }
    return greet_step(d);
}

int sync_editor_ready(const struct sync_device *d)
{
    return d && d->sockio_ctxt && d->greeted;
}

// The loop of a whole SET_LOOP message `m` into the device; -1 when it is
// refused (a negative first row, or one after the last).
static int read_set_loop_cmd(struct sync_device *d, const unsigned char *m)
{
    const int start = (int)(int32_t)get_be32(m + 1);
    const int end = (int)(int32_t)get_be32(m + 5);
    if (start < 0 || end < start)
        return -1;
    d->loop_start = start;
    d->loop_end = end;
    return 0;
}

// Handles the whole messages in the inbox, at most kMessageBudget of them,
// and keeps what is left (a partial message, or what the budget left) for
// the next update. The number handled, or -1 when one is refused (the
// caller closes the connection) or the connection went inside a callback.
// `*moved` is set when the host was told to set its row.
static int handle_inbox(struct sync_device *d, const struct sync_cb *cb, void *cb_param, int *moved)
{
    int pos = 0, handled = 0;
    struct edit_run run;
    run.count = 0;
    while (handled < kMessageBudget && pos < d->inbox_len) {
        const unsigned char *m = d->inbox + pos;
        const int len = message_length(d, m[0]);
        if (len == 0) {
            (void)apply_run(d, &run);
            sync_report(d, "unknown cmd: %02x", m[0]);
            return -1;
        }
        if (d->inbox_len - pos < len)
            break;
        const int next = pos + len;
        // The host and the save see every key that came before.
        if (m[0] != SET_KEY && m[0] != DELETE_KEY && apply_run(d, &run) != 0)
            return -1;
        switch (m[0]) {
        case SET_KEY:
        case DELETE_KEY: {
            uint32_t idx;
            struct track_edit e;
            if ((m[0] == SET_KEY ? read_set_key_cmd(d, m, &idx, &e)
                                 : read_del_key_cmd(d, m, &idx, &e)) != 0) {
                (void)apply_run(d, &run);
                return -1;
            }
            const int full = run.count == (int)(sizeof(run.edits) / sizeof(run.edits[0]));
            if (run.count > 0 && (run.track != idx || full) && apply_run(d, &run) != 0)
                return -1;
            run.track = idx;
            run.edits[run.count++] = e;
            d->key_edits++;
            break;
        }
        case SET_ROW: {
            // Only the last of a run of rows is worth moving the host to.
            const int another = d->inbox_len - next >= 5 && d->inbox[next] == SET_ROW;
            if (!another && cb && cb->set_row) {
                cb->set_row(cb_param, (int)(int32_t)get_be32(m + 1));
                *moved = 1;
            }
            break;
        }
        case PAUSE:
            if (cb && cb->pause)
                cb->pause(cb_param, m[1]);
            if (m[1] == kLoopOffer && !d->loop_ready) {
                const unsigned char ready = LOOP_READY;
                if (queue(d, &ready, 1))
                    return -1;
                d->loop_ready = 1;
            }
            break;
        case SET_LOOP:
            if (read_set_loop_cmd(d, m) != 0)
                return -1;
            break;
        case CLEAR_LOOP:
            d->loop_end = -1;
            break;
        case SAVE_TRACKS:
            request_save(d);
            break;
        }
        pos = next;
        handled++;
        // A host callback may have lost the connection (a track request
        // that failed); nothing more can be handled then.
        if (!d->sockio_ctxt)
            return -1;
    }
    if (apply_run(d, &run) != 0)
        return -1;
    memmove(d->inbox, d->inbox + pos, (size_t)(d->inbox_len - pos));
    d->inbox_len -= pos;
    return handled;
}

int sync_update(struct sync_device *d, int row, const struct sync_cb *cb, void *cb_param)
{
    if (!d || !d->sockio_ctxt)
        return -1;
    const double now = now_seconds();
    int moved = 0;  // the editor set the host's row in this update

    // The editor's commands follow from the update after its answer.
    if (!d->greeted) {
        if (greet_step(d))
            return -1;
        // The answer is awaited from when the greeting has gone out; a
        // transport that takes nothing yet is still connecting, which it
        // bounds itself.
        if (!d->greeted && d->outbox_len > 0)
            d->waiting_since = now;
        if (!d->greeted && now - d->waiting_since > kStallSeconds)
            goto lost;
        return 0;
    }

    {
        if (flush(d))
            goto lost;
        // A closed peer's last messages are still handled before the loss.
        const int closed = receive(d, SYNC_INBOX_SIZE);
        const int handled = handle_inbox(d, cb, cb_param, &moved);
        if (!d->sockio_ctxt)
            return -1;
        carry_out_save(d, 0);
        if (handled < 0 || closed)
            goto lost;
        // An answer to the editor (LOOP_READY) goes out with this update.
        if (flush(d))
            goto lost;
        // The clock runs while a message waits for its rest and no other
        // has come whole since.
        if (d->inbox_len == 0)
            d->waiting_since = -1.0;
        else if (handled > 0 || d->waiting_since < 0)
            d->waiting_since = now;
        else if (now - d->waiting_since > kStallSeconds)
            goto lost;
    }

    if (cb && cb->is_playing && cb->is_playing(cb_param)) {
        if (!d->sockio_ctxt)
            return -1;
        // Past the loop's end: back to its first row in this very frame.
        // (After the editor's own seek, `row` is the host's old row.)
        if (d->loop_end >= 0 && row > d->loop_end && !moved && cb->set_row) {
            cb->set_row(cb_param, d->loop_start);
            if (!d->sockio_ctxt)
                return -1;
            row = d->loop_start;
        }
        // Reported only when nothing else waits to go out; otherwise the
        // next update reports the newest row instead.
        if (row != d->row && d->outbox_len == 0) {
            unsigned char msg[5];
            msg[0] = SET_ROW;
            put_be32(msg + 1, (uint32_t)row);
            if (queue(d, msg, 5) || flush(d))
                goto lost;
            d->row = row;
        }
    }
    return 0;

lost:
    sync_close_transport(d);
    return -1;
}
