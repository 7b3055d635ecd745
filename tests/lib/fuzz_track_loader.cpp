// Fuzzes the track-file loader through the device, with the file held in
// memory behind io_cb's load, so that the one-pass parser
// (sync_parse_track_file) sees every input whole; it is also called
// straight on the bytes, and must agree. Whatever the bytes, the track that
// comes out must keep its invariants and evaluate without touching memory
// it does not own.
#include "sync.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

const uint8_t *mem_data;
size_t mem_size;

// The file, read whole as sync_read_file reads it: a copy with a NUL after.
int mem_load(const char *, size_t max, char **data, size_t *size)
{
    *data = nullptr;
    *size = 0;
    if (mem_size > max)
        return EFBIG;
    char *copy = (char *)malloc(mem_size + 1);
    if (!copy)
        return ENOMEM;
    if (mem_size > 0)
        memcpy(copy, mem_data, mem_size);
    copy[mem_size] = '\0';
    *data = copy;
    *size = mem_size;
    return 0;
}

int no_save(const char *, const void *, size_t)
{
    return 0;
}

void quiet(void *, const char *) {}

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mem_data = data;
    mem_size = size;
    struct sync_device *d = sync_create_device("fuzz");
    check(d != nullptr);
    const sync_io_cb io = { mem_load, no_save };
    sync_set_io_cb(d, &io);
    sync_set_report(d, quiet, nullptr);
    const struct sync_track *t = sync_get_track(d, "track");
    check(t != nullptr);

    check(t->num_keys >= 0 && t->num_keys <= t->max_keys);
    check((t->num_keys == 0) == (t->keys == nullptr));
    check(t->num_keys == 0 || size == 4 + 9 * (size_t)t->num_keys);
    for (int i = 0; i < t->num_keys; i++) {
        check(key_type_valid(t->keys[i].type));
        check(i == 0 || t->keys[i - 1].row < t->keys[i].row);
    }
    if (t->num_keys > 0) {
        int first = t->keys[0].row, last = t->keys[t->num_keys - 1].row;
        double rows[] = { (double)first - 1.5, (double)first, first + (last - (double)first) / 3.0,
                          (double)last - 0.5,  (double)last,  (double)last + 2.0 };
        for (double row : rows)
            (void)sync_get_val(t, row);
    }
    struct sync_track direct = {};
    const int parsed = sync_parse_track_file(data, size, &direct, nullptr);
    check(parsed == 0 ? size == 4 + 9 * (size_t)direct.num_keys : direct.num_keys == 0);
    check(direct.num_keys == t->num_keys);
    check(direct.num_keys == 0 || memcmp(direct.keys, t->keys, sizeof(*t->keys) * (size_t)t->num_keys) == 0);
    sync_clear_track(&direct);
    sync_destroy_device(d);
    return 0;
}
