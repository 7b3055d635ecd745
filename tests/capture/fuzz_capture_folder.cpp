// libFuzzer target: what a resumed capture reads in its folder. The first
// byte picks the reader: the record of settings, or a PNG frame checked
// against a size taken from the next two bytes. Whatever the bytes, a
// record read is within the command line's bounds and writes back as the
// very same text, and a frame found whole is one of that size ending where
// the bytes end.
#include "capture_folder.h"
#include "capture_settings.h"

#include <stdint.h>
#include <string.h>

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    if (size < 3) {
        // Too short to pick a reader: the record's reader takes it whole
        // (the harness itself is not measured, so every input must reach
        // the readers for the fuzzer to see it).
        CaptureRecord r;
        check(!capture_record_parse((const char*)data, size, &r));
        return 0;
    }
    const uint8_t* bytes = data + 3;
    const size_t n = size - 3;
    if (data[0] & 1) {
        CaptureRecord r;
        if (!capture_record_parse((const char*)bytes, n, &r))
            return 0;
        check(r.width >= 1 && r.height >= 1 && r.fps >= 1 && r.fps <= kMaxCaptureFps);
        check(r.supersample >= 1 && r.supersample <= kMaxSupersample);
        check(r.from >= 0.0 && r.from <= kMaxCaptureTime);
        check(r.start_number >= 0 && r.start_number <= kMaxStartNumber);
        char text[512];
        check(capture_record_format(&r, text, sizeof(text)) == 1);
        const size_t len = strlen(text);
        check(len == n || (len + 1 == n && bytes[len] == 0));
        check(memcmp(text, bytes, len) == 0);
        char was[256], now[256];
        check(capture_record_same(&r, &r, was, now, sizeof(was)) == 1);
        return 0;
    }
    const int width = 1 + data[1];
    const int height = 1 + data[2];
    char why[128];
    if (capture_png_check(bytes, n, width, height, why, sizeof(why))) {
        check(n >= 8 + 25 + 12 + 12);
        check(memcmp(bytes + n - 8, "IEND", 4) == 0);
        const auto be32 = [&](size_t at) {
            return (uint32_t)bytes[at] << 24 | (uint32_t)bytes[at + 1] << 16 | (uint32_t)bytes[at + 2] << 8 |
                   (uint32_t)bytes[at + 3];
        };
        check(be32(16) == (uint32_t)width && be32(20) == (uint32_t)height);
    } else {
        check(memchr(why, '\0', sizeof(why)) != nullptr && why[0] != '\0');
    }
    return 0;
}
