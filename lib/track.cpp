// track.cpp: key search, insertion, deletion and evaluation of one track.
#include "sync.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

int sync_whole_row(double row)
{
    // Floor in double first, so that the conversion is always defined.
    double f = floor(row);
    if (!(f > (double)INT_MIN))
        return INT_MIN;
    if (f >= (double)INT_MAX)
        return INT_MAX;
    return (int)f;
}

int sync_find_key(const struct sync_track *t, int row)
{
    int lo = 0, hi = t->num_keys;
    while (lo < hi) {
        int mi = lo + (hi - lo) / 2;
        if (t->keys[mi].row < row)
            lo = mi + 1;
        else if (t->keys[mi].row > row)
            hi = mi;
        else
            return mi;
    }
    return ~lo;
}

// Makes room for one more key. The array doubles, so that keys inserted one
// by one (an editor sending a whole track) cost amortised constant time in
// allocation; `max_keys` below `num_keys` (a track filled by hand) only
// means the room is not known, and is grown as well.
static int reserve_one_more(struct sync_track *t)
{
    if (t->num_keys < t->max_keys)
        return 0;
    if (t->num_keys == INT_MAX)
        return -1;
    size_t want = t->num_keys < 4 ? 4 : (size_t)t->num_keys * 2;
    if (want > (size_t)INT_MAX)
        want = (size_t)INT_MAX;
    struct track_key *keys = (struct track_key *)realloc(t->keys, want * sizeof(struct track_key));
    if (!keys)
        return -1;
    t->keys = keys;
    t->max_keys = (int)want;
    return 0;
}

int sync_set_key(struct sync_track *t, const struct track_key *k)
{
    if (!key_type_valid(k->type))
        return -1;
    int idx = sync_find_key(t, k->row);
    if (idx >= 0) {
        t->keys[idx] = *k;
        return 0;
    }
    if (reserve_one_more(t) != 0)
        return -1;
    idx = ~idx;
    size_t n = (size_t)t->num_keys;
    memmove(t->keys + idx + 1, t->keys + idx, (n - (size_t)idx) * sizeof(struct track_key));
    t->keys[idx] = *k;
    t->num_keys++;
    return 0;
}

int sync_del_key(struct sync_track *t, int pos)
{
    int idx = sync_find_key(t, pos);
    if (idx < 0)
        return -1;
    size_t n = (size_t)t->num_keys;
    if (n == 1) {
        sync_clear_track(t);  // no keys, no storage
        return 0;
    }
    memmove(t->keys + idx, t->keys + idx + 1, (n - 1 - (size_t)idx) * sizeof(struct track_key));
    t->num_keys--;
    // Give memory back once three quarters of the room stand empty; a failed
    // shrink keeps the larger array, which is just as valid.
    if (t->max_keys > 16 && t->num_keys < t->max_keys / 4) {
        size_t want = (size_t)t->max_keys / 2;
        struct track_key *keys = (struct track_key *)realloc(t->keys, want * sizeof(struct track_key));
        if (keys) {
            t->keys = keys;
            t->max_keys = (int)want;
        }
    }
    return 0;
}

void sync_clear_track(struct sync_track *t)
{
    free(t->keys);
    t->keys = NULL;
    t->num_keys = 0;
    t->max_keys = 0;
}

// Fraction of the way from key k to the key after it. The rows are widened
// before subtracting: keys more than INT_MAX rows apart would overflow.
static double segment_t(const struct track_key *k, double row)
{
    return (row - k[0].row) / ((double)k[1].row - (double)k[0].row);
}

static double key_linear(const struct track_key *k, double row)
{
    double t = segment_t(k, row);
    return k[0].value + (k[1].value - (double)k[0].value) * t;
}

static double key_smooth(const struct track_key *k, double row)
{
    double t = segment_t(k, row);
    t = t * t * (3 - 2 * t);
    return k[0].value + (k[1].value - (double)k[0].value) * t;
}

static double key_ramp(const struct track_key *k, double row)
{
    double t = segment_t(k, row);
    t = pow(t, 2.0);
    return k[0].value + (k[1].value - (double)k[0].value) * t;
}

double sync_get_val(const struct sync_track *t, double row)
{
    if (!t || t->num_keys == 0)
        return 0.0;

    // Compared in double, not as whole rows: a row below INT_MIN is held at
    // INT_MIN as a whole row and would find a first key standing there.
    if (!(row >= (double)t->keys[0].row))
        return t->keys[0].value;
    int idx = key_idx_floor(t, sync_whole_row(row));
    if (idx < 0)
        return t->keys[0].value;
    if (idx >= t->num_keys - 1)
        return t->keys[t->num_keys - 1].value;

    const struct track_key *k = &t->keys[idx];
    switch (k->type) {
    case KEY_LINEAR:
        return key_linear(k, row);
    case KEY_SMOOTH:
        return key_smooth(k, row);
    case KEY_RAMP:
        return key_ramp(k, row);
    default:
        return k->value;
    }
}
