// The timeline (src/timeline): the frame-time clamp.
#include "timeline.h"

#include <gtest/gtest.h>

namespace {

// ---------------------------------------------------------------------------
// Frame time
// ---------------------------------------------------------------------------

TEST(ClampFrameTime, KeepsFrameTimeWithinZeroToAQuarterSecond)
{
    const struct {
        double dt;
        double expected;
    } cases[] = {
        {-1.0, 0.0},    // the wall clock stepped back
        {0.0, 0.0},     //
        {0.016, 0.016}, //
        {0.25, 0.25},   // the bound itself
        {0.2500001, 0.25},
        {3.0, 0.25},    // a three-second stall
    };
    for (const auto& c : cases)
        EXPECT_EQ(clamp_frame_time(c.dt), c.expected) << "dt " << c.dt;
}

} // namespace
