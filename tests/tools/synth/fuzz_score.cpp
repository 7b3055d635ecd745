// Fuzzes the score parser with text held in memory, and expands every score
// it accepts into notes. Whatever the bytes, a refused score must say why in
// the parser's own forms ("line N: ..." or "score: ...") and leave the
// record empty, and an accepted one must keep the limits the renderer relies
// on: a bounded length, and notes that start inside the piece with finite,
// non-negative lengths.
#include "score.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool starts_with(const std::string& s, const char* prefix)
{
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Score s;
    std::string error;
    if (!score_parse(reinterpret_cast<const char*>(data), size, &s, &error)) {
        check(starts_with(error, "line ") || starts_with(error, "score: "));
        check(s.sections.empty() && s.instruments.empty() && s.patterns.empty() && s.plays.empty());
        return 0;
    }
    const double length = score_length_seconds(&s);
    check(length > 0.0 && length <= SCORE_MAX_SECONDS);
    check(score_length_frames(&s) > 0);
    std::vector<ScoreEvent> events;
    if (!score_events(&s, &events, &error)) {
        check(starts_with(error, "line ") && events.empty());
        return 0;
    }
    check(events.size() <= static_cast<size_t>(SCORE_MAX_EVENTS));
    for (const ScoreEvent& ev : events) {
        check(ev.instrument >= 0 && static_cast<size_t>(ev.instrument) < s.instruments.size());
        check(ev.start >= 0.0 && ev.start < length);
        check(std::isfinite(ev.length) && ev.length > 0.0);
        check(std::isfinite(ev.vel) && ev.vel >= 0.0);
    }
    return 0;
}
