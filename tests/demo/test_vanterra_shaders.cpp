// The Vanterra shaders in shaders/ against the player's uniform vocabulary.
//
// Both programs are built in a real OpenGL 4.2 core context (CTest runs this
// under a private Xvfb) and their active uniforms are compared with the
// parameter table: a uniform that the compiler dropped, a typo, a wrong type
// or a parameter declared in the other pass would silently leave a track
// without effect in the player. A few small renders check what the passes
// promise: finite HDR colour on every pixel of the scene target, a clean
// picture while the glitch amount is 0, and fades that reach black and white.
//
// The shader folder defaults to the repository's; VANTERRA_SHADER_DIR in the
// environment points the test at another copy.
#include "vanterra_rig.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

std::string shader_dir()
{
    const char* env = std::getenv("VANTERRA_SHADER_DIR");
    return env && *env ? env : VANTERRA_SHADER_DIR;
}

struct ActiveUniform {
    GLenum type;
    GLint size;
};

// Active uniforms of a program by name; arrays appear once, as "name[0]".
std::map<std::string, ActiveUniform> active_uniforms(GLuint program)
{
    std::map<std::string, ActiveUniform> out;
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
        char name[256] = {0};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, static_cast<GLuint>(i), sizeof name, &length, &size, &type, name);
        out[std::string(name, static_cast<size_t>(length))] = ActiveUniform{type, size};
    }
    return out;
}

// "uBulbPower[3]" -> ("uBulbPower", 3); a plain name -> (name, -1).
std::pair<std::string, int> split_subscript(const std::string& name)
{
    const size_t open = name.find('[');
    if (open == std::string::npos)
        return {name, -1};
    return {name.substr(0, open), std::atoi(name.c_str() + open + 1)};
}

// Looks a table uniform up among the active ones: array elements through
// their array's "name[0]" entry, which must be long enough.
const ActiveUniform* find_param_uniform(const std::map<std::string, ActiveUniform>& active,
                                        const std::string& uniform)
{
    const auto base = split_subscript(uniform);
    const std::string key = base.second < 0 ? base.first : base.first + "[0]";
    const auto it = active.find(key);
    if (it == active.end())
        return nullptr;
    if (base.second >= it->second.size)
        return nullptr;
    return &it->second;
}

struct CommonUniform {
    const char* name;
    GLenum type;
    bool in_scene;
    bool in_post;
};

const CommonUniform kCommon[] = {
    {"fGlobalTime", GL_FLOAT, true, true},        {"v2Resolution", GL_FLOAT_VEC2, true, true},
    {"fFrameTime", GL_FLOAT, true, true},         {"uCameraPos", GL_FLOAT_VEC3, true, true},
    {"uCameraTarget", GL_FLOAT_VEC3, true, true}, {"uSceneTex", GL_SAMPLER_2D, false, true},
};

const int kWidth = 96;
const int kHeight = 54;
const float kFrameTime = 1.0f / 60.0f;

class VanterraShaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string log;
        window_ = rig_open_context(&log);
        ASSERT_NE(window_, nullptr) << log;
        ASSERT_TRUE(rig_init(&rig_, shader_dir(), kWidth, kHeight, &log)) << log;
        scene_ = rig_.renderer.scene.id;
        post_ = rig_.renderer.post.id;
        for (int i = 0; i < DEMO_PARAM_COUNT; ++i)
            values_[i] = g_demo_param_desc[i].default_value;
    }

    void TearDown() override
    {
        rig_release(&rig_);
        if (window_)
            glfwDestroyWindow(window_);
        glfwTerminate();
    }

    // Scene pass into a half-float target that was first filled with
    // `sentinel`; returns the target's RGBA floats.
    std::vector<float> render_scene(float time, float sentinel)
    {
        return rig_render_scene(&rig_, values_, time, kFrameTime, sentinel);
    }

    // Both passes; returns the post pass's 8-bit RGBA.
    std::vector<unsigned char> render_frame(float time)
    {
        return rig_render_frame(&rig_, values_, time, kFrameTime);
    }

    GLFWwindow* window_ = nullptr;
    VanterraRig rig_ = {};
    GLuint scene_ = 0, post_ = 0;
    float values_[DEMO_PARAM_COUNT] = {};
};

TEST_F(VanterraShaders, EveryTableUniformIsAnActiveFloatInItsOwnPassAndAbsentFromTheOther)
{
    const auto scene = active_uniforms(scene_);
    const auto post = active_uniforms(post_);
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i) {
        const DemoParamDesc& row = g_demo_param_desc[i];
        if (!row.uniform_name || !*row.uniform_name)
            continue;
        const bool in_scene = row.stage == DEMO_STAGE_SCENE;
        const auto& own = in_scene ? scene : post;
        const auto& other = in_scene ? post : scene;
        const ActiveUniform* u = find_param_uniform(own, row.uniform_name);
        ASSERT_NE(u, nullptr) << row.uniform_name << " is not active in the " << (in_scene ? "scene" : "post")
                              << " program";
        EXPECT_EQ(u->type, static_cast<GLenum>(GL_FLOAT)) << row.uniform_name;
        EXPECT_GE(glGetUniformLocation(in_scene ? scene_ : post_, row.uniform_name), 0) << row.uniform_name;
        EXPECT_EQ(find_param_uniform(other, row.uniform_name), nullptr)
            << row.uniform_name << " is active in the wrong pass";
    }
}

