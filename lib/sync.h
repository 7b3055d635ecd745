// sync.h: the public face of the sync-track library.
//
// A sync device holds named, keyframed tracks that animate a demo along its
// timeline. The host creates one device on a base path, asks it for tracks by
// name (each is loaded from its track file, or requested from a connected
// sync editor, the first time it is asked for), evaluates the tracks every
// frame with sync_get_val, and destroys the device at the end.
//
// Ownership: the device owns its tracks, their names and keys, and, while
// connected, the transport context. Track pointers handed out stay valid
// until the device is destroyed; the host only reads through them.
//
// Threads: none of its own. A device and its tracks are used from one thread;
// the path helpers use static buffers and are not reentrant.
//
// Failures: functions return 0 for success and -1 for failure, pointers are
// null on failure. Nothing here prints, except the editor protocol's message
// for an unknown command. A missing or malformed track file is no error to
// the host: the track is simply empty.
#ifndef QUILLMERE_SYNC_H
#define QUILLMERE_SYNC_H

#include <stddef.h>

struct sync_device;
struct sync_track;

// Callbacks through which track files are read; the defaults are the C
// runtime's fopen, fread and fclose.
struct sync_io_cb {
    void *(*open)(const char *path, const char *mode);              // null on failure
    size_t (*read)(void *dst, size_t size, size_t count, void *stream); // items read
    int (*close)(void *stream);                                     // as fclose
};

// The host's callbacks, driven by the sync editor; any of them may be null.
struct sync_cb {
    void (*pause)(void *param, int flag);   // non-zero pauses, zero plays
    void (*set_row)(void *param, int row);  // move the timeline to a row
    int (*is_playing)(void *param);         // non-zero while the timeline runs
};

// A transport to the sync editor; ctxt is the transport's own record.
struct sync_sockio_cb {
    int (*poll)(void *ctxt, int *readable, int *writeable); // never waits; > 0 when ready
    int (*send)(void *ctxt, const void *buf, int len);      // bytes sent
    int (*recv)(void *ctxt, void *buf, int len);            // bytes received, 0 on peer close
    void (*close)(void *ctxt);                              // closes and releases ctxt
};

// Creates a device whose track files live under the relative path `base`;
// null for a null base, a base starting with '/', or out of memory.
struct sync_device *sync_create_device(const char *base);

// Closes any transport and releases the device with all its tracks; null is fine.
void sync_destroy_device(struct sync_device *d);

// The track called `name`, created and filled on first request; null if out of memory.
const struct sync_track *sync_get_track(struct sync_device *d, const char *name);

// Writes every track to its file in creation order; -1 at the first failure.
int sync_save_tracks(const struct sync_device *d);

// The value of a track at a fractional row; 0.0 for a track without keys.
double sync_get_val(const struct sync_track *t, double row);

// Attaches a transport (closing any previous one), greets the sync editor and
// requests every track; -1 with the transport closed on failure. A null
// device, context or callback is refused with -1 before anything is touched:
// the caller keeps its context and any previous transport stays attached.
int sync_set_sockio_cb(struct sync_device *d, const struct sync_sockio_cb *cb, void *ctxt);

// Handles the sync editor's pending commands and reports the host's row;
// -1 when not connected or when the connection was lost during the call.
// The editor is outside input: a short or failed transfer, an unknown
// command, a key type above 3 or a track index out of range closes the
// transport; the keys received so far stay. A DELETE_KEY for a row that
// holds no key is ignored (the track already is as the editor wants it).
int sync_update(struct sync_device *d, int row, const struct sync_cb *cb, void *cb_param);

// Connects the device to a sync editor over TCP and greets it; -1 on failure.
int sync_tcp_connect(struct sync_device *d, const char *host, unsigned short port);

// The same as sync_tcp_connect.
int sync_connect(struct sync_device *d, const char *host, unsigned short port);

// The TCP transport's teardown hook, called when a device is destroyed.
void sync_tcp_device_dtor(void);

#endif
