// libFuzzer target: the sync editor's command stream fed into a connected
// device through the scripted transport (tests/support). Saving goes through
// an io that only checks the bytes, so no run touches the disk.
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
#include "editor_wire.h"
#include "scripted_transport.h"
#include "sync.h"
#include "device.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

namespace {

using support::ScriptedHandle;
using support::ScriptedWire;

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

const sync_cb kHostCb = { host_pause, host_set_row, host_is_playing };

// The keys each track held when it was last checked. An update that leaves
// a track's keys as they were cannot have broken it, and evaluating the same
// keys again gives the same values, so only changed tracks are checked in
// full: long inputs make thousands of updates over a hundred tracks.
using Checked = std::vector<std::vector<track_key>>;

bool same_keys(const sync_track *t, const std::vector<track_key> &seen)
{
    if ((size_t)t->num_keys != seen.size())
        return false;
    for (size_t k = 0; k < seen.size(); k++) {
        const track_key &a = t->keys[k], &b = seen[k];
        if (a.row != b.row || a.type != b.type || wire::float_bits(a.value) != wire::float_bits(b.value))
            return false;
    }
    return true;
}

void check_tracks(const sync_device *d, Checked &checked)
{
    checked.resize(d->num_tracks);
    for (size_t i = 0; i < d->num_tracks; i++) {
        const sync_track *t = d->tracks[i];
        if (t->num_keys < 0 || t->num_keys > t->max_keys || (t->num_keys == 0) != (t->keys == NULL))
            abort();
        if (same_keys(t, checked[i]))
            continue;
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
        checked[i].assign(t->keys, t->keys + t->num_keys);
    }
}

// A save that writes nothing: the bytes must be a whole track file.
int check_save(const char *path, const void *data, size_t size)
{
    const uint8_t *b = (const uint8_t *)data;
    if (!path[0] || size < 4)
        abort();
    uint32_t count = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
    if (size != 4 + 9 * (size_t)count)
        abort();
    return 0;
}

int no_load(const char *, size_t, char **data, size_t *size)
{
    *data = NULL;
    *size = 0;
    return ENOENT;
}

void quiet(void *, const char *) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const unsigned flags = data[0];
    const size_t step = (size_t)(data[1] & 15) + 1;
    const unsigned create_every = data[1] >> 4;

    ScriptedWire w;
    w.in.assign((const char *)data + 3, size - 3);
    w.eof = true;
    w.keep_out = false;
    w.fail_send_at = data[2] == 255 ? -1 : data[2];

    sync_device *d = sync_create_device("fz/d");
    if (!d)
        return 0;
    sync_io_cb io = sync_stdio_io;
    io.load = no_load;
    io.save = check_save;
    sync_set_io_cb(d, &io);
    sync_set_report(d, quiet, NULL);
    char name[32];
    for (unsigned i = 0; i < (flags & 7); i++) {
        snprintf(name, sizeof(name), "pre:%u", i);
        sync_get_track(d, name);
    }
    Host host = { d, 1, (int)(flags >> 5) & 1, 0 };
    const sync_cb *cb = (flags & 16) ? NULL : &kHostCb;

    Checked checked;
    int late = 0;
    for (int attempt = 0; attempt < 3 && w.unread() > 0; attempt++) {
        // Every connection opens with the editor's greeting reply.
        w.in.insert(w.in_pos, wire::kReply);
        ScriptedHandle *h = new ScriptedHandle{ &w, false, true };
        if (sync_set_sockio_cb(d, &support::kScriptedCb, h) != 0) {
            check_tracks(d, checked);
            continue;
        }
        for (unsigned update = 0;; update++) {
            w.readable_end = w.in_pos + step;
            if ((flags & 8) && cb)
                host.playing = update & 1;
            int row = (int)(update * 7u) - 3;
            int r = sync_update(d, row, cb, &host);
            check_tracks(d, checked);
            if (r != 0)
                break;
            if (create_every && update % create_every == 0 && late < 32) {
                snprintf(name, sizeof(name), "late:%d", late++);
                sync_get_track(d, name);
                check_tracks(d, checked);
            }
        }
    }
    sync_destroy_device(d);
    return 0;
}
