// The editing build's reload of its track files (workbench): only the files
// whose stamps changed are read, each once, one file a frame, and their
// keys go in together once all are read, unless a track file is damaged.
// A fixture counts the files the bridge's device reads.
#include "controls.h"
#include "renderer.h"
#include "sync.h"
#include "sync_bridge.h"
#include "workbench.h"

#include "files.h"
#include "temp_cwd.h"
#include "track_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace {

const char* const kBase = "sync/demo";

// The files read through the device's io, path by path.
std::map<std::string, int> g_loads;

int counting_load(const char* path, size_t max, char** data, size_t* size)
{
    g_loads[path]++;
    return sync_stdio_io.load(path, max, data, size);
}

std::string track_file(DemoParamId id)
{
    const std::string base = sync_path_encode(kBase);
    return sync_track_path(base.c_str(), g_demo_param_desc[id].track_name);
}

// A one-key track file; `pad` keys after it change its size, so that its
// stamp moves whatever the clock's grain.
void write_track(DemoParamId id, float value, int pad = 0)
{
    std::vector<support::RawKey> keys = {{0, value, KEY_STEP}};
    for (int i = 1; i <= pad; ++i)
        keys.push_back({i, value, KEY_STEP});
    std::filesystem::create_directories("sync");
    ASSERT_TRUE(support::write_file(track_file(id), support::track_bytes(keys)));
}

class Reload : public TempCwdTest {
protected:
    void SetUp() override
    {
        TempCwdTest::SetUp();
        write_track(DEMO_SCENE_FOCUS_DIST, 1.0f);
        write_track(DEMO_SCENE_DOF_APERTURE, 2.0f);
        ASSERT_EQ(bridge_init(&br_, nullptr, 0, nullptr, 1338, kBase, 24.0), 1);
        sync_io_cb io = sync_stdio_io;
        io.load = counting_load;
        sync_set_io_cb(br_.device, &io);
        g_loads.clear();
        frame();  // the baseline: nothing read
        EXPECT_TRUE(g_loads.empty());
    }
    void TearDown() override
    {
        workbench_release(&wb_);
        bridge_uninit(&br_);
        TempCwdTest::TearDown();
    }
    // One frame, a check of the files due in each (the watch's pace is
    // wall clock); answers how many files it read.
    int frame()
    {
        int before = 0;
        for (const auto& l : g_loads)
            before += l.second;
        clock_ += 1.0;
        testing::internal::CaptureStderr();
        workbench_frame(&wb_, &controls_, &renderer_, &br_, clock_);
        said_ += testing::internal::GetCapturedStderr();
        bridge_update(&br_, 0.0, clock_);
        int after = 0;
        for (const auto& l : g_loads)
            after += l.second;
        return after - before;
    }
    float value(DemoParamId id) { return bridge_value(&br_, id); }
    // What the frames said since the last call.
    std::string said()
    {
        std::string s;
        s.swap(said_);
        return s;
    }

    SyncBridge br_ = {};
    Workbench wb_ = {};
    Controls controls_ = {};
    Renderer renderer_ = {};
    double clock_ = 0.0;
    std::string said_;
};

TEST_F(Reload, OnlyTheChangedFilesAreReadOnceEachOneAFrameAndGoInTogether)
{
    write_track(DEMO_SCENE_FOCUS_DIST, 5.0f, 1);
    write_track(DEMO_SCENE_DOF_APERTURE, 6.0f, 1);
    EXPECT_EQ(frame(), 1);
    EXPECT_EQ(value(DEMO_SCENE_FOCUS_DIST), 1.0f) << "held aside until the other is read";
    EXPECT_EQ(frame(), 1);
    EXPECT_EQ(frame(), 0);
    EXPECT_EQ(value(DEMO_SCENE_FOCUS_DIST), 5.0f);
    EXPECT_EQ(value(DEMO_SCENE_DOF_APERTURE), 6.0f);
    EXPECT_EQ(said(), "Sync: tracks reloaded.\n");
    EXPECT_EQ(g_loads, (std::map<std::string, int>{{track_file(DEMO_SCENE_FOCUS_DIST), 1},
                                                   {track_file(DEMO_SCENE_DOF_APERTURE), 1}}));
    EXPECT_EQ(frame(), 0) << "nothing changed since";
    EXPECT_EQ(said(), "");

    // F6 reads every file once, one a frame.
    g_loads.clear();
    controls_.track_reload_requested = 1;
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i)
        ASSERT_EQ(frame(), 1) << "frame " << i;
    EXPECT_EQ(frame(), 0);
    EXPECT_EQ(said(), "Sync: tracks reloaded.\n");
    EXPECT_EQ(g_loads.size(), (size_t)DEMO_PARAM_COUNT);
    for (const auto& l : g_loads)
        EXPECT_EQ(l.second, 1) << l.first;
}

TEST_F(Reload, ADamagedFileStopsEveryReloadUntilItChangesWithoutBeingReadAgain)
{
    const std::string focus = track_file(DEMO_SCENE_FOCUS_DIST);
    ASSERT_TRUE(support::write_file(focus, "garbage!"));
    EXPECT_EQ(frame(), 1);
    EXPECT_EQ(frame(), 0);
    const std::string refused = "Damaged track file " + focus +
                                " (key count 1651663207, over the limit of 1048576): the tracks "
                                "are not reloaded.\n";
    EXPECT_EQ(said(), refused);
    EXPECT_EQ(value(DEMO_SCENE_FOCUS_DIST), 1.0f);

    // Another file changes: only it is read, and the damaged one, unchanged,
    // still stops the reload.
    g_loads.clear();
    write_track(DEMO_SCENE_DOF_APERTURE, 6.0f, 1);
    EXPECT_EQ(frame(), 1);
    EXPECT_EQ(frame(), 0);
    EXPECT_EQ(said(), refused);
    EXPECT_EQ(g_loads, (std::map<std::string, int>{{track_file(DEMO_SCENE_DOF_APERTURE), 1}}));
    EXPECT_EQ(value(DEMO_SCENE_DOF_APERTURE), 2.0f);

    // Mended: both go in.
    write_track(DEMO_SCENE_FOCUS_DIST, 5.0f, 2);
    EXPECT_EQ(frame(), 1);
    EXPECT_EQ(frame(), 0);
    EXPECT_EQ(said(), "Sync: tracks reloaded.\n");
    EXPECT_EQ(value(DEMO_SCENE_FOCUS_DIST), 5.0f);
    EXPECT_EQ(value(DEMO_SCENE_DOF_APERTURE), 6.0f);
}

}  // namespace