TEST_F(VanterraShaders, CommonUniformsHaveTheirTypesInTheirPasses)
{
    const auto scene = active_uniforms(scene_);
    const auto post = active_uniforms(post_);
    for (const CommonUniform& c : kCommon) {
        const std::pair<const std::map<std::string, ActiveUniform>*, bool> passes[] = {{&scene, c.in_scene},
                                                                                       {&post, c.in_post}};
        for (const auto& pass : passes) {
            const auto it = pass.first->find(c.name);
            const char* which = pass.first == &scene ? "scene" : "post";
            if (!pass.second) {
                EXPECT_EQ(it, pass.first->end()) << c.name << " in the " << which << " program";
                continue;
            }
            ASSERT_NE(it, pass.first->end()) << c.name << " is not active in the " << which << " program";
            EXPECT_EQ(it->second.type, c.type) << c.name << " in the " << which << " program";
            EXPECT_EQ(it->second.size, 1) << c.name;
        }
    }
}

TEST_F(VanterraShaders, NoActiveUniformIsOutsideThePlayersVocabulary)
{
    std::map<std::string, bool> known;
    for (const CommonUniform& c : kCommon)
        known[c.name] = true;
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i) {
        const char* name = g_demo_param_desc[i].uniform_name;
        if (name && *name) {
            const auto base = split_subscript(name);
            known[base.second < 0 ? base.first : base.first + "[0]"] = true;
        }
    }
    for (GLuint program : {scene_, post_}) {
        for (const auto& u : active_uniforms(program))
            EXPECT_TRUE(known.count(u.first)) << u.first << " would never receive a value";
    }
}

TEST_F(VanterraShaders, SceneAtDefaultsWritesFiniteHdrColourOnEveryPixel)
{
    const float sentinel = -7.0f;
    for (float time : {0.0f, 12.5f, 61.0f}) {
        const std::vector<float> px = render_scene(time, sentinel);
        float brightest = 0.0f;
        int bad = 0;
        for (size_t i = 0; i < px.size(); i += 4) {
            for (int c = 0; c < 4; ++c) {
                const float v = px[i + size_t(c)];
                if (!std::isfinite(v) || v < 0.0f)
                    ++bad;
            }
            brightest = std::max(brightest, std::max(px[i], std::max(px[i + 1], px[i + 2])));
        }
        EXPECT_EQ(bad, 0) << "negative, unwritten or non-finite channels at t=" << time;
        EXPECT_GT(brightest, 1.0f) << "no HDR highlight at t=" << time;
    }
}

// With the glitch amount at 0, no other glitch setting may touch the picture;
// at amount 1 the same settings must.
TEST_F(VanterraShaders, GlitchSettingsOnlyActThroughTheAmount)
{
    const std::vector<unsigned char> clean = render_frame(5.0f);
    const struct {
        DemoParamId id;
        float value;
    } settings[] = {
        {DEMO_POST_GLITCH_MODE, 3.0f},     {DEMO_POST_GLITCH_BLOCK_SIZE, 12.0f},
        {DEMO_POST_GLITCH_DISPLACE, 0.4f}, {DEMO_POST_GLITCH_RGB, 0.08f},
        {DEMO_POST_GLITCH_SCAN, 0.9f},     {DEMO_POST_GLITCH_RATE, 40.0f},
        {DEMO_POST_GLITCH_SEED, 7.0f},
    };
    for (const auto& s : settings)
        values_[s.id] = s.value;
    EXPECT_EQ(render_frame(5.0f), clean) << "glitch visible at amount 0";
    for (float mode : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f}) {
        values_[DEMO_POST_GLITCH_AMOUNT] = 1.0f;
        values_[DEMO_POST_GLITCH_MODE] = mode;
        EXPECT_NE(render_frame(5.0f), clean) << "glitch mode " << mode << " changes nothing at amount 1";
    }
}

TEST_F(VanterraShaders, FadesReachBlackAndWhite)
{
    const struct {
        DemoParamId id;
        int lowest;
        int highest;
    } cases[] = {
        {DEMO_POST_FADE_BLACK, 0, 1},
        {DEMO_POST_FADE_WHITE, 254, 255},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < DEMO_PARAM_COUNT; ++i)
            values_[i] = g_demo_param_desc[i].default_value;
        values_[c.id] = 1.0f;
        const std::vector<unsigned char> px = render_frame(9.0f);
        int outside = 0;
        for (size_t i = 0; i < px.size(); i += 4)
            for (int ch = 0; ch < 3; ++ch)
                if (px[i + size_t(ch)] < c.lowest || px[i + size_t(ch)] > c.highest)
                    ++outside;
        EXPECT_EQ(outside, 0) << g_demo_param_desc[c.id].uniform_name << " = 1";
    }
}

}  // namespace
