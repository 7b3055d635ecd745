// Fuzzes the track-file loader through the device, with the file held in
// memory behind io_cb. Whatever the bytes, the track that comes out must keep
// its invariants and evaluate without touching memory it does not own.
#include "sync.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct MemFile {
    const uint8_t *data;
    size_t size, pos;
};

MemFile mem;

void *mem_open(const char *, const char *)
{
    mem.pos = 0;
    return &mem;
}

size_t mem_read(void *dst, size_t size, size_t count, void *stream)
{
    MemFile *f = (MemFile *)stream;
    if (size == 0)
        return 0;
    size_t items = (f->size - f->pos) / size;
    if (items > count)
        items = count;
    memcpy(dst, f->data + f->pos, items * size);
    f->pos += items * size;
    return items;
}

int mem_close(void *)
{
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
    mem.data = data;
    mem.size = size;
    struct sync_device *d = sync_create_device("fuzz");
    check(d != nullptr);
    const sync_io_cb io = { mem_open, mem_read, mem_close, no_save };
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
    sync_destroy_device(d);
    return 0;
}
