// The sync bridge: init and its argument checks, the values along the
// timeline, the live connection and its one-second retries, and a sync
// editor on loopback (tests/support/loopback_editor.h) driving a real soundtrack
// player through the bridge. Each test runs in a fresh temporary working
// folder, where the bridge's relative base path "sync/demo" lives.
#include "audio_adapter.h"
#include "demo_params.h"
#include "sync.h"
#include "sync_bridge.h"
#include "source_stamps.h"
#include "files.h"
#include "loopback_editor.h"
#include "save_gate.h"
#include "sound_libraries.h"
#include "temp_cwd.h"
#include "track_bytes.h"
#include "wav.h"
#include "timeline.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using support::EditorSession;
using support::RefusingPort;
using support::TestEditor;

// Leaks that are not the bridge's, for LeakSanitizer in sanitizer builds:
// before its null device, miniaudio probes the sound servers' libraries
// (ALSA, JACK, PulseAudio), which keep allocations of their own. They are
// pinned in memory so that their frames can still be named after miniaudio
// unloads them.
SUPPORT_SOUND_LIBRARY_SUPPRESSIONS("")

namespace {

const char* const kBase = "sync/demo";
const double kRps = 24.0;

struct Key {
    int row;
    float value;
    int type;  // 0 step, 1 linear, 2 smooth, 3 ramp
};

const char* track_name(DemoParamId id)
{
    return g_demo_param_desc[id].track_name;
}

float table_default(int i)
{
    return g_demo_param_desc[i].default_value;
}

// Path of the track file of `name` under kBase. (The library's path
// helpers share static buffers: copy the encoded base first.)
std::string track_file(const char* name)
{
    const std::string base = sync_path_encode(kBase);
    return sync_track_path(base.c_str(), name);
}

// The track file of `name` under kBase, written byte by byte.
void write_track_file(const char* name, const std::vector<Key>& keys)
{
    std::vector<support::RawKey> raw;
    for (const Key& k : keys)
        raw.push_back({k.row, k.value, k.type});
    const std::string path = track_file(name);
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(support::write_file(path, support::track_bytes(raw))) << path;
}

// A 16-bit mono WAV of silence.
void write_silent_wav(const std::string& path, int rate, double seconds)
{
    ASSERT_TRUE(support::write_sine_wav(path, rate, 1, seconds, 0.0)) << path;
}

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Updates the bridge until `done` holds; false after `timeout_s`.
bool pump(SyncBridge* br, double timeline, double wall, const std::function<bool()>& done,
          double timeout_s = 10.0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    for (;;) {
        bridge_update(br, timeline, wall);
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        sleep_ms(2);
    }
}

// Waits until `done` holds; false after `timeout_s`.
bool wait_for(const std::function<bool()>& done, double timeout_s = 10.0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        sleep_ms(2);
    }
    return true;
}

// Every test runs in its own temporary working folder.
class Bridge : public TempCwdTest {
protected:
    void SetUp() override
    {
        TempCwdTest::SetUp();
        std::memset(&br_, 0, sizeof(br_));
    }

    void TearDown() override
    {
        bridge_uninit(&br_);
        if (audio_) {
            audio_uninit(audio_.get());
            audio_.reset();
        }
        TempCwdTest::TearDown();
    }

    // A loaded, stopped soundtrack, 30 seconds at 8 kHz unless said.
    AudioPlayer* soundtrack(int rate = 8000, double seconds = 30.0)
    {
        write_silent_wav("track.wav", rate, seconds);
        audio_.reset(new AudioPlayer());
        std::memset(audio_.get(), 0, sizeof(AudioPlayer));
        if (audio_init(audio_.get(), "track.wav") != 1)
            ADD_FAILURE() << "the soundtrack did not load";
        return audio_.get();
    }

