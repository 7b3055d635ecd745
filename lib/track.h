// track.h: the keys of one sync track and their interpolation.
//
// A track is a sorted array of keys; each key sets a value at a whole row and
// says how the value moves on towards the next key. This module searches,
// inserts, replaces and deletes keys, evaluates a track at a fractional row,
// and gives the whole row (the one a sync editor is told) of a fractional one.
//
// Invariants every operation keeps (and expects on entry): rows strictly
// ascend, no two keys share a row, `keys` holds exactly `num_keys` keys
// (allocated with malloc/realloc), a track without keys has `keys` null, and
// every key's type is one of the four modes.
//
// Ownership: the track owns its name and its key array; the device that
// created it releases both. Threads: one at a time, no locking.
// Failures: the edits return -1 when the key array cannot be resized and then
// leave the track as it was.
#ifndef QUILLMERE_TRACK_H
#define QUILLMERE_TRACK_H

#include "sync.h"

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

// One track.
struct sync_track {
    char *name;               // the track's name, owned
    struct track_key *keys;   // the keys in ascending row order, owned; null when none
    int num_keys;             // number of keys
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

// Inserts `k`, or replaces the key at its row; -1 if the array cannot grow.
int sync_set_key(struct sync_track *t, const struct track_key *k);

// Deletes the key at row `pos`; -1 if no key stands there or the array cannot shrink.
int sync_del_key(struct sync_track *t, int pos);

// Non-zero if `type` is one of the four modes.
static inline int key_type_valid(int type)
{
    return type >= KEY_STEP && type < KEY_TYPE_COUNT;
}

#endif
