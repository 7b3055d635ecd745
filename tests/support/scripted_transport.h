// scripted_transport.h: an in-memory transport for a sync device.
//
// A ScriptedWire plays the editor's side of one connection: the editor's
// bytes are queued in `in` up front, the device's bytes are collected in
// `out`, and chosen send calls fail, come up short or take nothing. Once `in` is used up,
// poll reports readable only if `eof` is set, and recv then returns 0 (the
// peer has closed); `readable_end` can hold back data from poll as if it had
// not arrived yet. The device gets a ScriptedHandle as its context: it stays
// allocated until its owner deletes it, so a call through a closed context is
// counted, not undefined; with `free_on_close` the handle deletes itself on
// close instead, so that AddressSanitizer catches any later use.
#ifndef QUILLMERE_SUPPORT_SCRIPTED_TRANSPORT_H
#define QUILLMERE_SUPPORT_SCRIPTED_TRANSPORT_H

#include "sync.h"

#include <string.h>

#include <functional>
#include <string>

namespace support {

// One scripted connection.
struct ScriptedWire {
    std::string in;                    // what the editor sends
    size_t in_pos = 0;                 // next byte the device reads
    size_t readable_end = (size_t)-1;  // poll sees data only below this offset
    bool eof = false;                  // the editor hangs up once `in` is used up
    std::string out;                   // what the device sent
    bool keep_out = true;              // false: count sends, drop their bytes
    int sends = 0;                     // send calls so far
    int fail_send_at = -1;             // index of the send call that returns -1
    int short_send_at = -1;            // index of the send call that sends one byte less
    bool send_blocked = false;         // every send takes nothing, as into a full socket buffer
    bool poll_error = false;           // poll returns -1
    int polls = 0;                     // poll calls so far
    int closes = 0;                    // close calls so far
    int calls_after_close = 0;         // calls through a closed handle
    std::function<void(const std::string &)> on_send;  // sees each send's bytes

    size_t unread() const { return in.size() - in_pos; }
};

// The context handed to the device.
struct ScriptedHandle {
    ScriptedWire *w;
    bool closed;
    bool free_on_close;
};

inline ScriptedWire *wire_of(void *ctxt)
{
    ScriptedHandle *h = (ScriptedHandle *)ctxt;
    if (h->closed)
        h->w->calls_after_close++;
    return h->w;
}

inline int scripted_poll(void *ctxt, int *readable, int *writeable)
{
    ScriptedWire *w = wire_of(ctxt);
    w->polls++;
    if (w->poll_error)
        return -1;
    int r = (w->unread() > 0 && w->in_pos < w->readable_end) || (w->unread() == 0 && w->eof);
    if (!r && !writeable)
        return 0;
    if (readable)
        *readable = r;
    if (writeable)
        *writeable = 1;
    return 1;
}

inline int scripted_send(void *ctxt, const void *buf, int len)
{
    ScriptedWire *w = wire_of(ctxt);
    int idx = w->sends++;
    if (idx == w->fail_send_at)
        return -1;
    if (w->send_blocked)
        return 0;
    if (idx == w->short_send_at)
        len -= 1;
    if (w->keep_out || w->on_send) {
        std::string bytes((const char *)buf, (size_t)len);
        if (w->keep_out)
            w->out += bytes;
        if (w->on_send)
            w->on_send(bytes);
    }
    return len;
}

inline int scripted_recv(void *ctxt, void *buf, int len)
{
    ScriptedWire *w = wire_of(ctxt);
    // What has "arrived": nothing past readable_end.
    size_t avail = w->in_pos < w->readable_end
                       ? (w->readable_end < w->in.size() ? w->readable_end : w->in.size()) - w->in_pos
                       : 0;
    size_t n = avail < (size_t)len ? avail : (size_t)len;
    memcpy(buf, w->in.data() + w->in_pos, n);
    w->in_pos += n;
    return (int)n;
}

inline void scripted_close(void *ctxt)
{
    ScriptedHandle *h = (ScriptedHandle *)ctxt;
    ScriptedWire *w = wire_of(ctxt);
    h->closed = true;
    w->closes++;
    if (h->free_on_close)
        delete h;
}

// The transport's callbacks.
const sync_sockio_cb kScriptedCb = {scripted_poll, scripted_send, scripted_recv, scripted_close};

}  // namespace support

#endif
