// The timeline (src/timeline): its sources, its transport, the frame time.
//
// The soundtrack is a real player on a 30-second WAV file, so a position
// is what miniaudio reports, exactly as the frame loop sees it.
#include "timeline.h"

#include "audio_adapter.h"
#include "sound_libraries.h"
#include "temp_dir.h"
#include "wav.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <functional>
#include <string>

// The sound servers' libraries keep allocations of their own (see
// sound_libraries.h); they are not the player's leaks.
SUPPORT_SOUND_LIBRARY_SUPPRESSIONS("")

namespace {

const double kLength = 30.0;

class Timelines : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        wav_ = dir_ / "track.wav";
        ASSERT_TRUE(support::write_sine_wav(wav_, 8000, 1, kLength, 440.0));
        memset(&audio_, 0, sizeof(audio_));
    }
    void TearDown() override { audio_uninit(&audio_); }

    // A timeline on a loaded, stopped soundtrack.
    void load(Timeline* tl)
    {
        ASSERT_EQ(audio_init(&audio_, wav_.c_str()), 1);
        timeline_init(tl, &audio_);
    }

    support::TempDir dir_{"quillmere_timeline"};
    std::string wav_;
    AudioPlayer audio_;
};

// One transport call, its answer, and the time it leaves.
struct Step {
    const char* what;
    std::function<int(Timeline*)> call;
    int result;
    double position;
};

TEST_F(Timelines, SeeksAndSkipsMoveTheSoundtrackWithinItAndTheFrameTimeAtOnce)
{
    Timeline tl;
    load(&tl);
    const Step steps[] = {
        {"seek to 2", [](Timeline* t) { return timeline_seek(t, 2.0); }, 1, 2.0},
        {"skip 5 on", [](Timeline* t) { return timeline_skip(t, 5.0); }, 1, 7.0},
        {"skip 10 back: held at the start", [](Timeline* t) { return timeline_skip(t, -10.0); }, 1, 0.0},
        {"seek beyond the end: held there", [](Timeline* t) { return timeline_seek(t, 100.0); }, 1, kLength},
        {"skip on from the end", [](Timeline* t) { return timeline_skip(t, 5.0); }, 1, kLength},
        {"seek before the start", [](Timeline* t) { return timeline_seek(t, -3.0); }, 1, 0.0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.call(&tl), s.result);
        EXPECT_EQ(timeline_position(&tl), s.position) << "the frame's time did not follow";
        EXPECT_EQ(audio_getpos(&audio_), s.position);
        EXPECT_EQ(timeline_is_playing(&tl), 0) << "a seek started playback";
    }
}

TEST_F(Timelines, PlayPauseAndToggleDriveTheSoundtrack)
{
    Timeline tl;
    load(&tl);
    ASSERT_EQ(timeline_seek(&tl, 4.0), 1);
    const struct {
        const char* what;
        int (*call)(Timeline*);
        int playing_after;
    } steps[] = {
        {"play", timeline_play, 1},
        {"play again", timeline_play, 1},
        {"pause", timeline_pause, 0},
        {"toggle from paused", timeline_toggle, 1},
        {"toggle from playing", timeline_toggle, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.call(&tl), 1);
        EXPECT_EQ(timeline_is_playing(&tl), s.playing_after);
        EXPECT_EQ(audio_is_playing(&audio_), s.playing_after);
    }
    // Paused, the position stays where the pause left it.
    const double paused_at = timeline_position(&tl);
    EXPECT_GE(paused_at, 4.0);
    EXPECT_EQ(timeline_advance(&tl, 1000.0), paused_at) << "the wall clock leaked into the time";
}

