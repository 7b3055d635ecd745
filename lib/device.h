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
