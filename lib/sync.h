// sync.h: the sync-track library, its one public header.
//
// A sync device holds named, keyframed tracks that animate a demo along its
// timeline. The host creates one device on a base path, asks it for tracks by
// name (each is loaded from its track file, or requested from a connected
// sync editor, the first time it is asked for), evaluates the tracks every
// frame with sync_get_val, and destroys the device at the end. In live mode
// the host attaches a transport (sync_tcp_connect) and calls sync_update once
// a frame; the editor then edits the keys, moves and pauses the timeline and
// asks for the tracks to be saved.
//
// The same header serves the tools: track files (read, write, name to path)
// and their text form (parse, print) work on a free-standing sync_track.
//
// Ownership: the device owns its tracks, their names and keys, and, while
// connected, the transport context. Track pointers handed out stay valid
// until the device is destroyed; the host only reads through them. A
// free-standing sync_track (zero-filled to start) is owned by its caller,
// who releases it with sync_clear_track.
//
// Threads: none of its own. A device and its tracks are used from one thread;
// the path helpers use static buffers and are not reentrant. A save
// snapshot is the one thing that may go to another thread (a host's writer).
//
// Failures: functions return 0 for success and -1 for failure, pointers are
// null on failure. A device says what went wrong through its report hook,
// one printable line each (sync_printable; by default on stderr): a damaged track file, a track that
// could not be saved, an unknown editor command. A missing track file is no
// error: the track is simply empty.
#ifndef QUILLMERE_SYNC_H
#define QUILLMERE_SYNC_H

#include <stddef.h>

// ---------------------------------------------------------------------------
// Tracks and their keys

// How the value moves from a key to the next one.
enum key_type {
    KEY_STEP,       // hold this key's value until the next key
    KEY_LINEAR,     // linear blend
    KEY_SMOOTH,     // smoothstep blend
    KEY_RAMP,       // quadratic ease-in
    KEY_TYPE_COUNT  // number of modes; no key holds it
};

// One key.
struct track_key {
    int row;             // the row the key stands at
    float value;         // the track's value at that row
    enum key_type type;  // how the value moves on to the next key
};

// The most keys a track holds. An editor or a file that would pass it is
// refused (a track of this many keys takes 12 MB), so memory stays bounded
// whatever arrives.
#define SYNC_MAX_KEYS (1 << 20)

// One track. Rows strictly ascend, no two keys share a row, every type is one
// of the four modes, every value is finite, there are at most SYNC_MAX_KEYS
// keys, and a track without keys holds no storage (`keys` null).
// The key array keeps free room on both sides, so that keys added in row
// order, ascending or descending, cost constant time; release it with
// sync_clear_track, never free(keys). A zero-filled record is a valid empty
// track.
struct sync_track {
    char *name;              // the track's name, owned (null for a free-standing track)
    struct track_key *keys;  // the keys in ascending row order, owned; null when none
    int num_keys;            // number of keys
    int max_keys;            // slots from `keys` on, used or free (>= num_keys)
    int room_before;         // free slots before `keys`; the block starts at keys - room_before
};

// The whole row of a fractional row: its floor as an int. Rows beyond the int
// range are held at its ends, and a row that is not a number gives INT_MIN.
int sync_whole_row(double row);

// Index of the key at `row`, or the bitwise complement of its insertion point.
int sync_find_key(const struct sync_track *t, int row);

// Index of the last key whose row is at most `row`, or -1 if every key lies later.
static inline int key_idx_floor(const struct sync_track *t, int row)
{
    int idx = sync_find_key(t, row);
    if (idx < 0)
        idx = -idx - 2;
    return idx;
}

// Non-zero if `type` is one of the four modes.
static inline int key_type_valid(int type)
{
    return type >= KEY_STEP && type < KEY_TYPE_COUNT;
}

// Inserts `k`, or replaces the key at its row; -1 (track unchanged) if the
// array cannot grow, the track already holds SYNC_MAX_KEYS keys, `k`'s type
// is not one of the four modes or its value is not finite.
int sync_set_key(struct sync_track *t, const struct track_key *k);

