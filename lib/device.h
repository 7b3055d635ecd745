// device.h: what the device and the editor protocol share inside the
// library. Hosts and tools include sync.h only.
//
// The device (device.cpp) owns the tracks and the transport; the protocol
// (protocol.cpp) speaks over that transport. A track created while connected
// is requested from the editor, and destroying the device closes the
// transport, hence the two calls into the protocol; the protocol reports an
// unknown command and snapshots the tracks for a save through the device.
#ifndef QUILLMERE_DEVICE_H
#define QUILLMERE_DEVICE_H

#include "sync.h"

// The device's state, shown to the library's own files and to its tests and
// fuzzers, which check it.
struct sync_device {
    char *base;                       // encoded base path, owned
    struct sync_track **tracks;       // tracks in creation order, owned
    size_t num_tracks;                // number of tracks
    int row;                          // last row reported to the sync editor; -1 when none
    struct sync_sockio_cb sockio_cb;  // the attached transport's callbacks
    void *sockio_ctxt;                // the transport's context; non-null while connected
    struct sync_io_cb io_cb;          // how track files are read and written
    sync_report_fn report;            // where messages go; null: stderr
    void *report_param;               // passed to `report`
    // The link to the editor while a transport is attached:
    int greeted;  // 1 once the editor answered the greeting
    unsigned char
        inbox[SYNC_INBOX_SIZE];  // bytes received, not handled yet (a message may be partial)
    int inbox_len;               // how many
    double waiting_since;        // when the greeting or a partial message began to wait; < 0: none
    unsigned char *outbox;       // bytes that could not be sent yet, owned (malloc)
    int outbox_len;              // how many
    int outbox_cap;              // room in outbox
    struct sync_snapshot *save_pending;  // the tracks a SAVE_TRACKS saw, not written yet; owned
    unsigned long save_pending_edits;    // key_edits when it was taken
    size_t save_pending_tracks;          // num_tracks when it was taken
    double last_save_time;               // clock of the last write for the editor; 0: none yet
    unsigned long key_edits;             // key changes made by the editor so far
    sync_save_fn save_hook;              // takes the editor's saves; null: written here
    void *save_param;                    // passed to `save_hook`
    // The loop extension (protocol.cpp), for this connection:
    int loop_ready;  // 1 once the device answered the editor's offer
    int loop_start;  // the loop's first row
    int loop_end;    // the loop's last row; -1: no loop
};

// Sends the editor a request for track `t`; -1 after closing the connection.
int sync_request_track(struct sync_device *d, const struct sync_track *t);

// Closes the attached transport; the device is no longer connected.
void sync_close_transport(struct sync_device *d);

// One line through the device's report hook (printf-style, no newline).
void sync_report(const struct sync_device *d, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

#endif
