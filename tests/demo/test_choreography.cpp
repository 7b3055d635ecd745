// The Vanterra choreography: the track files in sync/ are exactly what the
// real tracktool makes of the texts in sync/text/, every parameter of the
// table has its track and it moves, the cues land on beats of the score, and
// the demo opens and closes on black.
#include "demo_params.h"
#include "sync.h"
#include "child.h"
#include "files.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <ctype.h>
#include <dirent.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace {

const int kRowsPerBeat = 12;       // 120 BPM at 24 rows a second
const int kLastRow = 80 * 24 - 1;  // the last row before the player's 80-second limit

// File stem of a track: "scene:dof.focus" -> "scene-3Adof.focus", so that its
// text is sync/text/STEM.txt and its track file sync/demo_STEM.track.
std::string stem_of(const char *track_name)
{
    std::string path = sync_track_path("demo", track_name);
    const std::string head = "demo_", tail = ".track";
    if (path.compare(0, head.size(), head) != 0 || path.size() < head.size() + tail.size())
        return "";
    return path.substr(head.size(), path.size() - head.size() - tail.size());
}

std::string text_path(const std::string &stem)
{
    return std::string(VANTERRA_SYNC_DIR) + "/text/" + stem + ".txt";
}

std::string track_path(const std::string &stem)
{
    return std::string(VANTERRA_SYNC_DIR) + "/demo_" + stem + ".track";
}

using support::read_file;

// Runs the real tracktool; its exit status, or -1 if it did not exit.
int run_tracktool(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {TRACKTOOL_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return support::run_child(argv).status;
}

// A track loaded from its file; the keys are released with the record.
struct LoadedTrack {
    sync_track track = {};
    bool ok = false;
    explicit LoadedTrack(const std::string &path)
    {
        ok = sync_read_track_file(&sync_stdio_io, path.c_str(), &track, nullptr) == 0;
    }
    ~LoadedTrack() { sync_clear_track(&track); }
    LoadedTrack(const LoadedTrack &) = delete;
    LoadedTrack &operator=(const LoadedTrack &) = delete;
};

// The track file of parameter `id`.
std::string table_track_path(DemoParamId id)
{
    return track_path(stem_of(g_demo_param_desc[id].track_name));
}

// How a cue track is tied to the beat.
enum CueRule {
    CUT,  // every jump (a step key followed by a different value) is on a beat row
    HIT,  // as CUT, and every peak (a key above both neighbours) is on a beat row
};

// Rows of the keys that break `rule` for beats of kRowsPerBeat rows.
std::vector<int> off_beat_keys(const track_key *keys, int n, CueRule rule)
{
    std::vector<int> bad;
    for (int i = 1; i < n; i++) {
        bool jump = keys[i - 1].type == KEY_STEP && keys[i - 1].value != keys[i].value;
        bool peak = rule == HIT && i + 1 < n && keys[i].value > keys[i - 1].value &&
                    keys[i].value > keys[i + 1].value;
        if ((jump || peak) && keys[i].row % kRowsPerBeat != 0)
            bad.push_back(keys[i].row);
    }
    return bad;
}

std::string rows_text(const std::vector<int> &rows)
{
    std::string s;
    for (int r : rows)
        s += (s.empty() ? "" : " ") + std::to_string(r);
    return s;
}

// ---------------------------------------------------------------- one track per parameter

class EveryParameter : public ::testing::TestWithParam<int> {};

TEST_P(EveryParameter, HasATextAndATrackFileThatTracktoolRebuildsByteForByte)
{
    const DemoParamDesc &desc = g_demo_param_desc[GetParam()];
    const std::string stem = stem_of(desc.track_name);
    ASSERT_FALSE(stem.empty()) << desc.track_name;

    bool have_text = false, have_track = false;
    read_file(text_path(stem), &have_text);
    const std::string committed = read_file(track_path(stem), &have_track);
    ASSERT_TRUE(have_text) << "no text " << text_path(stem);
    ASSERT_TRUE(have_track) << "no track file " << track_path(stem) << " (run scripts/build_tracks.sh)";

    support::TempDir dir("quillmere_choreography");
    const std::string rebuilt_path = dir / "rebuilt.track";
    const int status = run_tracktool({"build", text_path(stem), rebuilt_path});
    bool have_rebuilt = false;
    const std::string rebuilt = read_file(rebuilt_path, &have_rebuilt);

    ASSERT_EQ(status, 0) << "tracktool build " << text_path(stem);
    ASSERT_TRUE(have_rebuilt);
    EXPECT_TRUE(rebuilt == committed)
        << track_path(stem) << " differs from its text: run scripts/build_tracks.sh";
}

TEST_P(EveryParameter, HasKeysThatMoveIt)
{
    const DemoParamDesc &desc = g_demo_param_desc[GetParam()];
    LoadedTrack t(track_path(stem_of(desc.track_name)));
    ASSERT_TRUE(t.ok) << desc.track_name;
    ASSERT_GE(t.track.num_keys, 2) << desc.track_name;
    std::set<float> values;
    for (int i = 0; i < t.track.num_keys; i++)
        values.insert(t.track.keys[i].value);
    EXPECT_GE(values.size(), 2u) << desc.track_name << " holds one value for the whole demo";
    EXPECT_EQ(t.track.keys[0].row, 0) << desc.track_name << " should be set from the first frame";
}

INSTANTIATE_TEST_SUITE_P(Vanterra, EveryParameter, ::testing::Range(0, (int)DEMO_PARAM_COUNT),
                         [](const ::testing::TestParamInfo<int> &param) {
                             std::string name = g_demo_param_desc[param.param].track_name;
                             for (char &c : name)
                                 if (!isalnum((unsigned char)c))
                                     c = '_';
                             return name;
                         });

// A text or track file that no parameter reads is a typo or a leftover.
TEST(Choreography, HasNoTextOrTrackFileOutsideTheParameterTable)
{
    std::set<std::string> stems;
    for (int i = 0; i < DEMO_PARAM_COUNT; i++)
        stems.insert(stem_of(g_demo_param_desc[i].track_name));

    struct Folder {
        std::string dir, prefix, suffix;
    } folders[] = {
        {std::string(VANTERRA_SYNC_DIR), "demo_", ".track"},
        {std::string(VANTERRA_SYNC_DIR) + "/text", "", ".txt"},
    };
    for (const Folder &f : folders) {
        DIR *d = opendir(f.dir.c_str());
        ASSERT_NE(d, nullptr) << f.dir;
        int seen = 0;
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() < f.suffix.size() ||
                name.compare(name.size() - f.suffix.size(), f.suffix.size(), f.suffix) != 0)
                continue;
            std::string stem = name.substr(0, name.size() - f.suffix.size());
            if (stem.compare(0, f.prefix.size(), f.prefix) != 0) {
                ADD_FAILURE() << f.dir << "/" << name << " is not a demo track file";
                continue;
            }
            stem = stem.substr(f.prefix.size());
            EXPECT_EQ(stems.count(stem), 1u) << f.dir << "/" << name << " belongs to no parameter";
            seen++;
        }
        closedir(d);
        EXPECT_EQ(seen, DEMO_PARAM_COUNT) << f.dir;
    }
}