// One edit of a run: `key` set at its row, or, when `del` is non-zero, the
// key at key.row deleted (none there: nothing to do).
struct track_edit {
    struct track_key key;  // the key to set, or the row to clear
    int del;               // non-zero: delete
};

// Applies `n` edits in order, as sync_set_key and sync_del_key would one by
// one, but in one pass over the keys: O(num_keys + n log n), where one by
// one an edit in the middle moves up to half the keys. The number applied:
// `n`, or fewer when edit number `ret` is refused (as sync_set_key refuses)
// and the edits before it stand.
int sync_edit_keys(struct sync_track *t, const struct track_edit *e, int n);

// Deletes the key at row `pos`; -1 if no key stands there.
int sync_del_key(struct sync_track *t, int pos);

// Releases the keys of a free-standing track and zero-fills it (not the name).
void sync_clear_track(struct sync_track *t);

// The value of a track at a fractional row; 0.0 for a track without keys.
// Before the first key (and for a row that is not a number) it is the first
// key's value, from the last key on the last key's value.
double sync_get_val(const struct sync_track *t, double row);

// ---------------------------------------------------------------------------
// Track files
//
// Format (little-endian, nothing else in the file): int32 count, then count
// keys of 9 bytes: int32 row, float32 value, int8 type (0..3). Keys ascend by
// row. A file of n keys is exactly 4 + 9n bytes.

// Size of the path buffers, terminating NUL included.
#define SYNC_PATH_MAX 260

// Size of a buffer that holds any reason the library gives, NUL included.
#define SYNC_WHY_MAX 160

// The failure of a file reader for a path that names no regular file (a
// folder, a pipe, a device); no errno value is negative.
#define SYNC_ENOTFILE (-1)

// The largest track file: SYNC_MAX_KEYS keys and their count.
#define SYNC_TRACK_FILE_MAX (4 + 9 * (size_t)SYNC_MAX_KEYS)

// How track files are read and written; `load` must be set.
struct sync_io_cb {
    // Reads the whole file at `path`, at most `max` bytes, as sync_read_file
    // does (the same results): SYNC_ENOTFILE is reported ("not a file"),
    // EFBIG and ENOMEM too, and any other failure leaves the track empty
    // without a word. A track file is read with one call, whatever its keys.
    int (*load)(const char *path, size_t max, char **data, size_t *size);
    // Replaces the file at `path` whole with `size` bytes, making the folders
    // on the way; 0, or an errno value (the old file is then untouched).
    // May be null for a host that only reads: a save then fails, reported as
    // any failed save is, with ENOSYS's text as the reason.
    int (*save)(const char *path, const void *data, size_t size);
};

// The defaults: sync_read_file and sync_replace_file.
extern const struct sync_io_cb sync_stdio_io;

// Writes `size` bytes to `path` through a new, uniquely named temporary file
// in the same folder, flushed to disk and renamed over the old file, whose
// permissions it keeps. Missing folders on the way are made, each passed to
// `made_dir` (may be null). 0, or an errno value with the old file untouched.
int sync_replace_file(const char *path, const void *data, size_t size,
                      void (*made_dir)(const char *dir));

// Replaces `n` files, paths[i] with sizes[i] bytes at data[i], each as
// sync_replace_file does (but making no folder): every file is written to
// its temporary and flushed first, and only then is each renamed over its
// target, in order. 0, or an errno value with `*failed` the file that
// failed. `*replaced` is how many files, the first ones, were replaced: 0
// when a write failed; a failed rename (rare: a file held open on Windows,
// a folder planted meanwhile) leaves the files before it replaced and the
// others untouched, and a caller that wants all or none puts those back.
int sync_replace_files(size_t n, const char *const *paths, const void *const *data,
                       const size_t *sizes, size_t *failed, size_t *replaced);

// A file written in pieces, as sync_replace_file writes it whole (making no
// folder): sync_replace_begin creates the temporary beside `path`,
// sync_replace_write appends to it, sync_replace_commit flushes it and
// renames it over `path`, and sync_replace_abort removes it. The old file
// stays whole until the commit. Each returns 0 or an errno value; commit and
// abort free the handle whatever happens (abort takes null too), and a
// failed commit leaves no temporary behind. One thread at a time a handle.
struct sync_replacement;
int sync_replace_begin(const char *path, struct sync_replacement **out);
int sync_replace_write(struct sync_replacement *r, const void *data, size_t size);
int sync_replace_commit(struct sync_replacement *r);
void sync_replace_abort(struct sync_replacement *r);

