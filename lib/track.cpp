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

// The key array keeps free room on both sides of the keys (`room_before`
// slots before `keys`, `max_keys - num_keys` after them), so that an insert
// or a delete moves the keys on the nearer side only: keys arriving in
// ascending or in descending row order (a sync editor sending a whole track)
// each cost constant time, never a move of the whole array.

// The start of the allocation that holds the keys.
static struct track_key *storage(const struct sync_track *t)
{
    return t->keys ? t->keys - t->room_before : NULL;
}

// Moves the keys into a new array with `extra` more slots than keys and the
// room split evenly between both sides; -1 (track unchanged) without memory.
// Called when the side an insert needs is full, so that at least half the
// keys can be added on either side before the next call: amortised constant
// time per key.
static int rebuild(struct sync_track *t, size_t extra)
{
    size_t n = (size_t)t->num_keys;
    size_t cap = n + extra;
    if (cap > (size_t)INT_MAX)
        return -1;
    struct track_key *block = (struct track_key *)malloc(cap * sizeof(struct track_key));
    if (!block)
        return -1;
    size_t before = extra / 2;
    if (n > 0)
        memcpy(block + before, t->keys, n * sizeof(struct track_key));
    free(storage(t));
    t->keys = block + before;
    t->room_before = (int)before;
    t->max_keys = (int)(cap - before);
    return 0;
}

int sync_set_key(struct sync_track *t, const struct track_key *k)
{
    if (!key_type_valid(k->type) || !isfinite(k->value))
        return -1;
    int idx = sync_find_key(t, k->row);
    if (idx >= 0) {
        t->keys[idx] = *k;
        return 0;
    }
    idx = ~idx;
    size_t n = (size_t)t->num_keys, at = (size_t)idx;
    if (n >= (size_t)SYNC_MAX_KEYS)
        return -1;
    // A track filled by hand may not say its room: then it has none.
    if (t->max_keys < t->num_keys || t->room_before < 0)
        t->max_keys = t->num_keys, t->room_before = 0;
    const bool front = at < n - at;
    const bool room = front ? t->room_before > 0 : t->num_keys < t->max_keys;
    if (!room && rebuild(t, n < 4 ? 8 : n + 8) != 0)
        return -1;
    if (front) {
        memmove(t->keys - 1, t->keys, at * sizeof(struct track_key));
        t->keys--;
        t->room_before--;
        t->max_keys++;
    } else {
        memmove(t->keys + at + 1, t->keys + at, (n - at) * sizeof(struct track_key));
    }
    t->keys[at] = *k;
    t->num_keys++;
    return 0;
}

int sync_del_key(struct sync_track *t, int pos)
{
    int idx = sync_find_key(t, pos);
    if (idx < 0)
        return -1;
    size_t n = (size_t)t->num_keys, at = (size_t)idx;
    if (n == 1) {
        sync_clear_track(t);  // no keys, no storage
        return 0;
    }
    if (at < n - 1 - at) {
        memmove(t->keys + 1, t->keys, at * sizeof(struct track_key));
        t->keys++;
        t->room_before++;
        t->max_keys--;
    } else {
        memmove(t->keys + at, t->keys + at + 1, (n - 1 - at) * sizeof(struct track_key));
    }
    t->num_keys--;
    // Give memory back once three quarters of the room stand empty; a
    // failed shrink keeps the larger array, which is just as valid.
    size_t cap = (size_t)t->room_before + (size_t)t->max_keys;
    if (cap > 32 && (size_t)t->num_keys < cap / 4)
        (void)rebuild(t, (size_t)t->num_keys + 8);
    return 0;
}

// One edit of a run, with its place in the run, for a stable order by row.
struct ranked_edit {
    struct track_edit e;  // the edit
    int rank;             // its index in the run
};

static int by_row_then_rank(const void *a, const void *b)
{
    const struct ranked_edit *x = (const struct ranked_edit *)a, *y = (const struct ranked_edit *)b;
    if (x->e.key.row != y->e.key.row)
        return x->e.key.row < y->e.key.row ? -1 : 1;
    return x->rank < y->rank ? -1 : x->rank > y->rank;
}

// The edits one by one; the number applied.
static int edit_one_by_one(struct sync_track *t, const struct track_edit *e, int n)
{
    for (int i = 0; i < n; i++) {
        if (e[i].del) {
            if (sync_find_key(t, e[i].key.row) >= 0)
                (void)sync_del_key(t, e[i].key.row);
        } else if (sync_set_key(t, &e[i].key) != 0) {
            return i;
        }
    }
    return n;
}

