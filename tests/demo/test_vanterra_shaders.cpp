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
#include "demo_params.h"
#include "files.h"
#include "gl_loader.h"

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

using support::read_file;

// Compiles one stage; on failure returns 0 and fills `log`.
GLuint compile(GLenum type, const std::string& path, std::string* log)
{
    const std::string source = read_file(path);
    if (source.empty()) {
        *log = "cannot read " + path;
        return 0;
    }
    GLuint shader = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char buf[8192] = {0};
        glGetShaderInfoLog(shader, sizeof buf, nullptr, buf);
        *log = path + ": " + buf;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Links fullscreen.vert with `fragment`; 0 and a log on failure.
GLuint build_program(const std::string& fragment, std::string* log)
{
    const std::string dir = shader_dir();
    GLuint vs = compile(GL_VERTEX_SHADER, dir + "/fullscreen.vert", log);
    if (!vs)
        return 0;
    GLuint fs = compile(GL_FRAGMENT_SHADER, dir + "/" + fragment, log);
    if (!fs) {
        glDeleteShader(vs);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char buf[8192] = {0};
        glGetProgramInfoLog(program, sizeof buf, nullptr, buf);
        *log = fragment + " link: " + buf;
        glDeleteProgram(program);
        return 0;
    }
    return program;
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
    {"fGlobalTime", GL_FLOAT, true, true},
    {"v2Resolution", GL_FLOAT_VEC2, true, true},
    {"fFrameTime", GL_FLOAT, true, true},
    {"uCameraPos", GL_FLOAT_VEC3, true, true},
    {"uCameraTarget", GL_FLOAT_VEC3, true, true},
    {"uSceneTex", GL_SAMPLER_2D, false, true},
};

const int kWidth = 96;
const int kHeight = 54;

class VanterraShaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(glfwInit()) << "needs a display";
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        window_ = glfwCreateWindow(64, 64, "vanterra shaders", nullptr, nullptr);
        ASSERT_NE(window_, nullptr) << "no OpenGL 4.2 core context";
        glfwMakeContextCurrent(window_);
        ASSERT_EQ(gl3wInit(), 0);
        ASSERT_TRUE(gl3wIsSupported(4, 2));
        std::string log;
        scene_ = build_program("scene.frag", &log);
        ASSERT_NE(scene_, 0u) << log;
        post_ = build_program("post.frag", &log);
        ASSERT_NE(post_, 0u) << log;
        glGenVertexArrays(1, &vao_);
        for (int i = 0; i < DEMO_PARAM_COUNT; ++i)
            values_[i] = g_demo_param_desc[i].default_value;
    }

    void TearDown() override
    {
        if (scene_target_)
            glDeleteTextures(1, &scene_target_);
        if (post_target_)
            glDeleteTextures(1, &post_target_);
        if (fbo_)
            glDeleteFramebuffers(1, &fbo_);
        if (vao_)
            glDeleteVertexArrays(1, &vao_);
        if (scene_)
            glDeleteProgram(scene_);
        if (post_)
            glDeleteProgram(post_);
        if (window_)
            glfwDestroyWindow(window_);
        glfwTerminate();
    }

    // The uniforms as the player sets them: common ones, then the
    // parameters of the program's own stage, then the two camera vectors.
    void set_uniforms(GLuint program, DemoParamStage stage, float time)
    {
        glUseProgram(program);
        GLint loc = glGetUniformLocation(program, "fGlobalTime");
        if (loc >= 0)
            glUniform1f(loc, time);
        loc = glGetUniformLocation(program, "v2Resolution");
        if (loc >= 0)
            glUniform2f(loc, float(kWidth), float(kHeight));
        loc = glGetUniformLocation(program, "fFrameTime");
        if (loc >= 0)
            glUniform1f(loc, 1.0f / 60.0f);
        for (int i = 0; i < DEMO_PARAM_COUNT; ++i) {
            const DemoParamDesc& row = g_demo_param_desc[i];
            if (row.stage != stage || !row.uniform_name || !*row.uniform_name)
                continue;
            loc = glGetUniformLocation(program, row.uniform_name);
            if (loc >= 0)
                glUniform1f(loc, values_[i]);
        }
        loc = glGetUniformLocation(program, "uCameraPos");
        if (loc >= 0)
            glUniform3f(loc, values_[DEMO_SCENE_CAMERA_POS_X], values_[DEMO_SCENE_CAMERA_POS_Y],
                        values_[DEMO_SCENE_CAMERA_POS_Z]);
        loc = glGetUniformLocation(program, "uCameraTarget");
        if (loc >= 0)
            glUniform3f(loc, values_[DEMO_SCENE_CAMERA_TARGET_X], values_[DEMO_SCENE_CAMERA_TARGET_Y],
                        values_[DEMO_SCENE_CAMERA_TARGET_Z]);
    }

    GLuint make_target(GLenum internal, GLenum type)
    {
        GLuint tex = 0;
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, internal, kWidth, kHeight, 0, GL_RGBA, type, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        return tex;
    }

    void bind_target(GLuint tex)
    {
        if (!fbo_)
            glGenFramebuffers(1, &fbo_);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        glViewport(0, 0, kWidth, kHeight);
    }

    // Scene pass into a half-float target that was first filled with
    // `sentinel`; returns the target's RGBA floats.
    std::vector<float> render_scene(float time, float sentinel)
    {
        if (!scene_target_)
            scene_target_ = make_target(GL_RGBA16F, GL_HALF_FLOAT);
        bind_target(scene_target_);
        glClearColor(sentinel, sentinel, sentinel, sentinel);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glBindVertexArray(vao_);
        set_uniforms(scene_, DEMO_STAGE_SCENE, time);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        std::vector<float> pixels(size_t(kWidth) * kHeight * 4);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_FLOAT, pixels.data());
        return pixels;
    }

    // Both passes; returns the post pass's 8-bit RGBA.
    std::vector<unsigned char> render_frame(float time)
    {
        render_scene(time, 0.0f);
        if (!post_target_)
            post_target_ = make_target(GL_RGBA8, GL_UNSIGNED_BYTE);
        bind_target(post_target_);
        set_uniforms(post_, DEMO_STAGE_POST, time);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, scene_target_);
        const GLint loc = glGetUniformLocation(post_, "uSceneTex");
        if (loc >= 0)
            glUniform1i(loc, 0);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        std::vector<unsigned char> pixels(size_t(kWidth) * kHeight * 4);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return pixels;
    }

    GLFWwindow* window_ = nullptr;
    GLuint scene_ = 0, post_ = 0, vao_ = 0, fbo_ = 0;
    GLuint scene_target_ = 0, post_target_ = 0;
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
        ASSERT_NE(u, nullptr) << row.uniform_name << " is not active in the "
                              << (in_scene ? "scene" : "post") << " program";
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
        const std::pair<const std::map<std::string, ActiveUniform>*, bool> passes[] = {
            {&scene, c.in_scene}, {&post, c.in_post}};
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
        {DEMO_POST_GLITCH_MODE, 3.0f},   {DEMO_POST_GLITCH_BLOCK_SIZE, 12.0f},
        {DEMO_POST_GLITCH_DISPLACE, 0.4f}, {DEMO_POST_GLITCH_RGB, 0.08f},
        {DEMO_POST_GLITCH_SCAN, 0.9f},   {DEMO_POST_GLITCH_RATE, 40.0f},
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

} // namespace