// 1 when `a` and `b` name the same existing file (the same device and file
// number: also through another path or a link), else 0. A tool checks its
// output against its inputs with it before writing anything.
int sync_same_file(const char *a, const char *b);

// Reads the whole regular file at `path`, at most `max` bytes, into a
// malloc'd buffer that the caller frees, with a NUL after its `*size` bytes.
// What is not a regular file is never waited on (a pipe without a writer
// would block for good). 0; SYNC_ENOTFILE; EFBIG for a file over `max`; or
// the errno value of a failed open or read. `*data` is null on failure.
int sync_read_file(const char *path, size_t max, char **data, size_t *size);

// Words sync_read_file's failure `err` for a bound of `max` bytes into `why`,
// the one wording every reader of a whole file shows after the file's name:
// "not a file", "larger than 64 MiB" ("larger than 4096 bytes" for a bound
// that is no whole number of MiB), or "cannot read: " and the system's
// reason. Answers `why`, for a printf argument.
const char *sync_read_failure(int err, size_t max, char why[SYNC_WHY_MAX]);

// Encodes a name for a file path: letters, digits, '.', '/' and '_' pass,
// every other byte becomes '-' and two uppercase hex digits, cut at 259
// characters without splitting an escape (static buffer).
const char *sync_path_encode(const char *path);

// The file path of track `name` under an encoded `base`: base "_" name
// ".track", cut at 259 characters (static buffer).
const char *sync_track_path(const char *base, const char *name);

// Builds `t` from the `size` bytes of a track file at `data`, replacing its
// keys, in one pass: every key is checked and stored as it comes, into an
// array allocated once for the keys the bytes really hold (the count is
// only checked against them). -1 (and `t` without keys) for a damaged file,
// with `why` saying how (a count over SYNC_MAX_KEYS and a value that is not
// finite are damage too); `why` may be null.
int sync_parse_track_file(const void *data, size_t size, struct sync_track *t,
                          char why[SYNC_WHY_MAX]);

// Loads the track file at `path` through `io` (one whole read) into `t`,
// replacing its keys; -1 (and `t` without keys) if the file cannot be opened
// (`why` empty), is no regular file (`why` is "not a file"), is larger than
// SYNC_TRACK_FILE_MAX or is damaged (`why` says how, as
// sync_parse_track_file). `why` may be null.
int sync_read_track_file(const struct sync_io_cb *io, const char *path, struct sync_track *t,
                         char why[SYNC_WHY_MAX]);

// Writes `t` to `path` through `io`; -1 with the reason in `why` (may be null).
int sync_save_track(const struct sync_io_cb *io, const struct sync_track *t, const char *path,
                    char why[SYNC_WHY_MAX]);

// ---------------------------------------------------------------------------
// Text for a terminal or the screen
//
// A file, a driver or a peer may hand over bytes that a terminal takes as
// commands (an ESC sequence sets its title or clears it) or that a bitmap
// font has no letter for. Every such text is shown through sync_printable:
// each byte outside 0x20-0x7E, tab and newline aside, becomes the four
// characters "\xHH" (lower-case hex), so "ESC [2J" shows as "\x1b[2J" and
// does nothing. A backslash stays as it is (Windows paths hold them).

// Room for the printable form of `len` bytes, NUL included.
#define SYNC_PRINTABLE_SIZE(len) (4 * (len) + 1)

// The NUL-terminated `text` (null: empty) in printable form into `out`
// (`out_size` bytes, NUL-terminated when not 0), cut before the first byte
// whose form does not fit whole; answers `out`, for a printf argument.
const char *sync_printable(const char *text, char *out, size_t out_size);

// ---------------------------------------------------------------------------
// Track text
//
// One key a line, "ROW VALUE TYPE": ROW a whole row, VALUE a finite number,
// TYPE one of step, linear, smooth, ramp. Rows ascend; at most SYNC_MAX_KEYS
// keys. '#' starts a comment
// that runs to the end of the line; blank lines are ignored. A NUL byte is
// refused. Echoed words are cut to 32 characters and "...", and the message
// is printable (sync_printable).

