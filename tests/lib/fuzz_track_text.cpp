// libFuzzer target: the track text parser. Whatever the bytes, a parse
// either fails with a "LINE: message" that stays short and leaves the track
// as it was, or gives a valid track whose printed text parses back to the
// very same keys.
#include "sync.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

void check_valid(const sync_track &t)
{
    check(t.num_keys >= 0 && t.num_keys <= t.max_keys);
    check((t.num_keys == 0) == (t.keys == nullptr));
    for (int i = 0; i < t.num_keys; i++) {
        check(key_type_valid(t.keys[i].type));
        check(i == 0 || t.keys[i - 1].row < t.keys[i].row);
        check(t.keys[i].value - t.keys[i].value == 0.0f);  // finite
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    sync_track t = {};
    track_key before = { 7, 1.0f, KEY_RAMP };
    check(sync_set_key(&t, &before) == 0);
    char err[SYNC_WHY_MAX];
    if (sync_parse_track_text((const char *)data, size, &t, err) != 0) {
        size_t len = strnlen(err, sizeof(err));
        check(len > 0 && len < sizeof(err));
        check(err[0] >= '1' && err[0] <= '9' && strstr(err, ": ") != nullptr);
        check(t.num_keys == 1 && t.keys[0].row == 7);
        sync_clear_track(&t);
        return 0;
    }
    check_valid(t);

    char *text = sync_print_track_text(&t);
    check(text != nullptr);
    sync_track again = {};
    check(sync_parse_track_text(text, strlen(text), &again, err) == 0);
    check(again.num_keys == t.num_keys);
    for (int i = 0; i < t.num_keys; i++) {
        check(again.keys[i].row == t.keys[i].row && again.keys[i].type == t.keys[i].type);
        check(memcmp(&again.keys[i].value, &t.keys[i].value, sizeof(float)) == 0);
    }
    free(text);
    sync_clear_track(&again);
    sync_clear_track(&t);
    return 0;
}
