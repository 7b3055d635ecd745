// The keys and the titles (src/controls). The keys that move the timeline
// act on a real one: on a paused 30-second soundtrack, or on the wall clock,
// which no key can move.
#include "controls.h"

#include "audio_adapter.h"
#include "sound_libraries.h"
#include "temp_dir.h"
#include "timeline.h"
#include "wav.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <string.h>

#include <string>

// The sound servers' libraries keep allocations of their own (see
// sound_libraries.h); they are not the player's leaks.
SUPPORT_SOUND_LIBRARY_SUPPRESSIONS("")

namespace {

// Uses each case's name field as the test's suffix, so within a suite the names must be unique and
// made only of letters, digits and underscores, as gtest requires.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& param_info)
{
    return param_info.param.name;
}

// One key event on a fresh Controls, and the requests it leaves.
struct KeyCase {
    const char* name;
    int editing;
    int key;
    int action;
    int quit;
    int shader_reload;
    int track_reload;
};

// Prints just the case's name, so a failing case is named in the output rather than shown as the
// record's raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

class ControlsKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ControlsKey, LeavesTheseRequests)
{
    const KeyCase& c = GetParam();
    Controls controls;
    // A null timeline: these cases only look at the requests, never at playback.
    controls_init(&controls, nullptr);
    if (c.editing)
        controls_enable_editing(&controls, nullptr, 48);
    controls_key(&controls, c.key, c.action);
    EXPECT_EQ(controls.quit_requested, c.quit);
    EXPECT_EQ(take_reload_request(&controls), c.shader_reload);
    EXPECT_EQ(take_track_reload_request(&controls), c.track_reload);
    // Taking the track request again must answer 0, so a request is consumed by the first take.
    EXPECT_EQ(take_track_reload_request(&controls), 0) << "a request is taken once";
}

// F6 asks for a track reload only with editing enabled and only on a press; release and repeat
// events do nothing. PageDown with no timeline must not crash or raise a request.
INSTANTIATE_TEST_SUITE_P(
    Keys, ControlsKey,
    ::testing::Values(KeyCase{"EscapeQuits", 0, GLFW_KEY_ESCAPE, GLFW_PRESS, 1, 0, 0},
                      KeyCase{"F5Rebuilds", 0, GLFW_KEY_F5, GLFW_PRESS, 0, 1, 0},
                      KeyCase{"F5RebuildsWhenEditing", 1, GLFW_KEY_F5, GLFW_PRESS, 0, 1, 0},
                      KeyCase{"F6ReloadsTracksWhenEditing", 1, GLFW_KEY_F6, GLFW_PRESS, 0, 0, 1},
                      KeyCase{"F6DoesNothingInTheRelease", 0, GLFW_KEY_F6, GLFW_PRESS, 0, 0, 0},
                      KeyCase{"F6ReleaseDoesNothing", 1, GLFW_KEY_F6, GLFW_RELEASE, 0, 0, 0},
                      KeyCase{"F6RepeatDoesNothing", 1, GLFW_KEY_F6, GLFW_REPEAT, 0, 0, 0},
                      KeyCase{"PageDownWithoutTimelineIsHarmless", 1, GLFW_KEY_PAGE_DOWN, GLFW_PRESS, 0, 0,
                              0},
                      KeyCase{"EscapeQuitsWhenEditing", 1, GLFW_KEY_ESCAPE, GLFW_PRESS, 1, 0, 0}),
    case_name<KeyCase>);

struct LabelCase {
    const char* name;
    int live;
    int connected;
    const char* label;
};

void PrintTo(const LabelCase& c, std::ostream* os)
{
    *os << c.name;
}

class SyncStateLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(SyncStateLabel, NamesTheState)
{
    const LabelCase& c = GetParam();
    // The live flag is tested first: without live, the connected flag does not matter and the
    // label stays "SYNC OFFLINE".
    EXPECT_STREQ(sync_state_label(c.live, c.connected), c.label);
}