// The largest track text a tool reads: a million keys with their comments.
#define SYNC_TRACK_TEXT_MAX ((size_t)64 << 20)

// Parses `size` bytes of text into `t`, replacing its keys. -1 with `t`
// unchanged and `err` set to "LINE: message" for bad text.
int sync_parse_track_text(const char *text, size_t size, struct sync_track *t,
                          char err[SYNC_WHY_MAX]);

// The track as text, one "ROW VALUE TYPE" line a key, each value the
// shortest that reads back to the same float; a malloc'd string the caller
// frees, null when out of memory.
char *sync_print_track_text(const struct sync_track *t);

// The shortest text ("%.Ng") that reads back to exactly `v`, into `buf`.
void sync_format_value(float v, char buf[32]);

// The names of the four types, "step" ... "ramp", indexed by key_type.
extern const char *const sync_key_type_names[KEY_TYPE_COUNT];

// ---------------------------------------------------------------------------
// The device

// The host's callbacks, driven by the sync editor; any of them may be null.
struct sync_cb {
    void (*pause)(void *param, int flag);   // non-zero pauses, zero plays
    void (*set_row)(void *param, int row);  // move the timeline to a row
    int (*is_playing)(void *param);         // non-zero while the timeline runs
};

// Returned by a transport's recv when nothing has arrived after all.
#define SYNC_IO_AGAIN (-2)

// A transport to the sync editor; ctxt is the transport's own record. No
// call may wait: a transfer moves what can move now, maybe part of the
// length asked, and the device keeps the rest for a later call. While its
// connection is still being made a transport takes nothing, and bounds that
// time itself: the device awaits the greeting's answer only once the
// greeting has gone out.
struct sync_sockio_cb {
    int (*poll)(void *ctxt, int *readable, int *writeable);  // never waits; > 0 when ready
    int (*send)(void *ctxt, const void *buf, int len);  // bytes sent (0: none now), < 0 on failure
    int (*recv)(void *ctxt, void *buf, int len);        // bytes received, 0 on peer close,
        // SYNC_IO_AGAIN for none now, other < 0 on failure
    void (*close)(void *ctxt);  // closes and releases ctxt
};

// Room for the editor's bytes that have arrived but are not handled yet.
#define SYNC_INBOX_SIZE 4096

// Where a device's messages go: one line, without its newline.
typedef void (*sync_report_fn)(void *param, const char *line);

// The tracks as a save request of the editor saw them: each track's file
// path and a copy of its keys, with the device's io callbacks and report
// hook. It owns all it holds and shares nothing with the device, so it may
// be written and released on any thread, after the device is gone too.
struct sync_snapshot;

// Takes a snapshot to write (see sync_set_save_hook); the hook owns it then.
typedef void (*sync_save_fn)(void *param, struct sync_snapshot *s);

// The device: its tracks, its track files' callbacks and any link to the
// sync editor. Its layout is the library's own (device.h); hosts use the
// functions below.
struct sync_device;

// Creates a device whose track files live under the relative path `base`;
// null for a null base, a base starting with '/' or holding a ".." segment,
// or out of memory.
struct sync_device *sync_create_device(const char *base);

// Closes any transport and releases the device with all its tracks; null is fine.
void sync_destroy_device(struct sync_device *d);

// Replaces the callbacks through which track files are read and written.
void sync_set_io_cb(struct sync_device *d, const struct sync_io_cb *io);

// The callbacks through which the device reads and writes its track files.
const struct sync_io_cb *sync_device_io(const struct sync_device *d);

// The device's base path as its track files' paths begin with it (encoded:
// see sync_track_path); owned by the device.
const char *sync_device_base(const struct sync_device *d);

// Sends the device's messages to `report` (null: back to stderr).
void sync_set_report(struct sync_device *d, sync_report_fn report, void *param);

// The track called `name`, created and filled on first request. Null if out
// of memory, or if its file path would leave the base folder (a leading '/'
// or a ".." segment). A damaged track file is reported once; the track is
// then empty.
const struct sync_track *sync_get_track(struct sync_device *d, const char *name);