    // Live bridge on `editor`, its greeted session, and every GET_TRACK
    // read and checked: one per parameter, in table order.
    // The bridge borrows a timeline that follows `audio`, or none.
    EditorSession connect_live(TestEditor& editor, AudioPlayer* audio)
    {
        Timeline* timeline = nullptr;
        if (audio) {
            timeline_init(&timeline_, audio);
            timeline = &timeline_;
        }
        EXPECT_EQ(bridge_init(&br_, timeline, 1, "127.0.0.1", editor.port(), kBase, kRps), 1);
        EditorSession s = editor.take_session();
        EXPECT_TRUE(s.open()) << "the bridge did not greet the editor";
        // The editor's answer is read in the frames after init, if not at once.
        EXPECT_TRUE(pump(&br_, 0.0, 0.0, [&] { return bridge_is_connected(&br_) == 1; }));
        for (int i = 0; i < DEMO_PARAM_COUNT && s.open(); ++i) {
            bool ok = false;
            EXPECT_EQ(s.read_get_track(&ok), g_demo_param_desc[i].track_name) << "request " << i;
            EXPECT_TRUE(ok);
        }
        return s;
    }

    SyncBridge br_;
    std::unique_ptr<AudioPlayer> audio_;
    Timeline timeline_ = {};
};

// ---- init, queries, uninit ---------------------------------------------------

