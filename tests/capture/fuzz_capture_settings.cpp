// libFuzzer target: the capture's command line. The bytes are split at NUL
// into argument words (the last word's end is the input's); whatever they
// are, a parse either refuses them or gives settings within every bound
// (the frame buffers' included; a start number, a frame range and a resume
// only for PNG frames),
// and an end resolved against any soundtrack length gives at least one
// frame, never more than the longest capture has, a range within it.
#include "capture_settings.h"
#include "options.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    std::vector<std::string> words(1, "quillmere");
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back((char)data[i]);
        }
    }
    words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);

    Options opts;
    if (options_parse((int)argv.size(), argv.data(), &opts) != OPTIONS_RUN)
        return 0;
    CaptureSettings s;
    if (!capture_settings_parse(&opts, &s))
        return 0;
    if (s.output == CAPTURE_NONE)
        return 0;
    check(s.out != nullptr && s.ffmpeg != nullptr);
    check(s.width >= 1 && s.height >= 1 && s.width <= 1000000 && s.height <= 1000000);
    check(s.fps >= 1 && s.fps <= kMaxCaptureFps);
    check(s.supersample >= 1 && s.supersample <= kMaxSupersample);
    check(s.from >= 0.0 && s.from <= kMaxCaptureTime);
    check(!s.to_given || (s.to > s.from && s.to <= kMaxCaptureTime));
    check(s.output != CAPTURE_VIDEO || (s.width % 2 == 0 && s.height % 2 == 0));
    check(capture_buffer_bytes(s.width, s.height, s.supersample) <= kMaxCaptureBufferBytes);
    check(s.start_number >= 0 && s.start_number <= kMaxStartNumber);
    check(s.output == CAPTURE_PNG || (s.start_number == 0 && !s.resume && !s.frames_asked));
    check(s.first_frame >= 0 && s.first_frame <= kMaxStartNumber);
    check(s.frames_asked >= 0 && s.frames_asked <= kMaxStartNumber);
    check(s.frames_asked || s.first_frame == 0);

    const double soundtracks[] = {0.0, 78.0, s.from, s.from + 1e-9};
    for (double length : soundtracks) {
        CaptureSettings r = s;
        if (!capture_resolve_end(&r, length))
            continue;
        check(r.to > r.from && isfinite(r.to));
        check(r.total_frames >= 1 && r.total_frames <= (long)(kMaxCaptureTime * kMaxCaptureFps) + 1);
        check(r.frame_count >= 1 && r.first_frame + r.frame_count <= r.total_frames);
        check(!r.frames_asked || r.frame_count <= r.frames_asked);
    }
    return 0;
}