// Why the file of the device's track `t` was refused when the track was
// loaded ("" when it loaded, was missing, or its keys were replaced since);
// owned by the device.
const char *sync_track_damage(const struct sync_track *t);

// A reload of one track from its file, read by the host with
// sync_read_track_file: swaps the keys of the device's track `t` with those
// of the free-standing track `keys`, which is left with the old keys for
// the caller to release. -1 (nothing changed) while connected (the editor
// holds the keys then) or for a track that is not the device's.
int sync_replace_track_keys(struct sync_device *d, const struct sync_track *t,
                            struct sync_track *keys);

// Writes every track to its file in creation order. A track that cannot be
// written is reported ("Cannot save PATH: REASON") and the others are still
// written; -1 if any failed.
int sync_save_tracks(const struct sync_device *d);

// Hands the editor's saves to `hook` (a writer thread of the host, say)
// instead of writing them inside sync_update; null: written there again.
// The hook is called on the device's thread, from sync_update or when the
// connection ends, and must release the snapshot.
void sync_set_save_hook(struct sync_device *d, sync_save_fn hook, void *param);

// The tracks as they stand now, for a save; null when out of memory (each
// track is then reported as not saved).
struct sync_snapshot *sync_take_snapshot(const struct sync_device *d);

// Writes every track of a snapshot to its file, in creation order, through
// the snapshot's io callbacks; each track that cannot be written is reported
// through its report hook ("Cannot save PATH: REASON") and the others are
// still written. -1 if any failed. Runs on the caller's thread.
int sync_write_snapshot(const struct sync_snapshot *s);

// Releases a snapshot; null is fine.
void sync_free_snapshot(struct sync_snapshot *s);

// ---------------------------------------------------------------------------
// The editor protocol

// Attaches a transport (closing any previous one) and greets the sync editor;
// once it has answered (at once, or in a later sync_update) the device drops
// its keys and requests every track. -1 with the transport closed when the
// greeting fails at once. A null
// device, context or callback is refused with -1 before anything is touched:
// the caller keeps its context and any previous transport stays attached.
int sync_set_sockio_cb(struct sync_device *d, const struct sync_sockio_cb *cb, void *ctxt);

// Moves the link on without ever waiting: finishes the greeting, handles up
// to a budget of the editor's commands that have arrived whole (a partial
// one waits for its rest), writes the tracks for the editor's save requests
// with the keys as each request saw them (requests merged, written at most
// once a second, or handed to the save hook; one still waiting is carried
// out when the connection ends), and reports the host's row when nothing
// else waits to go out;
// -1 when not connected or when the connection was lost during the call,
// which includes a greeting or message left incomplete for a few seconds
// and more bytes waiting to go out than an editor that reads would leave.
// The editor is outside input: a short or failed transfer, an unknown
// command, a key type above 3, a key value that is not finite or a track
// index out of range closes the transport; the keys received so far stay.
// So does a key that a track of SYNC_MAX_KEYS keys has no room for, reported
// ("Track NAME is full (1048576 keys): the editor's key is refused.").
// A run of key edits to one track is applied in one pass (sync_edit_keys). A DELETE_KEY for a row that
// holds no key is ignored (the track already is as the editor wants it).
// An editor that offers the loop extension (PAUSE with the flag 'Q') is
// answered, and may then set a loop: while the host plays, a `row` past the
// loop's last row moves the host to its first (set_row) and that row is
// reported instead, so the host never plays past the loop (protocol.cpp).
int sync_update(struct sync_device *d, int row, const struct sync_cb *cb, void *cb_param);

// Non-zero while a transport is attached.
int sync_is_connected(const struct sync_device *d);

// Non-zero once the editor on the attached transport answered the greeting.
int sync_editor_ready(const struct sync_device *d);

// ---------------------------------------------------------------------------
// The TCP transport

// Connects the device to a sync editor over TCP and greets it; -1 on failure.
int sync_tcp_connect(struct sync_device *d, const char *host, unsigned short port);

// The same as sync_tcp_connect.
int sync_connect(struct sync_device *d, const char *host, unsigned short port);

// The TCP transport's teardown hook, called when a device is destroyed.
void sync_tcp_device_dtor(void);

#endif
