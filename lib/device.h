// device.h: the sync device, its track files and its link to the sync editor.
//
// The device holds an encoded base path, the tracks the host asked for (in the
// order asked; a track's index never changes), the connection state to the
// sync editor and the callbacks through which track files are read.
//
// Track file format (little-endian, nothing else in the file):
//   int32 count, then count keys of 9 bytes: int32 row, float32 value,
//   int8 type (0..3). Keys ascend by row. A file of n keys is 4 + 9n bytes.
//
// Loading never trusts the file: a negative count, a count larger than the
// bytes present, a type outside 0..3, or rows that do not strictly ascend
// refuse the whole file, and the track stays empty. Saving writes to a
// temporary file beside the target and renames it into place, so a failure
// half-way leaves the old file whole.
//
// Ownership: the device owns everything it points to, including, while
// connected, the transport context (released through the transport's close).
// Threads: one; the path helpers return static buffers, valid until the next
// call of the same function. Nothing here prints, except the editor
// protocol's line for an unknown command.
#ifndef QUILLMERE_DEVICE_H
#define QUILLMERE_DEVICE_H

#include "sync.h"
#include "track.h"

// Size of the path buffers, terminating NUL included.
#define SYNC_PATH_MAX 260

// The sync device.
struct sync_device {
    char *base;                   // encoded base path, owned
    struct sync_track **tracks;   // tracks in creation order, owned
    size_t num_tracks;            // number of tracks
    int row;                      // last row reported to the sync editor; -1 when none
    struct sync_sockio_cb sockio_cb; // the attached transport's callbacks
    void *sockio_ctxt;            // the transport's context; non-null while connected
    struct sync_io_cb io_cb;      // how track files are read
};

// The C runtime's file functions, the default io_cb of a new device.
extern const struct sync_io_cb sync_stdio_io;

// Encodes a name for a file path: letters, digits, '.', '/' and '_' pass,
// every other byte becomes '-' and two uppercase hex digits (static buffer).
const char *sync_path_encode(const char *path);

// The file path of track `name` under an encoded `base` (static buffer).
const char *sync_track_path(const char *base, const char *name);

// Loads the track file at `path` through `io` into `t`, replacing its keys;
// -1 (and `t` without keys) if the file is missing, short or malformed.
int sync_read_track_file(const struct sync_io_cb *io, const char *path, struct sync_track *t);

// Writes `t` to `path`, creating leading directories, through a temporary
// file renamed into place; -1 on any failure, leaving the old file whole.
int sync_save_track(const struct sync_track *t, const char *path);

#endif