int sync_edit_keys(struct sync_track *t, const struct track_edit *e, int n)
{
    if (n <= 0)
        return 0;
    if (n == 1)
        return edit_one_by_one(t, e, n);
    // Sorted by row, the last edit of each row standing for all of them.
    struct ranked_edit *r = (struct ranked_edit *)malloc((size_t)n * sizeof(*r));
    if (!r)
        return edit_one_by_one(t, e, n);
    for (int i = 0; i < n; i++) {
        r[i].e = e[i];
        r[i].rank = i;
    }
    qsort(r, (size_t)n, sizeof(*r), by_row_then_rank);
    int m = 0;
    bool valid = true;
    for (int i = 0; i < n; i++) {
        if (!r[i].e.del && (!key_type_valid(r[i].e.key.type) || !isfinite(r[i].e.key.value)))
            valid = false;
        if (m > 0 && r[m - 1].e.key.row == r[i].e.key.row)
            m--;
        r[m++] = r[i];
    }
    // The number of keys afterwards, walking the keys and the edits together,
    // and the keys that one by one would move: none for edits at either end
    // (a track sent in row order, ascending or descending), which one by one
    // then does at no cost, where a merge copies every key.
    size_t count = (size_t)t->num_keys, moves = 0;
    for (int i = 0, k = 0; i < m; i++) {
        while (k < t->num_keys && t->keys[k].row < r[i].e.key.row)
            k++;
        const bool there = k < t->num_keys && t->keys[k].row == r[i].e.key.row;
        if (r[i].e.del && there)
            count--;
        else if (!r[i].e.del && !there)
            count++;
        if (r[i].e.del == there)
            moves += (size_t)(k < t->num_keys - k ? k : t->num_keys - k);
    }
    // A refused edit must leave the ones before it standing, as one by one.
    if (!valid || count > (size_t)SYNC_MAX_KEYS || moves <= (size_t)t->num_keys) {
        free(r);
        return edit_one_by_one(t, e, n);
    }
    if (count == 0) {
        free(r);
        sync_clear_track(t);
        return n;
    }
    // In place, so that a run costs no fresh memory (whose first touch is a
    // page fault per 4 KB): first replacements and deletions, walking
    // forwards, then the new rows, merged walking backwards into the free
    // room after the keys.
    int added = 0, gone = 0;
    for (int i = 0, k = 0; i < m; i++) {
        while (k < t->num_keys && t->keys[k].row < r[i].e.key.row)
            k++;
        const bool there = k < t->num_keys && t->keys[k].row == r[i].e.key.row;
        if (there && !r[i].e.del)
            t->keys[k] = r[i].e.key;
        else if (there) {
            t->keys[k].type = KEY_TYPE_COUNT;  // marks the key to go
            gone++;
        } else if (!r[i].e.del)
            r[added++] = r[i];  // keeps the new rows, ascending
    }
    if (gone > 0) {
        int w = 0;
        for (int k = 0; k < t->num_keys; k++)
            if (t->keys[k].type != KEY_TYPE_COUNT)
                t->keys[w++] = t->keys[k];
        t->num_keys = w;
    }
    if (added > 0 && t->max_keys - t->num_keys < added) {
        const size_t need = 2 * (size_t)added, grow = (size_t)t->num_keys + 8;
        if (rebuild(t, need > grow ? need : grow) != 0) {
            // Memory ran out: the replacements and deletions stand, and the
            // new rows go in one by one until one is refused.
            int done = 0;
            while (done < added && sync_set_key(t, &r[done].e.key) == 0)
                done++;
            const int refused = done < added ? r[done].rank : n;
            free(r);
            return refused;
        }
    }
    int w = t->num_keys + added - 1, k = t->num_keys - 1;
    for (int i = added - 1; i >= 0; i--) {
        while (k >= 0 && t->keys[k].row > r[i].e.key.row)
            t->keys[w--] = t->keys[k--];
        t->keys[w--] = r[i].e.key;
    }
    t->num_keys += added;
    free(r);
    if (t->num_keys == 0)
        sync_clear_track(t);
    return n;
}

void sync_clear_track(struct sync_track *t)
{
    free(storage(t));
    t->keys = NULL;
    t->num_keys = 0;
    t->max_keys = 0;
    t->room_before = 0;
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
