// The parameter table's own rules: what the bridge and the renderer rely on
// when they walk it, whatever rows it holds. (That each parameter reaches its
// own pass and no other is shown by test_renderer's
// EachPassGetsTheInputsRecordAndOnlyTheParametersOfItsStage, and at its
// default on screen by e2e_player.ProbeUniforms.)
#include "demo_params.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(DemoParams, TrackNamesAreNonEmptyAndDistinct)
{
    std::set<std::string> names;
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i) {
        const char* name = g_demo_param_desc[i].track_name;
        ASSERT_NE(name, nullptr) << "row " << i;
        EXPECT_STRNE(name, "") << "row " << i;
        EXPECT_TRUE(names.insert(name).second) << "duplicate track name " << name;
    }
}

TEST(DemoParams, UniformNamesAreDistinctAndOnlyTheCameraRowsHaveNone)
{
    std::set<std::string> names;
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i) {
        const char* name = g_demo_param_desc[i].uniform_name;
        ASSERT_NE(name, nullptr) << "row " << i;
        const bool camera = i >= DEMO_SCENE_CAMERA_POS_X && i <= DEMO_SCENE_CAMERA_TARGET_Z;
        EXPECT_EQ(name[0] == '\0', camera) << "row " << i << " (" << name << ")";
        if (name[0]) {
            EXPECT_TRUE(names.insert(name).second) << "duplicate uniform name " << name;
        }
    }
}

TEST(DemoParams, SceneRowsComeFirstAndEachTrackPrefixNamesItsPass)
{
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i) {
        const DemoParamDesc& row = g_demo_param_desc[i];
        const DemoParamStage expected = i <= DEMO_SCENE_SKY_THRESHOLD ? DEMO_STAGE_SCENE : DEMO_STAGE_POST;
        EXPECT_EQ(row.stage, expected) << row.track_name;
        const std::string prefix = expected == DEMO_STAGE_SCENE ? "scene:" : "post:";
        EXPECT_EQ(std::string(row.track_name).rfind(prefix, 0), 0u) << row.track_name;
    }
}

TEST(DemoParams, BulbRowsAddressTheirOwnArrayElements)
{
    for (int bulb = 0; bulb < 5; ++bulb) {
        const int power = DEMO_SCENE_BULB0_POWER + 2 * bulb;
        const std::string index = "[" + std::to_string(bulb) + "]";
        EXPECT_EQ(std::string(g_demo_param_desc[power].uniform_name), "uBulbPower" + index);
        EXPECT_EQ(std::string(g_demo_param_desc[power + 1].uniform_name), "uBulbPowerMode" + index);
        EXPECT_EQ(std::string(g_demo_param_desc[power].track_name),
                  "scene:bulb" + std::to_string(bulb) + ".power");
    }
}

}  // namespace