// ---------------------------------------------------------------- cues on the beat

TEST(Choreography, BeatCheckFlagsOnlyJumpsAndPeaksOffTheBeat)
{
    struct Case {
        const char *what;
        std::vector<track_key> keys;
        CueRule rule;
        std::vector<int> bad;
    } cases[] = {
        {"flash on a beat, decaying off it",
         {{0, 0, KEY_STEP}, {24, 1, KEY_LINEAR}, {42, 0, KEY_STEP}},
         HIT,
         {}},
        {"flash a row late", {{0, 0, KEY_STEP}, {25, 1, KEY_LINEAR}, {42, 0, KEY_STEP}}, HIT, {25}},
        {"swell peaking off the beat", {{0, 0, KEY_RAMP}, {30, 1, KEY_LINEAR}, {48, 0, KEY_STEP}}, HIT, {30}},
        {"swell ending one row before the jump on the beat",
         {{0, 0, KEY_RAMP}, {47, 0.5f, KEY_STEP}, {48, 1, KEY_LINEAR}, {60, 0, KEY_STEP}},
         HIT,
         {}},
        {"camera move ending off the beat, cut on it",
         {{0, 2, KEY_LINEAR}, {47, 3, KEY_STEP}, {48, -1, KEY_STEP}},
         CUT,
         {}},
        {"cut off the beat", {{0, 2, KEY_STEP}, {50, -1, KEY_STEP}}, CUT, {50}},
        {"step key repeating the value is no cut", {{0, 2, KEY_STEP}, {50, 2, KEY_STEP}}, CUT, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(off_beat_keys(c.keys.data(), (int)c.keys.size(), c.rule), c.bad) << c.what;
}

TEST(Choreography, CutsFlashesGlitchesAndKickPulsesLandOnBeats)
{
    const struct {
        DemoParamId id;
        CueRule rule;
    } cues[] = {
        {DEMO_POST_FADE_WHITE, HIT},        {DEMO_POST_GLITCH_AMOUNT, HIT},
        {DEMO_SCENE_BULB0_POWER, HIT},      {DEMO_SCENE_BULB1_POWER, HIT},
        {DEMO_SCENE_BULB2_POWER, HIT},      {DEMO_SCENE_BULB3_POWER, HIT},
        {DEMO_SCENE_BULB4_POWER, HIT},      {DEMO_SCENE_CAMERA_MODE, CUT},
        {DEMO_SCENE_CAMERA_POS_X, CUT},     {DEMO_SCENE_CAMERA_POS_Y, CUT},
        {DEMO_SCENE_CAMERA_POS_Z, CUT},     {DEMO_SCENE_CAMERA_TARGET_X, CUT},
        {DEMO_SCENE_CAMERA_TARGET_Y, CUT},  {DEMO_SCENE_CAMERA_TARGET_Z, CUT},
        {DEMO_SCENE_BULB_LAYOUT_MODE, CUT}, {DEMO_SCENE_BULB0_POWER_MODE, CUT},
        {DEMO_SCENE_BULB1_POWER_MODE, CUT}, {DEMO_SCENE_BULB2_POWER_MODE, CUT},
        {DEMO_SCENE_BULB3_POWER_MODE, CUT}, {DEMO_SCENE_BULB4_POWER_MODE, CUT},
        {DEMO_POST_GLITCH_MODE, CUT},       {DEMO_POST_GLITCH_SEED, CUT},
    };
    for (const auto &cue : cues) {
        LoadedTrack t(table_track_path(cue.id));
        const char *name = g_demo_param_desc[cue.id].track_name;
        ASSERT_TRUE(t.ok) << name;
        std::vector<int> bad = off_beat_keys(t.track.keys, t.track.num_keys, cue.rule);
        EXPECT_TRUE(bad.empty()) << name << ": off the beat at rows " << rows_text(bad);
    }
}

// The demo opens on black, and the last frames before the player's limit
// are black, with no flash over them.
TEST(Choreography, OpensAndClosesOnBlack)
{
    LoadedTrack black(table_track_path(DEMO_POST_FADE_BLACK));
    LoadedTrack white(table_track_path(DEMO_POST_FADE_WHITE));
    ASSERT_TRUE(black.ok);
    ASSERT_TRUE(white.ok);
    EXPECT_EQ(sync_get_val(&black.track, 0.0), 1.0);
    for (int row = 78 * 24; row <= kLastRow; row++) {
        EXPECT_GE(sync_get_val(&black.track, row), 0.99) << "row " << row;
        EXPECT_LE(sync_get_val(&white.track, row), 0.01) << "row " << row;
    }
}

// scripts/build_tracks.sh on a copy of the tree: a text whose file name
// names no parameter is refused before anything is built or removed, so the
// real track survives the typo; the texts as committed build every track.
// tracktool, behind a stand-in that counts its starts, runs once for the
// table's paths and once for all the builds, never once per file.
// scripts/build_tracks.sh is the checkout's own (POSIX shell) tooling, run
// with the tracktool built beside this test: a Windows tracktool does not
// run in the host's shell.
#ifndef _WIN32
TEST(Choreography, BuildTracksRefusesATextThatNamesNoParameter)
{
    struct {
        const char *what;
        const char *rename_from, *rename_to;  // null: the texts as committed
        int status;
        const char *err;
        size_t starts;  // of tracktool
    } cases[] = {
        {"as committed", nullptr, nullptr, 0, "", 2},
        {"a misspelt text", "scene-3Adof.focus", "scene-3Adof.focsu", 1,
         "build_tracks.sh: sync/text/scene-3Adof.focsu.txt names no parameter of src/demo_params.cpp\n"
         "build_tracks.sh: nothing built\n",
         1},
    };
    const std::string focus = read_file(track_path("scene-3Adof.focus"));
    ASSERT_FALSE(focus.empty());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir root("quillmere_build_tracks");
        const std::string copy = "mkdir -p '" + root.path() + "/scripts/lib' '" + root.path() +
                                 "/src' && cp '" + std::string(QUILLMERE_SOURCE_DIR) +
                                 "/scripts/build_tracks.sh' '" + root.path() + "/scripts/' && cp '" +
                                 std::string(QUILLMERE_SOURCE_DIR) + "/scripts/lib/args.sh' '" + root.path() +
                                 "/scripts/lib/' && cp '" + std::string(QUILLMERE_SOURCE_DIR) +
                                 "/src/demo_params.cpp' '" + root.path() + "/src/' && cp -R '" +
                                 std::string(VANTERRA_SYNC_DIR) + "' '" + root.path() + "/sync'";
        ASSERT_EQ(support::run_child({"sh", "-c", copy}).status, 0);
        support::write_file(root / "tracktool", "#!/bin/sh\necho >>'" + root.path() + "/starts'\nexec '" +
                                                    std::string(TRACKTOOL_EXE) + "' \"$@\"\n");
        ASSERT_EQ(chmod((root / "tracktool").c_str(), 0755), 0);
        if (c.rename_from) {
            ASSERT_EQ(rename((root / "sync/text/" + c.rename_from + ".txt").c_str(),
                             (root / "sync/text/" + c.rename_to + ".txt").c_str()),
                      0);
        }
        support::ChildRun run =
            support::run_child({"bash", root / "scripts/build_tracks.sh", root / "tracktool"});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(read_file(root / "starts").size(), c.starts) << "tracktool starts, one line each";
        if (c.status == 0) {
            EXPECT_EQ(run.out, "build_tracks.sh: " + std::to_string(DEMO_PARAM_COUNT) + " tracks built\n");
        } else {
            EXPECT_EQ(run.out, "");
        }
        bool ok = false;
        EXPECT_EQ(read_file(root / "sync/demo_scene-3Adof.focus.track", &ok), focus);
        EXPECT_TRUE(ok) << "the real track is still there";
    }
}
#endif

}  // namespace
