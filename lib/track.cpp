// track.cpp: key search, insertion, deletion and evaluation of one track.
#include "track.h"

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

int sync_set_key(struct sync_track *t, const struct track_key *k)
{
    int idx = sync_find_key(t, k->row);
    if (idx >= 0) {
        t->keys[idx] = *k;
        return 0;
    }
    if (t->num_keys == INT_MAX)
        return -1;
    idx = ~idx;
    size_t n = (size_t)t->num_keys;
    struct track_key *keys =
        (struct track_key *)realloc(t->keys, (n + 1) * sizeof(struct track_key));
    if (!keys)
        return -1;
    memmove(keys + idx + 1, keys + idx, (n - (size_t)idx) * sizeof(struct track_key));
    keys[idx] = *k;
    t->keys = keys;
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
        free(t->keys);
        t->keys = NULL;
        t->num_keys = 0;
        return 0;
    }
    // Move the later keys down, then shrink. Should the shrink fail, put the
    // key back so the track stays exactly as it was.
    struct track_key removed = t->keys[idx];
    memmove(t->keys + idx, t->keys + idx + 1, (n - 1 - (size_t)idx) * sizeof(struct track_key));
    struct track_key *keys =
        (struct track_key *)realloc(t->keys, (n - 1) * sizeof(struct track_key));
    if (!keys) {
        memmove(t->keys + idx + 1, t->keys + idx, (n - 1 - (size_t)idx) * sizeof(struct track_key));
        t->keys[idx] = removed;
        return -1;
    }
    t->keys = keys;
    t->num_keys--;
    return 0;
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
