// libFuzzer target: the sync editor's command stream fed into a connected
// device through a scripted transport.
//
// Input layout:
//   byte 0   bits 0-2: tracks created before attaching; bit 3: the host
//            plays on odd updates only; bit 4: null host callbacks;
//            bit 5: the host creates a track when told to set its row
//   byte 1   bits 0-3: bytes the device may drain per update, minus one;
//            bits 4-7: every how many updates a new track is created (0: never)
//   byte 2   index of the device's send that fails (255: none)
//   rest     what the editor sends after its greeting reply
//
// The end of the input is the editor hanging up. After a lost connection
// the device is attached again (a few times) to the rest of the stream.
// After every update the tracks must keep their invariants.
#include "device.h"
#include "sync.h"
#include "track.h"

#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Stream {
    const uint8_t *data;
    size_t size;
    size_t pos;       // next byte to be read
    size_t readable;  // poll reports data only below this offset (or at the end)
    int sends;
    int fail_send_at;
};

// A view of the stream for the transport functions below.
struct Conn {
    Stream *s;
};

int conn_poll(void *ctxt, int *readable, int *writeable)
{
    Stream *s = ((Conn *)ctxt)->s;
    int r = s->pos < s->readable || s->pos >= s->size;
    if (!r && !writeable)
        return 0;
    if (readable)
        *readable = r;
    if (writeable)
        *writeable = 1;
    return 1;
}

int conn_send(void *ctxt, const void *buf, int len)
{
    Stream *s = ((Conn *)ctxt)->s;
    if (s->sends++ == s->fail_send_at)
        return -1;
    // Touch every byte so that reads past the buffer are caught.
    volatile uint8_t sink = 0;
    for (int i = 0; i < len; i++)
        sink ^= ((const uint8_t *)buf)[i];
    (void)sink;
    return len;
}

int conn_recv(void *ctxt, void *buf, int len)
{
    Stream *s = ((Conn *)ctxt)->s;
    size_t left = s->size - s->pos;
    size_t n = left < (size_t)len ? left : (size_t)len;
    memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    return (int)n;
}

void conn_close(void *ctxt)
{
    free(ctxt);
}


struct Host {
    sync_device *d;
    int playing;
    int create_on_set_row;
    int created;
};

void host_pause(void *p, int flag)
{
    ((Host *)p)->playing = !flag;
}

void host_set_row(void *p, int row)
{
    Host *h = (Host *)p;
    (void)row;
    if (h->create_on_set_row && h->created < 64) {
        char name[32];
        snprintf(name, sizeof(name), "host%d", h->created++);
        sync_get_track(h->d, name);
    }
}

int host_is_playing(void *p)
{
    return ((Host *)p)->playing;
}

const sync_cb kHostCb = {host_pause, host_set_row, host_is_playing};

void check_tracks(const sync_device *d)
{
    for (size_t i = 0; i < d->num_tracks; i++) {
        const sync_track *t = d->tracks[i];
        if (t->num_keys < 0 || (t->num_keys == 0) != (t->keys == NULL))
            abort();
        for (int k = 0; k < t->num_keys; k++) {
            if (!key_type_valid(t->keys[k].type))
                abort();
            if (k > 0 && t->keys[k - 1].row >= t->keys[k].row)
                abort();
        }
        if (t->num_keys > 0) {
            volatile double v = sync_get_val(t, t->keys[0].row - 0.5);
            v = sync_get_val(t, t->keys[t->num_keys - 1].row + 0.5);
            (void)v;
        }
    }
}

// The context the device owns while attached; freed on close so that any
// use after close is caught by AddressSanitizer. The greeting reply comes
// first on every connection; the scripted stream follows it.
struct Attach {
    Stream *s;
    size_t reply_pos;
};

int attach_recv(void *ctxt, void *buf, int len)
{
    Attach *a = (Attach *)ctxt;
    static const char reply[] = "hello, demo!";
    if (a->reply_pos < 12) {
        size_t n = 12 - a->reply_pos < (size_t)len ? 12 - a->reply_pos : (size_t)len;
        memcpy(buf, reply + a->reply_pos, n);
        a->reply_pos += n;
        return (int)n;
    }
    Conn c = {a->s};
    return conn_recv(&c, buf, len);
}

int attach_poll(void *ctxt, int *readable, int *writeable)
{
    Conn c = {((Attach *)ctxt)->s};
    return conn_poll(&c, readable, writeable);
}

int attach_send(void *ctxt, const void *buf, int len)
{
    Conn c = {((Attach *)ctxt)->s};
    return conn_send(&c, buf, len);
}

const sync_sockio_cb kAttachCb = {attach_poll, attach_send, attach_recv, conn_close};

} // namespace

static char work_dir[64];

static int remove_entry(const char *path, const struct stat *st, int flag, struct FTW *ftw)
{
    (void)st;
    (void)flag;
    (void)ftw;
    return remove(path);
}

static void remove_work_dir(void)
{
    nftw(work_dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    (void)argc;
    (void)argv;
    // SAVE_TRACKS writes (and syncs) files: keep them in a directory of
    // their own, in memory when the machine offers it.
    const char *parents[] = {"/dev/shm", "/tmp"};
    for (const char *parent : parents) {
        snprintf(work_dir, sizeof(work_dir), "%s/fuzz_protocol_XXXXXX", parent);
        if (mkdtemp(work_dir) && chdir(work_dir) == 0) {
            atexit(remove_work_dir);
            return 0;
        }
    }
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const unsigned flags = data[0];
    const size_t step = (size_t)(data[1] & 15) + 1;
    const unsigned create_every = data[1] >> 4;
    Stream s = {data + 3, size - 3, 0, 0, 0, data[2] == 255 ? -1 : data[2]};

    sync_device *d = sync_create_device("fz/d");
    if (!d)
        return 0;
    char name[32];
    for (unsigned i = 0; i < (flags & 7); i++) {
        snprintf(name, sizeof(name), "pre:%u", i);
        sync_get_track(d, name);
    }
    Host host = {d, 1, (int)(flags >> 5) & 1, 0};
    const sync_cb *cb = (flags & 16) ? NULL : &kHostCb;

    int late = 0;
    for (int attempt = 0; attempt < 3 && s.pos < s.size; attempt++) {
        Attach *a = (Attach *)calloc(1, sizeof(Attach));
        if (!a)
            break;
        a->s = &s;
        if (sync_set_sockio_cb(d, &kAttachCb, a) != 0) {
            check_tracks(d);
            continue;
        }
        for (unsigned update = 0;; update++) {
            s.readable = s.pos + step;
            if ((flags & 8) && cb)
                host.playing = update & 1;
            int row = (int)(update * 7u) - 3;
            int r = sync_update(d, row, cb, &host);
            check_tracks(d);
            if (r != 0)
                break;
            if (create_every && update % create_every == 0 && late < 32) {
                snprintf(name, sizeof(name), "late:%d", late++);
                sync_get_track(d, name);
                check_tracks(d);
            }
        }
    }
    sync_destroy_device(d);
    return 0;
}