INSTANTIATE_TEST_SUITE_P(States, SyncStateLabel,
                         ::testing::Values(LabelCase{"Offline", 0, 0, "SYNC OFFLINE"},
                                           LabelCase{"OfflineWhateverConnected", 0, 1, "SYNC OFFLINE"},
                                           LabelCase{"Waiting", 1, 0, "SYNC WAIT"},
                                           LabelCase{"Live", 1, 1, "SYNC LIVE"}),
                         case_name<LabelCase>);

struct TitleCase {
    const char* name;
    double seconds;
    double rows_per_second;
    int rows_per_bar;
    size_t size;
    const char* title;
};

void PrintTo(const TitleCase& c, std::ostream* os)
{
    *os << c.name;
}

class EditTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(EditTitle, ReadsExactly)
{
    const TitleCase& c = GetParam();
    char title[kEditTitleSize];
    // Filling the buffer with '#' first means that output left without its terminating NUL, or cut
    // short, shows up in the string comparison.
    memset(title, '#', sizeof(title));
    format_edit_title(title, c.size, "SYNC LIVE", c.seconds, c.rows_per_second, c.rows_per_bar);
    EXPECT_STREQ(title, c.title);
}

INSTANTIATE_TEST_SUITE_P(
    Titles, EditTitle,
    ::testing::Values(
        TitleCase{"Start", 0.0, 24.0, 48, kEditTitleSize, "Vanterra | SYNC LIVE | 0.00 s | row 0 | bar 1"},
        TitleCase{"LastRowOfBarOne", 1.999, 24.0, 48, kEditTitleSize,
                  "Vanterra | SYNC LIVE | 2.00 s | row 47 | bar 1"},
        TitleCase{"BarTwo", 2.0, 24.0, 48, kEditTitleSize, "Vanterra | SYNC LIVE | 2.00 s | row 48 | bar 2"},
        TitleCase{"TenSeconds", 10.0, 24.0, 48, kEditTitleSize,
                  "Vanterra | SYNC LIVE | 10.00 s | row 240 | bar 6"},
        TitleCase{"BeforeTheStart", -0.01, 24.0, 48, kEditTitleSize,
                  "Vanterra | SYNC LIVE | -0.01 s | row -1 | bar 0"},
        TitleCase{"NoBarLength", 3.0, 24.0, 0, kEditTitleSize, "Vanterra | SYNC LIVE | 3.00 s"},
        TitleCase{"NoRowRate", 3.0, 0.0, 48, kEditTitleSize, "Vanterra | SYNC LIVE | 3.00 s"},
        TitleCase{"CutToFit", 3.0, 24.0, 48, 13, "Vanterra | S"}),
    case_name<TitleCase>);

// One key event and what the timeline shows after it.
struct PlaybackKeyCase {
    const char* what;
    int key;
    int action;
    // Compared exactly when paused; when playing, within 0.5 s (see run).
    double position;  // the timeline's time after the event
    int playing;      // timeline_is_playing after the event
};

class Keys : public ::testing::Test {
protected:
    // A 30-second mono 440 Hz sine at 8000 Hz, loaded into a zero-filled player; every Keys test
    // needs this load to succeed.
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        const std::string wav = dir_ / "track.wav";
        ASSERT_TRUE(support::write_sine_wav(wav, 8000, 1, 30.0, 440.0));
        memset(&audio_, 0, sizeof(audio_));
        ASSERT_EQ(audio_init(&audio_, wav.c_str()), 1);
    }
    void TearDown() override { audio_uninit(&audio_); }

    // Each case on fresh controls over `tl`, which starts at `start`.
    void run(Timeline* tl, double start, const PlaybackKeyCase* cases, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            const PlaybackKeyCase& c = cases[i];
            SCOPED_TRACE(c.what);
            (void)timeline_pause(tl);
            (void)timeline_seek(tl, start);
            Controls controls;
            controls_init(&controls, tl);
            // Calls controls_key_handler here, while the other tests call controls_key.
            controls_key_handler(&controls, c.key, c.action);
            EXPECT_EQ(controls.quit_requested, 0);
            // Resumed, the soundtrack may already have moved on a little.
            EXPECT_NEAR(timeline_position(tl), c.position, c.playing ? 0.5 : 0.0);
            EXPECT_EQ(timeline_is_playing(tl), c.playing);
        }
    }

    support::TempDir dir_{"quillmere_controls"};
    AudioPlayer audio_;
};