TEST_F(Bridge, InitRefusesBadArgumentsAndLeavesTheRecordUntouched)
{
    struct Case {
        const char* what;
        bool null_br;
        const char* base;
        double rps;
    };
    const Case cases[] = {
        {"null bridge", true, kBase, kRps},
        {"null base path", false, nullptr, kRps},
        {"zero rows per second", false, kBase, 0.0},
        {"negative rows per second", false, kBase, -24.0},
        {"rows per second not a number", false, kBase, std::nan("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncBridge rec;
        std::memset(&rec, 0xA5, sizeof(rec));
        SyncBridge before;
        std::memcpy(&before, &rec, sizeof(rec));
        testing::internal::CaptureStderr();
        EXPECT_EQ(bridge_init(c.null_br ? nullptr : &rec, nullptr, 1, "editor", 1338, c.base, c.rps), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(std::memcmp(&rec, &before, sizeof(rec)), 0) << "the record was written";
    }
}

TEST_F(Bridge, InitStoresTheHostCutTo255CharactersOrTheLoopbackDefault)
{
    const std::string long_host(300, 'h');
    struct Case {
        const char* what;
        const char* host;
        std::string stored;
    };
    const Case cases[] = {
        {"null host", nullptr, "127.0.0.1"},
        {"empty host", "", "127.0.0.1"},
        {"a name", "editor.example", "editor.example"},
        {"300 characters", long_host.c_str(), std::string(255, 'h')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncBridge rec;
        std::memset(&rec, 0xA5, sizeof(rec));
        ASSERT_EQ(bridge_init(&rec, nullptr, 0, c.host, 4321, kBase, kRps), 1);
        EXPECT_EQ(std::string(rec.host), c.stored);
        EXPECT_EQ(rec.port, 4321);
        bridge_uninit(&rec);
    }
}

TEST_F(Bridge, InitStoresLiveModeAsZeroOrOneAndTriesOnceWithoutAnEditor)
{
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    struct Case {
        int requested;
        int stored;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {5, 1}, {-1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        SyncBridge rec;
        testing::internal::CaptureStderr();
        ASSERT_EQ(bridge_init(&rec, nullptr, c.requested, nullptr, refusing.port(), kBase, kRps), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a refused connection is silent";
        EXPECT_EQ(rec.live_requested, c.stored);
        EXPECT_EQ(bridge_is_live(&rec), c.stored);
        EXPECT_EQ(bridge_is_connected(&rec), 0);
        EXPECT_EQ(rec.connected, 0);
        // The attempt at init (wall time 0) puts the next one a second later.
        EXPECT_EQ(rec.next_reconnect_time, c.stored ? 1.0 : 0.0);
        bridge_uninit(&rec);
    }
}

TEST_F(Bridge, InitBindsEveryTrackAndStartsAtTheTableDefaults)
{
    Timeline unused_timeline;  // only its address is stored
    ASSERT_EQ(bridge_init(&br_, &unused_timeline, 0, nullptr, 1338, kBase, kRps), 1);
    EXPECT_NE(br_.device, nullptr);
    EXPECT_EQ(br_.timeline, &unused_timeline);
    EXPECT_EQ(br_.rows_per_second, kRps);
    EXPECT_EQ(br_.next_reconnect_time, 0.0);
    EXPECT_EQ(bridge_value(&br_, DEMO_SCENE_FOCUS_DIST), 9.2f);
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i) {
        SCOPED_TRACE(g_demo_param_desc[i].track_name);
        ASSERT_NE(br_.tracks[i], nullptr);
        EXPECT_STREQ(br_.tracks[i]->name, g_demo_param_desc[i].track_name);
        EXPECT_EQ(bridge_value(&br_, static_cast<DemoParamId>(i)), table_default(i));
    }
    bridge_uninit(&br_);  // offline: the player is never touched
}

TEST_F(Bridge, DeviceCreationFailureIsReportedAndLeavesADeadRecord)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(bridge_init(&br_, nullptr, 1, "editor", 1338, "/abs/demo", kRps), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Sync: sync_create_device('/abs/demo') failed.\n");
    EXPECT_EQ(br_.device, nullptr);
    EXPECT_STREQ(br_.host, "editor");
    EXPECT_EQ(br_.port, 1338);
    EXPECT_EQ(bridge_value(&br_, DEMO_SCENE_FOCUS_DIST), 9.2f);

    // Updates do nothing: not even the values move, and no connection is tried.
    br_.values[DEMO_SCENE_FOCUS_DIST] = 123.0f;
    testing::internal::CaptureStderr();
    bridge_update(&br_, 5.0, 5.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(bridge_value(&br_, DEMO_SCENE_FOCUS_DIST), 123.0f);
    EXPECT_EQ(bridge_is_connected(&br_), 0);
}

TEST_F(Bridge, UninitTwiceOrOnANeverInitialisedRecordIsHarmless)
{
    SyncBridge zeroed;
    std::memset(&zeroed, 0, sizeof(zeroed));
    bridge_uninit(&zeroed);
    bridge_uninit(nullptr);
    EXPECT_EQ(bridge_update(nullptr, 1.0, 1.0), 1.0) << "a null bridge evaluates at the time given";
    EXPECT_EQ(bridge_update(&zeroed, 1.0, 1.0), 1.0);

    ASSERT_EQ(bridge_init(&br_, nullptr, 0, nullptr, 1338, kBase, kRps), 1);
    bridge_uninit(&br_);
    SyncBridge all_zero;
    std::memset(&all_zero, 0, sizeof(all_zero));
    EXPECT_EQ(std::memcmp(&br_, &all_zero, sizeof(br_)), 0) << "uninit leaves a zero-filled record";
    bridge_uninit(&br_);
    EXPECT_EQ(std::memcmp(&br_, &all_zero, sizeof(br_)), 0);
    EXPECT_EQ(bridge_is_live(&br_), 0);
}

TEST_F(Bridge, QueriesOutsideTheTableOrOnANullBridgeAnswerZero)
{
    ASSERT_EQ(bridge_init(&br_, nullptr, 0, nullptr, 1338, kBase, kRps), 1);
    struct Case {
        const char* what;
        const SyncBridge* br;
        int id;
    };
    const Case cases[] = {
        {"id 45", &br_, 45},
        {"id -1", &br_, -1},
        {"id INT_MIN", &br_, INT_MIN},
        {"null bridge", nullptr, DEMO_SCENE_FOCUS_DIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bridge_value(c.br, static_cast<DemoParamId>(c.id)), 0.0f);
    }
    EXPECT_EQ(bridge_value(&br_, static_cast<DemoParamId>(44)), table_default(44));
    EXPECT_EQ(bridge_is_live(nullptr), 0);
    EXPECT_EQ(bridge_is_connected(nullptr), 0);
}

// ---- values along the timeline ----------------------------------------------

TEST_F(Bridge, ValuesAreTheTracksAtTheFractionalRow)
{
    // value == row between rows -10 and 100.
    write_track_file(track_name(DEMO_SCENE_FOCUS_DIST), {{-10, -10.0f, 1}, {100, 100.0f, 1}});
    ASSERT_EQ(bridge_init(&br_, nullptr, 0, nullptr, 1338, kBase, kRps), 1);
    struct Case {
        double seconds;
        float value;
    };
    const Case cases[] = {
        {1.99, 47.76f},                                              // not the whole row 47
        {-0.01, -0.24f}, {0.0, 0.0f}, {2.0, 48.0f}, {60.0, 100.0f},  // past the last key
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        bridge_update(&br_, c.seconds, 0.0);
        EXPECT_NEAR(bridge_value(&br_, DEMO_SCENE_FOCUS_DIST), c.value, 1e-4);
    }
}

TEST_F(Bridge, TracksWithoutKeysOrWithoutATrackKeepTheirDefaults)
{
    write_track_file(track_name(DEMO_SCENE_FOCUS_DIST), {{0, 1.0f, 0}, {48, 2.0f, 0}});
    write_track_file(track_name(DEMO_SCENE_DOF_APERTURE), {{0, 5.0f, 0}});
    write_track_file(track_name(DEMO_POST_GAMMA), {});  // a file with no keys
    ASSERT_EQ(bridge_init(&br_, nullptr, 0, nullptr, 1338, kBase, kRps), 1);
    br_.tracks[DEMO_SCENE_DOF_APERTURE] = nullptr;  // as if the device had failed to create it

    for (double t : {0.0, 1.0, 2.5, -3.0, 100.0}) {
        SCOPED_TRACE(t);
        bridge_update(&br_, t, t);
        EXPECT_EQ(bridge_value(&br_, DEMO_SCENE_FOCUS_DIST), t >= 2.0 ? 2.0f : 1.0f);
        for (int i = 0; i < DEMO_PARAM_COUNT; ++i) {
            if (i == DEMO_SCENE_FOCUS_DIST)
                continue;
            EXPECT_EQ(bridge_value(&br_, static_cast<DemoParamId>(i)), table_default(i))
                << track_name(static_cast<DemoParamId>(i));
        }
    }
}

// ---- live mode ---------------------------------------------------------------

TEST_F(Bridge, LiveInitConnectsBeforeTheTracksSoTheEditorFillsThem)
{
    write_track_file(track_name(DEMO_SCENE_FOCUS_DIST), {{0, 77.0f, 0}});  // must not be read
    TestEditor editor(TestEditor::SERVE);
    ASSERT_NE(editor.port(), 0);
    testing::internal::CaptureStderr();
    EditorSession s = connect_live(editor, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Sync: connected to 127.0.0.1:" + std::to_string(editor.port()) + "\n");
    EXPECT_EQ(bridge_is_connected(&br_), 1);
    EXPECT_EQ(br_.next_reconnect_time, 1.0);
    EXPECT_TRUE(s.quiet()) << "more than one request per track";

    bridge_update(&br_, 0.0, 0.5);
    EXPECT_EQ(br_.tracks[DEMO_SCENE_FOCUS_DIST]->num_keys, 0);
    EXPECT_EQ(bridge_value(&br_, DEMO_SCENE_FOCUS_DIST), 9.2f);

    // Uninit ends the connection: the editor sees it close.
    bridge_uninit(&br_);
    EXPECT_TRUE(s.closed_by_peer()) << "the connection stayed open after uninit";
}

TEST_F(Bridge, ReconnectsOncePerSecondOfWallClock)
{
    TestEditor editor(TestEditor::HANG_UP);
    ASSERT_NE(editor.port(), 0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(bridge_init(&br_, nullptr, 1, "127.0.0.1", editor.port(), kBase, kRps), 1);
    EXPECT_TRUE(wait_for([&] { return editor.attempts() == 1; })) << "one attempt at init";

    struct Step {
        double wall;
        int attempts;  // connections made so far
    };
    const Step steps[] = {
        {0.0, 1}, {0.5, 1},   {0.999, 1},  // none below 1.0
        {1.0, 2},                          // equality allows it
        {1.5, 2}, {1.999, 2}, {2.0, 3},    // each at previous + 1.0
        {3.5, 4},                          // a late frame...
        {4.0, 4}, {4.49, 4},  {4.5, 5},    // ...moves the next one with it
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.wall);
        bridge_update(&br_, 0.0, st.wall);
        // The editor counts a connection once it accepts it, on its thread.
        EXPECT_TRUE(wait_for([&] { return editor.attempts() == st.attempts; }));
        EXPECT_EQ(bridge_is_connected(&br_), 0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "failed attempts are silent";
}

TEST_F(Bridge, LostConnectionIsReportedOnceKeepsTheKeysAndRetriesASecondLater)
{
    TestEditor editor(TestEditor::SERVE);
    ASSERT_NE(editor.port(), 0);
    EditorSession s = connect_live(editor, nullptr);
    ASSERT_TRUE(s.set_key(DEMO_SCENE_FOCUS_DIST, 0, 3.0f, 0));
    ASSERT_TRUE(pump(&br_, 1.0, 10.0, [&] { return bridge_value(&br_, DEMO_SCENE_FOCUS_DIST) == 3.0f; }));

    editor.set_mode(TestEditor::HANG_UP);
    const int attempts = editor.attempts();
    s.hang_up();
    sleep_ms(200);  // the close reaches the device

    testing::internal::CaptureStderr();
    bridge_update(&br_, 1.0, 10.3);
    EXPECT_EQ(bridge_is_connected(&br_), 0);
    EXPECT_EQ(br_.next_reconnect_time, 10.3 + 1.0);
    EXPECT_EQ(bridge_value(&br_, DEMO_SCENE_FOCUS_DIST), 3.0f) << "the editor's key went with the connection";
    for (double wall : {10.3, 10.8, 11.29}) {
        bridge_update(&br_, 1.0, wall);
        EXPECT_EQ(editor.attempts(), attempts) << "attempt at " << wall;
    }
    bridge_update(&br_, 1.0, 11.3);
    EXPECT_TRUE(wait_for([&] { return editor.attempts() == attempts + 1; }));
    // That editor hangs up before answering the greeting, which is noticed
    // in this update or a later one: a failed attempt, silent.
    EXPECT_TRUE(pump(&br_, 1.0, 11.3, [&] { return br_.connected == 0; }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Sync: connection lost; retrying.\n");
    EXPECT_EQ(bridge_value(&br_, DEMO_SCENE_FOCUS_DIST), 3.0f);

    // The editor comes back: a new connection asks for every track afresh.
    editor.set_mode(TestEditor::SERVE);
    testing::internal::CaptureStderr();
    bridge_update(&br_, 1.0, 12.3);
    EXPECT_TRUE(pump(&br_, 1.0, 12.3, [&] { return bridge_is_connected(&br_) == 1; }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Sync: connected to 127.0.0.1:" + std::to_string(editor.port()) + "\n");
    EditorSession again = editor.take_session();
    ASSERT_TRUE(again.open());
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i) {
        bool ok = false;
        EXPECT_EQ(again.read_get_track(&ok), g_demo_param_desc[i].track_name);
        ASSERT_TRUE(ok);
    }
}

TEST_F(Bridge, ReportsTheWholeRowOfTheTimelineToTheEditorWhilePlaying)
{
    AudioPlayer* audio = soundtrack();
    TestEditor editor(TestEditor::SERVE);
    ASSERT_NE(editor.port(), 0);
    EditorSession s = connect_live(editor, audio);
    ASSERT_TRUE(s.open());
    ASSERT_EQ(audio_start(audio), 1);  // nothing played, so nothing was reported, while connecting

    struct Case {
        double seconds;
        int row;
    };
    const Case cases[] = {
        {1.99, 47},                                    // the floor, not rounded
        {-0.01, -1},                                   // toward minus infinity, not toward zero
        {0.0, 0},         {2.0, 48}, {1e12, INT_MAX},  // beyond the int range: held at its ends
        {-1e12, INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        bridge_update(&br_, c.seconds, 0.5);
        int row = 12345;
        EXPECT_TRUE(s.read_row(&row));
        EXPECT_EQ(row, c.row);
    }
    bridge_update(&br_, -1e12, 0.5);
    EXPECT_TRUE(s.quiet()) << "the same row reported twice";
}

TEST_F(Bridge, EditorPausesMovesAndSavesTheSoundtrackAndItsKeys)
{
    AudioPlayer* audio = soundtrack();
    ASSERT_EQ(audio_start(audio), 1);
    TestEditor editor(TestEditor::SERVE);
    ASSERT_NE(editor.port(), 0);
    EditorSession s = connect_live(editor, audio);
    ASSERT_TRUE(s.open());

    // Pause 1 stops, pause 0 starts again.
    ASSERT_TRUE(s.pause(1));
    ASSERT_TRUE(pump(&br_, 0.0, 0.5, [&] { return audio_is_playing(audio) == 0; })) << "pause 1 did not stop";
    ASSERT_TRUE(s.pause(0));
    ASSERT_TRUE(pump(&br_, 0.0, 0.5, [&] { return audio_is_playing(audio) == 1; }))
        << "pause 0 did not start";

    // Paused, then moved to a row: row / 24 seconds, in double precision.
    ASSERT_TRUE(s.pause(1));
    for (auto [row, seconds] : {std::pair<int, double>{36, 1.5}, {48, 2.0}}) {
        ASSERT_TRUE(s.set_row(row));
        EXPECT_TRUE(pump(&br_, 0.0, 0.5, [&] { return audio_getpos(audio) == seconds; }))
            << "row " << row << " gave position " << audio_getpos(audio);
    }
    EXPECT_EQ(audio_is_playing(audio), 0);
    s.drain();  // the rows reported while it played

    // Keys: the values follow them at the soundtrack's position, not at the
    // timeline the caller passed.
    ASSERT_TRUE(s.set_key(DEMO_SCENE_FOCUS_DIST, 0, 0.0f, 1));
    ASSERT_TRUE(s.set_key(DEMO_SCENE_FOCUS_DIST, 240, 10.0f, 1));
    ASSERT_TRUE(s.set_key(DEMO_POST_FADE_BLACK, 40, 0.75f, 0));
    ASSERT_TRUE(pump(&br_, 7.0, 0.5, [&] { return br_.tracks[DEMO_POST_FADE_BLACK]->num_keys == 1; }));
    EXPECT_EQ(bridge_update(&br_, 7.0, 0.5), 2.0)
        << "the time evaluated at is where the editor moved the timeline";
    EXPECT_FLOAT_EQ(bridge_value(&br_, DEMO_SCENE_FOCUS_DIST), 2.0f);
    EXPECT_EQ(bridge_value(&br_, DEMO_POST_FADE_BLACK), 0.75f);
    EXPECT_TRUE(s.quiet()) << "a row was reported while paused";

    // A replaced key, then a deleted one: the track without keys gives its default.
    ASSERT_TRUE(s.set_key(DEMO_SCENE_FOCUS_DIST, 240, 20.0f, 1));
    ASSERT_TRUE(pump(&br_, 7.0, 0.5, [&] { return bridge_value(&br_, DEMO_SCENE_FOCUS_DIST) == 4.0f; }));
    ASSERT_TRUE(s.delete_key(DEMO_POST_FADE_BLACK, 40));
    ASSERT_TRUE(pump(&br_, 7.0, 0.5, [&] { return br_.tracks[DEMO_POST_FADE_BLACK]->num_keys == 0; }));
    EXPECT_EQ(bridge_value(&br_, DEMO_POST_FADE_BLACK), table_default(DEMO_POST_FADE_BLACK));

    // Save: the track files hold what the editor sent.
    const std::string path = track_file(track_name(DEMO_SCENE_FOCUS_DIST));
    ASSERT_FALSE(fs::exists(path));
    ASSERT_TRUE(s.save_tracks());
    ASSERT_TRUE(pump(&br_, 7.0, 0.5, [&] { return fs::exists(path); }));
    sync_track saved = {};
    ASSERT_EQ(sync_read_track_file(&sync_stdio_io, path.c_str(), &saved, nullptr), 0);
    ASSERT_EQ(saved.num_keys, 2);
    EXPECT_EQ(saved.keys[0].row, 0);
    EXPECT_EQ(saved.keys[0].value, 0.0f);
    EXPECT_EQ(saved.keys[1].row, 240);
    EXPECT_EQ(saved.keys[1].value, 20.0f);
    EXPECT_EQ(saved.keys[1].type, KEY_LINEAR);
    sync_clear_track(&saved);

    // Playing again: the row of the caller's timeline is reported.
    ASSERT_TRUE(s.pause(0));
    ASSERT_TRUE(pump(&br_, 1.99, 0.5, [&] { return audio_is_playing(audio) == 1; }));
    int row = 0;
    ASSERT_TRUE(s.read_row(&row));
    EXPECT_EQ(row, 47);
    EXPECT_EQ(bridge_is_connected(&br_), 1);
}

// Paused on a row, the frame is that row's: the player's frame (draw_frame)
// reads the timeline, lets the editor act, and draws at the timeline's time,
// whose whole row must be the editor's. At 44.1 and 48 kHz most rows are no
// whole frame, and a frame's time may lie just below its row.
TEST_F(Bridge, PausedOnARowTheFrameIsDrawnAtThatRow)
{
    for (int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        bridge_uninit(&br_);
        if (audio_)
            audio_uninit(audio_.get());
        AudioPlayer* audio = soundtrack(rate, 41.0);
        TestEditor editor(TestEditor::SERVE);
        ASSERT_NE(editor.port(), 0);
        EditorSession s = connect_live(editor, audio);
        ASSERT_TRUE(s.open());

        // A step key on every row of bar 39 (rows 912..959), worth its row.
        std::vector<int> rows;
        for (int row = 912; row < 960; ++row) {
            ASSERT_TRUE(s.set_key(DEMO_POST_FADE_WHITE, row, static_cast<float>(row), 0));
            rows.push_back(row);
        }
        // Rows met in the editor, in an order that moves both ways.
        for (int row : {935, 932, 933, 934, 936, 937, 938, 935})
            rows.push_back(row);
        ASSERT_TRUE(pump(&br_, 0.0, 0.5, [&] { return br_.tracks[DEMO_POST_FADE_WHITE]->num_keys == 48; }));

        for (int row : rows) {
            SCOPED_TRACE(row);
            ASSERT_TRUE(s.set_row(row));
            const double wanted = row / kRps;
            double time = -1.0;
            // Frames as the player runs them, until the editor's row arrived.
            ASSERT_TRUE(wait_for([&] {
                bridge_follow_editor(&br_, timeline_advance(&timeline_, 0.5), 0.5);
                time = timeline_position(&timeline_);
                return std::fabs(time - wanted) < 0.01;
            })) << "the timeline stayed at "
                << time;
            bridge_evaluate(&br_, time);
            EXPECT_EQ(sync_whole_row(time * kRps), row) << "at " << time << " s";
            EXPECT_EQ(bridge_value(&br_, DEMO_POST_FADE_WHITE), static_cast<float>(row));
            // The next frame reads the paused soundtrack again: still that row.
            EXPECT_EQ(sync_whole_row(timeline_advance(&timeline_, 0.5) * kRps), row);
        }
        EXPECT_EQ(audio_is_playing(audio), 0);
    }
}

TEST_F(Bridge, EditorSavesAreWrittenOffTheFrameLoopAndWaitedForAtUninit)
{
    TestEditor editor(TestEditor::SERVE);
    ASSERT_NE(editor.port(), 0);
    EditorSession s = connect_live(editor, nullptr);
    ASSERT_TRUE(s.open());
    support::SaveGate& gate = support::SaveGate::instance();
    gate.reset();
    const sync_io_cb io = support::SaveGate::io();
    sync_set_io_cb(br_.device, &io);

    // A save held by a slow disk: the frames go on meanwhile.
    gate.close();
    ASSERT_TRUE(s.set_key(DEMO_SCENE_FOCUS_DIST, 10, 1.5f, 1));
    ASSERT_TRUE(s.save_tracks());
    ASSERT_TRUE(pump(&br_, 0.0, 0.5, [&] { return gate.writes().size() > 0; }));
    for (int frame = 0; frame < 10; ++frame)
        bridge_update(&br_, 0.0, 0.5);
    EXPECT_NE(gate.writes()[0].thread, std::this_thread::get_id()) << "the frame wrote the files itself";
    EXPECT_EQ(gate.writes().size(), 1u) << "the held save went on";

    // Uninit waits for the save under way; every file is then written.
    gate.open();
    bridge_uninit(&br_);
    EXPECT_EQ(gate.writes().size(), static_cast<size_t>(DEMO_PARAM_COUNT));
    sync_track saved = {};
    ASSERT_EQ(sync_read_track_file(&sync_stdio_io, track_file(track_name(DEMO_SCENE_FOCUS_DIST)).c_str(),
                                   &saved, nullptr),
              0);
    ASSERT_EQ(saved.num_keys, 1);
    EXPECT_EQ(saved.keys[0].row, 10);
    sync_clear_track(&saved);
}

TEST_F(Bridge, WithoutASoundtrackTheEditorCannotMoveTheTimeline)
{
    TestEditor editor(TestEditor::SERVE);
    ASSERT_NE(editor.port(), 0);
    EditorSession s = connect_live(editor, nullptr);
    ASSERT_TRUE(s.open());

    ASSERT_TRUE(s.pause(1));
    ASSERT_TRUE(s.set_row(480));
    ASSERT_TRUE(s.pause(0));
    ASSERT_TRUE(s.set_key(DEMO_SCENE_DOF_APERTURE, 0, 0.0f, 1));
    ASSERT_TRUE(s.set_key(DEMO_SCENE_DOF_APERTURE, 240, 10.0f, 1));
    ASSERT_TRUE(pump(&br_, 1.0, 0.5, [&] { return br_.tracks[DEMO_SCENE_DOF_APERTURE]->num_keys == 2; }));
    EXPECT_EQ(bridge_is_connected(&br_), 1) << "the commands ended the connection";
    // The timeline is the caller's alone.
    EXPECT_FLOAT_EQ(bridge_value(&br_, DEMO_SCENE_DOF_APERTURE), 1.0f);
    bridge_update(&br_, 3.0, 0.6);
    EXPECT_FLOAT_EQ(bridge_value(&br_, DEMO_SCENE_DOF_APERTURE), 3.0f);
    // Nothing plays, so no row is ever reported.
    EXPECT_TRUE(s.quiet());
}

// ---- reloading the track files (the editing build) ----------------------------

TEST_F(Bridge, AReloadSwapsInTheKeysReadAgainAndOnlyTheChangedFileStampMoves)
{
    write_track_file(track_name(DEMO_SCENE_FOCUS_DIST), {{0, 1.0f, 0}});
    ASSERT_EQ(bridge_init(&br_, nullptr, 0, nullptr, 1338, kBase, kRps), 1);
    bridge_update(&br_, 0.0, 0.0);
    EXPECT_EQ(bridge_value(&br_, DEMO_SCENE_FOCUS_DIST), 1.0f);
    uint64_t before[DEMO_PARAM_COUNT], after[DEMO_PARAM_COUNT];
    track_file_stamps(&br_, before);
    EXPECT_NE(before[DEMO_SCENE_FOCUS_DIST], 0u);

    write_track_file(track_name(DEMO_SCENE_FOCUS_DIST), {{0, 2.0f, 0}, {24, 3.0f, 0}});
    track_file_stamps(&br_, after);
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i)
        EXPECT_EQ(after[i] != before[i], i == DEMO_SCENE_FOCUS_DIST) << "stamp of track " << i;
    const sync_track* held = br_.tracks[DEMO_SCENE_FOCUS_DIST];
    sync_track keys = {};
    ASSERT_EQ(sync_read_track_file(&sync_stdio_io, track_file(track_name(DEMO_SCENE_FOCUS_DIST)).c_str(),
                                   &keys, nullptr),
              0);
    EXPECT_EQ(bridge_replace_track_keys(&br_, DEMO_SCENE_FOCUS_DIST, &keys), 1);
    EXPECT_EQ(keys.num_keys, 1) << "the old keys come back to be released";
    sync_clear_track(&keys);
    bridge_update(&br_, 1.0, 0.0);
    EXPECT_EQ(bridge_value(&br_, DEMO_SCENE_FOCUS_DIST), 3.0f);
    EXPECT_EQ(br_.tracks[DEMO_SCENE_FOCUS_DIST], held) << "the same track, new keys";
}

TEST_F(Bridge, ReloadIsRefusedWhileTheEditorHoldsTheKeys)
{
    write_track_file(track_name(DEMO_SCENE_FOCUS_DIST), {{0, 77.0f, 0}});
    TestEditor editor(TestEditor::SERVE);
    ASSERT_NE(editor.port(), 0);
    testing::internal::CaptureStderr();
    EditorSession s = connect_live(editor, nullptr);
    ASSERT_TRUE(s.set_key(DEMO_SCENE_FOCUS_DIST, 0, 5.0f, 0));
    ASSERT_TRUE(pump(&br_, 0.0, 0.5, [&] { return bridge_value(&br_, DEMO_SCENE_FOCUS_DIST) == 5.0f; }));
    const sync_track* held = br_.tracks[DEMO_SCENE_FOCUS_DIST];

    sync_track keys = {};
    const track_key k = {0, 9.0f, KEY_STEP};
    ASSERT_EQ(sync_set_key(&keys, &k), 0);
    EXPECT_EQ(bridge_replace_track_keys(&br_, DEMO_SCENE_FOCUS_DIST, &keys), 0);
    EXPECT_EQ(keys.num_keys, 1);
    sync_clear_track(&keys);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(br_.tracks[DEMO_SCENE_FOCUS_DIST], held);
    bridge_update(&br_, 0.0, 0.5);
    EXPECT_EQ(bridge_value(&br_, DEMO_SCENE_FOCUS_DIST), 5.0f);
    EXPECT_EQ(bridge_is_connected(&br_), 1);
}

}  // namespace