TEST_F(Timelines, WithoutATransportNothingMovesAndNothingPlays)
{
    Timeline zero_filled;
    memset(&zero_filled, 0, sizeof(zero_filled));
    Timeline clock;
    timeline_init(&clock, nullptr);
    timeline_start_clock(&clock, 10.0);
    ASSERT_EQ(timeline_advance(&clock, 12.5), 2.5);

    const struct {
        const char* what;
        Timeline* tl;
        double position;
    } timelines[] = {
        {"zero-filled", &zero_filled, 0.0},
        {"wall clock", &clock, 2.5},
        {"null", nullptr, 0.0},
    };
    const Step steps[] = {
        // the position column is the timeline's, above
        {"play", timeline_play, 0, 0},
        {"pause", timeline_pause, 0, 0},
        {"toggle", timeline_toggle, 0, 0},
        {"seek", [](Timeline* t) { return timeline_seek(t, 40.0); }, 0, 0},
        {"skip", [](Timeline* t) { return timeline_skip(t, 5.0); }, 0, 0},
    };
    for (const auto& t : timelines) {
        for (const Step& s : steps) {
            SCOPED_TRACE(std::string(t.what) + ", " + s.what);
            EXPECT_EQ(s.call(t.tl), 0);
            EXPECT_EQ(timeline_position(t.tl), t.position);
            EXPECT_EQ(timeline_is_playing(t.tl), 0);
        }
    }
}

TEST_F(Timelines, TheWallClockCountsFromTheStartAndTheFrameTimeIsClamped)
{
    Timeline tl;
    timeline_init(&tl, nullptr);
    timeline_start_clock(&tl, 100.0);
    const struct {
        double wall;
        double time;
        double frame_time;
    } frames[] = {
        // Times in 64ths of a second: exact in binary, so the sums are too.
        {100.0, 0.0, 0.0},
        {100.015625, 0.015625, 0.015625},
        {103.015625, 3.015625, 0.25},  // a three-second stall
        {103.0, 3.0, 0.0},             // the clock stepped back
        {103.25, 3.25, 0.25},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.wall);
        EXPECT_EQ(timeline_advance(&tl, f.wall), f.time);
        EXPECT_EQ(timeline_position(&tl), f.time);
        EXPECT_EQ(timeline_frame_time(&tl), f.frame_time);
    }
}

TEST_F(Timelines, LoadingTheSoundtrackSaysWhatBecameOfIt)
{
    const std::string missing = dir_ / "missing.mp3";
    const struct {
        const char* what;
        std::string path;
        int loaded;
        std::string err;
        TimelineSource source;
    } cases[] = {
        {"loaded", wav_, 1, "Audio loaded: " + wav_ + " (30.00 sec)\n", TIMELINE_SOUNDTRACK},
        {"missing", missing, 0,
         "miniaudio: cannot open '" + missing + "': Resource does not exist\nContinuing without audio.\n",
         TIMELINE_WALL_CLOCK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AudioPlayer audio;
        memset(&audio, 0, sizeof(audio));
        Timeline tl;
        testing::internal::CaptureStderr();
        EXPECT_EQ(timeline_load_soundtrack(&tl, &audio, c.path.c_str()), c.loaded);
        // The first playback device of a process may make the sound
        // libraries miniaudio probes talk first; ours are the last lines.
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.substr(err.size() - std::min(err.size(), c.err.size())), c.err) << err;
        EXPECT_EQ(tl.source, c.source);
        EXPECT_EQ(timeline_is_playing(&tl), 0) << "loading started playback";
        audio_uninit(&audio);
    }
}

TEST(ClampFrameTime, KeepsFrameTimeWithinZeroToAQuarterSecond)
{
    const struct {
        double dt;
        double expected;
    } cases[] = {
        {-1.0, 0.0},                     // the wall clock stepped back
        {0.0, 0.0},                      //
        {0.016, 0.016},                  //
        {0.25, 0.25},                    // the bound itself
        {0.2500001, 0.25}, {3.0, 0.25},  // a three-second stall
    };
    for (const auto& c : cases)
        EXPECT_EQ(clamp_frame_time(c.dt), c.expected) << "dt " << c.dt;
}

}  // namespace