TEST_F(Keys, WithASoundtrackThePlaybackKeysActOnceOnPress)
{
    Timeline tl;
    timeline_init(&tl, &audio_);
    // From 10 s: Right moves to 15 and Left to 5, and Home goes to 0. A held Right (repeat) and an
    // unbound key leave 10. Space is the only key that starts playback.
    const PlaybackKeyCase cases[] = {
        {"Space resumes", GLFW_KEY_SPACE, GLFW_PRESS, 10.0, 1},
        {"Right", GLFW_KEY_RIGHT, GLFW_PRESS, 15.0, 0},
        {"Right held", GLFW_KEY_RIGHT, GLFW_REPEAT, 10.0, 0},
        {"Left", GLFW_KEY_LEFT, GLFW_PRESS, 5.0, 0},
        {"Home", GLFW_KEY_HOME, GLFW_PRESS, 0.0, 0},
        {"another key", GLFW_KEY_A, GLFW_PRESS, 10.0, 0},
    };
    run(&tl, 10.0, cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(Keys, WithoutASoundtrackThePlaybackKeysDoNothing)
{
    Timeline tl;
    timeline_init(&tl, nullptr);
    // The clock starts at wall time 0 and is advanced to wall time 3.0, so the timeline stands at
    // 3.0 s, which every key must leave unchanged.
    timeline_start_clock(&tl, 0.0);
    (void)timeline_advance(&tl, 3.0);
    const PlaybackKeyCase cases[] = {
        {"Space", GLFW_KEY_SPACE, GLFW_PRESS, 3.0, 0},
        {"Right", GLFW_KEY_RIGHT, GLFW_PRESS, 3.0, 0},
        {"Left", GLFW_KEY_LEFT, GLFW_PRESS, 3.0, 0},
        {"Home", GLFW_KEY_HOME, GLFW_PRESS, 3.0, 0},
    };
    run(&tl, 3.0, cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(ReloadRequest, SeveralPressesMakeOneRebuild)
{
    Controls controls;
    controls_init(&controls, nullptr);
    // Nothing is pending before any key is pressed.
    EXPECT_EQ(take_reload_request(&controls), 0);
    controls_key(&controls, GLFW_KEY_F5, GLFW_PRESS);
    controls_key(&controls, GLFW_KEY_F5, GLFW_PRESS);
    // Two presses before a take leave one request, not two.
    EXPECT_EQ(take_reload_request(&controls), 1);
    EXPECT_EQ(take_reload_request(&controls), 0);
}

TEST(Title, RefreshedOnTheFirstFrameThenAtMostFourTimesASecond)
{
    Controls controls;
    controls_init(&controls, nullptr);
    // Each refresh is counted from the previous one. 0.25 is due 0.25 s after 0.0, and 0.45 is
    // only 0.20 s after 0.25. 0.5 is due, and so is 2.0. 2.2 comes only 0.2 s after 2.0.
    const struct {
        double wall;
        int due;
    } frames[] = {
        {0.0, 1},                                 // the first frame, whatever its time
        {0.1, 0}, {0.25, 1},                      // exactly 0.25 s after the last refresh
        {0.4, 0}, {0.45, 0}, {0.5, 1}, {2.0, 1},  // counted from the last refresh, not on a grid
        {2.2, 0},
    };
    for (const auto& f : frames)
        EXPECT_EQ(title_due(&controls, f.wall), f.due) << "at " << f.wall << " s";
}

}  // namespace
