// The renderer (src/renderer).
//
// ReadTextFile runs anywhere. Renderer draws in a real OpenGL 4.2 core
// context (CTest runs it under a private Xvfb) with the probe shaders of
// tests/app/shaders/probe, which write the exact bits of every uniform they
// receive into the picture: each frame goes to an off-screen target and is
// read back, so the tests see the very values the passes were given.
#include "renderer.h"

#include "files.h"
#include "temp_dir.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// read_text_file
// ---------------------------------------------------------------------------

class ReadTextFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    std::string make(const char* name, const std::string& bytes)
    {
        const std::string path = dir_ / name;
        EXPECT_TRUE(support::write_file(path, bytes)) << path;
        return path;
    }
    support::TempDir dir_{"quillmere_read"};
};

TEST_F(ReadTextFile, ReturnsTheBytesOfTheFileAndSaysNothing)
{
    const struct {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain.frag", "void main() {}\r\n", "void main() {}\r\n"},  // no newline translation
        {"empty.frag", "", ""},
        {"nul.frag", std::string("abc\0def", 7), "abc"},  // the text ends at a NUL byte
    };
    for (const auto& c : cases) {
        const std::string path = make(c.name, c.bytes);
        testing::internal::CaptureStderr();
        char* text = read_text_file(path.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        ASSERT_NE(text, nullptr) << c.name;
        EXPECT_EQ(std::string(text), c.text) << c.name;
        free(text);
    }
}

TEST_F(ReadTextFile, AFileOfTheLimitIsRead)
{
    const std::string path = make("limit.frag", "");
    ASSERT_EQ(truncate(path.c_str(), (off_t)kMaxTextFileBytes), 0);
    testing::internal::CaptureStderr();
    char* text = read_text_file(path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text[kMaxTextFileBytes], '\0');
    free(text);
}

TEST_F(ReadTextFile, PathsThatGiveNoTextAreReportedWithTheirCause)
{
    const std::string folder = dir_ / "shaders.frag";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string huge = make("huge.frag", "");
    ASSERT_EQ(truncate(huge.c_str(), (off_t)kMaxTextFileBytes + 1), 0);  // sparse: no disk used
    // A pipe without a writer blocks an open for reading for good.
    const std::string pipe = dir_ / "pipe.frag";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string loop = dir_ / "loop.frag";
    ASSERT_EQ(symlink("loop.frag", loop.c_str()), 0);
    const struct {
        const char* label;
        std::string path;
        std::string err;
    } cases[] = {
        {"missing", dir_ / "missing.frag", "Cannot open file: " + (dir_ / "missing.frag") + "\n"},
        {"folder", folder, "Not a file: " + folder + "\n"},
        {"beyond the limit", huge, "File too large: " + huge + "\n"},
        {"a pipe", pipe, "Not a file: " + pipe + "\n"},
        {"a link to itself", loop, "Cannot open file: " + loop + "\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        char* text = read_text_file(c.path.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.label;
        EXPECT_EQ(text, nullptr) << c.label;
        free(text);
    }
}

// ---------------------------------------------------------------------------
// Frames, in a real context
// ---------------------------------------------------------------------------

// The probe's layout (tests/harness/probe.py): cells of 64 x 32 pixels from
// the bottom-left corner; slot k of a pass sits in cell row base + k / 10,
// columns 2 * (k % 10) (bytes 0-2 as RGB) and 2 * (k % 10) + 1 (byte 3, the
// cell's number, the tag 165). Scene slots from row 0, raw slots from row 5,
// post slots from row 6.
const int kCellW = 64;
const int kCellH = 32;
const int kSceneRow = 0;
const int kRawRow = 5;
const int kPostRow = 6;
// The whole probe: 20 cells across, 11 rows up.
const int kProbeW = 20 * kCellW;
const int kProbeH = 11 * kCellH;

// Slot numbers of the probe's values.
enum ProbeSlot {
    SLOT_TIME = 0,
    SLOT_FRAME_TIME = 1,
    SLOT_RES_X = 2,
    SLOT_RES_Y = 3,
    SLOT_CAMERA_POS = 4,     // x, y, z
    SLOT_CAMERA_TARGET = 7,  // x, y, z
    SLOT_FIRST_PARAM = 10,   // the parameters with a uniform, in table order
};

// An RGBA8 picture read back from a target.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    const uint8_t* cell(int col, int row) const
    {
        const int x = col * kCellW + kCellW / 2;
        const int y = row * kCellH + kCellH / 2;
        return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
    }
    // The float in slot k of the region from `base_row`; false when the
    // cell is not a probe cell (not drawn, or drawn elsewhere).
    bool slot(int base_row, int k, float* value) const
    {
        const int row = base_row + k / 10;
        const int col = 2 * (k % 10);
        const uint8_t* lo = cell(col, row);
        const uint8_t* hi = cell(col + 1, row);
        if (hi[2] != 165 || hi[1] != row * 10 + k % 10)
            return false;
        const uint8_t bytes[4] = {lo[0], lo[1], lo[2], hi[0]};
        memcpy(value, bytes, 4);
        return true;
    }
};

class Renderer_ : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(glfwInit()) << "needs a display";
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        window_ = glfwCreateWindow(64, 64, "renderer", nullptr, nullptr);
        ASSERT_NE(window_, nullptr) << "no OpenGL 4.2 core context";
        glfwMakeContextCurrent(window_);
        ASSERT_EQ(gl3wInit(), 0);

        // A copy of the probe, so that tests may break its files.
        ASSERT_FALSE(dir_.path().empty());
        for (const char* name : {"fullscreen.vert", "scene.frag", "post.frag"}) {
            bool ok = false;
            const std::string text =
                support::read_file(std::string(QUILLMERE_PROBE_SHADERS) + "/" + name, &ok);
            ASSERT_TRUE(ok) << name;
            ASSERT_TRUE(support::write_file(dir_ / name, text));
        }
        renderer_set_shader_dir(&r_, dir_.path().c_str());
        renderer_init(&r_);
        testing::internal::CaptureStderr();
        const int built = load_all_shaders(&r_);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Shaders reloaded.\n");
        ASSERT_EQ(built, 1);

        for (int i = 0; i < DEMO_PARAM_COUNT; ++i)
            params_[i] = 100.0f + float(i);
        output_.internal_format = GL_RGBA8;
    }
    void TearDown() override
    {
        destroy_render_target(&output_);
        renderer_release(&r_);
        if (window_)
            glfwDestroyWindow(window_);
        glfwTerminate();
    }

    // Frame inputs of the given size: distinct values everywhere, and a
    // camera that differs from the camera parameters.
    FrameInputs inputs(int width, int height) const
    {
        FrameInputs in;
        frame_inputs_from_params(&in, 12.5f, 0.015625f, width, height, params_);
        const float pos[3] = {-1.0f, -2.0f, -3.0f};
        const float target[3] = {-4.0f, -5.0f, -6.0f};
        memcpy(in.camera_pos, pos, sizeof pos);
        memcpy(in.camera_target, target, sizeof target);
        return in;
    }

    // Fills the output target of the given size with a colour no probe cell has.
    void clear_output(int width, int height)
    {
        ASSERT_EQ(resize_render_target(&output_, width, height), 1);
        glBindFramebuffer(GL_FRAMEBUFFER, output_.fbo);
        glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    Picture read_output() const
    {
        Picture p;
        p.width = output_.width;
        p.height = output_.height;
        p.rgba.resize(size_t(p.width) * size_t(p.height) * 4);
        glBindFramebuffer(GL_FRAMEBUFFER, output_.fbo);
        glReadPixels(0, 0, p.width, p.height, GL_RGBA, GL_UNSIGNED_BYTE, p.rgba.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return p;
    }

    GLFWwindow* window_ = nullptr;
    support::TempDir dir_{"quillmere_renderer"};
    Renderer r_ = {};
    RenderTarget output_ = {};
    float params_[DEMO_PARAM_COUNT] = {};
};

TEST_F(Renderer_, EachPassGetsTheInputsRecordAndOnlyTheParametersOfItsStage)
{
    clear_output(kProbeW, kProbeH);
    const FrameInputs in = inputs(kProbeW, kProbeH);
    render_frame(&r_, &in, &output_);
    const Picture pic = read_output();

    const struct {
        const char* pass;
        int base_row;
        DemoParamStage stage;
    } passes[] = {
        {"scene", kSceneRow, DEMO_STAGE_SCENE},
        {"post", kPostRow, DEMO_STAGE_POST},
    };
    for (const auto& pass : passes) {
        SCOPED_TRACE(pass.pass);
        const struct {
            int slot;
            float value;
        } common[] = {
            {SLOT_TIME, 12.5f},
            {SLOT_FRAME_TIME, 0.015625f},
            {SLOT_RES_X, float(kProbeW)},
            {SLOT_RES_Y, float(kProbeH)},
            {SLOT_CAMERA_POS, -1.0f},
            {SLOT_CAMERA_POS + 1, -2.0f},
            {SLOT_CAMERA_POS + 2, -3.0f},
            {SLOT_CAMERA_TARGET, -4.0f},
            {SLOT_CAMERA_TARGET + 1, -5.0f},
            {SLOT_CAMERA_TARGET + 2, -6.0f},
        };
        for (const auto& c : common) {
            float got = 0.0f;
            ASSERT_TRUE(pic.slot(pass.base_row, c.slot, &got)) << "slot " << c.slot << " not drawn";
            EXPECT_EQ(got, c.value) << "slot " << c.slot;
        }
        int k = SLOT_FIRST_PARAM;
        for (int i = 0; i < DEMO_PARAM_COUNT; ++i) {
            const DemoParamDesc& row = g_demo_param_desc[i];
            if (!row.uniform_name || !row.uniform_name[0])
                continue;
            float got = -1.0f;
            ASSERT_TRUE(pic.slot(pass.base_row, k++, &got)) << row.uniform_name;
            EXPECT_EQ(got, row.stage == pass.stage ? params_[i] : 0.0f) << row.uniform_name;
        }
    }
}

TEST_F(Renderer_, TheSceneTargetHoldsHalfFloatsAboveOne)
{
    params_[DEMO_SCENE_FOCUS_DIST] = 9.2f;
    clear_output(kProbeW, kProbeH);
    const FrameInputs in = inputs(kProbeW, kProbeH);
    render_frame(&r_, &in, &output_);
    const Picture pic = read_output();
    // 9.2 stored at half precision: a neighbouring half (steps of 1/128
    // between 8 and 16; drivers may round either way), not 9.2f itself.
    float focus = 0.0f;
    ASSERT_TRUE(pic.slot(kRawRow, 0, &focus)) << "raw slot 0";
    EXPECT_NE(focus, 9.2f);
    EXPECT_LT(std::fabs(focus - 9.2f), 1.0f / 128.0f) << focus;
    EXPECT_EQ(focus * 128.0f, std::floor(focus * 128.0f)) << focus << " is no half";
    // 920, far above 1.0 and exact at half precision: not clamped.
    float x100 = 0.0f;
    ASSERT_TRUE(pic.slot(kRawRow, 1, &x100)) << "raw slot 1";
    EXPECT_EQ(x100, 920.0f);
}

TEST_F(Renderer_, ANewSizeRespecifiesTheSceneTargetUnderTheSameNames)
{
    const struct {
        int width;
        int height;
    } sizes[] = {{kProbeW, kProbeH}, {640, 352}, {kProbeW, kProbeH}};
    GLuint fbo = 0, color = 0;
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        clear_output(size.width, size.height);
        const FrameInputs in = inputs(size.width, size.height);
        render_frame(&r_, &in, &output_);
        EXPECT_EQ(r_.target.width, size.width);
        EXPECT_EQ(r_.target.height, size.height);
        if (fbo != 0) {
            EXPECT_EQ(r_.target.fbo, fbo);
            EXPECT_EQ(r_.target.color, color);
        }
        fbo = r_.target.fbo;
        color = r_.target.color;
        const Picture pic = read_output();
        float w = 0.0f, h = 0.0f;
        ASSERT_TRUE(pic.slot(kPostRow, SLOT_RES_X, &w));
        ASSERT_TRUE(pic.slot(kPostRow, SLOT_RES_Y, &h));
        EXPECT_EQ(w, float(size.width));
        EXPECT_EQ(h, float(size.height));
    }
}

TEST_F(Renderer_, AFrameWithoutAreaDrawsNothingAndLeavesTheTargetAlone)
{
    clear_output(kProbeW, kProbeH);
    const FrameInputs first = inputs(kProbeW, kProbeH);
    render_frame(&r_, &first, &output_);
    const GLuint fbo = r_.target.fbo;
    clear_output(kProbeW, kProbeH);
    const Picture before = read_output();
    for (const auto& size : {std::pair<int, int>{0, 0}, {kProbeW, 0}, {0, kProbeH}}) {
        const FrameInputs in = inputs(size.first, size.second);
        render_frame(&r_, &in, &output_);
        EXPECT_EQ(r_.target.fbo, fbo);
        EXPECT_EQ(r_.target.width, kProbeW);
        EXPECT_EQ(r_.target.height, kProbeH);
    }
    EXPECT_TRUE(read_output().rgba == before.rgba) << "a frame without area drew";
}

TEST_F(Renderer_, AFailedRebuildSaysWhyAndKeepsTheProgramsDrawing)
{
    const GLuint scene = r_.scene.id;
    const GLuint post = r_.post.id;
    const std::string post_path = dir_ / "post.frag";
    const std::string post_text = support::read_file(post_path);
    const struct {
        const char* what;
        bool folder;       // post.frag becomes a folder
        std::string text;  // otherwise its new text
        std::string err;   // the start of what the rebuild says
    } cases[] = {
        {"post.frag is a folder", true, "", "Not a file: " + post_path + "\n"},
        {"post.frag does not compile", false, "#version 420 core\nvoid main() { nonsense; }\n",
         "\nShader compile failed: " + post_path + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(unlink(post_path.c_str()), 0);
        if (c.folder)
            ASSERT_EQ(mkdir(post_path.c_str(), 0700), 0);
        else
            ASSERT_TRUE(support::write_file(post_path, c.text));
        testing::internal::CaptureStderr();
        EXPECT_EQ(load_all_shaders(&r_), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.substr(0, c.err.size()), c.err) << err;
        EXPECT_EQ(r_.scene.id, scene);
        EXPECT_EQ(r_.post.id, post);

        clear_output(kProbeW, kProbeH);
        const FrameInputs in = inputs(kProbeW, kProbeH);
        render_frame(&r_, &in, &output_);
        float time = 0.0f;
        ASSERT_TRUE(read_output().slot(kPostRow, SLOT_TIME, &time)) << "the old programs stopped drawing";
        EXPECT_EQ(time, 12.5f);
        if (c.folder)
            ASSERT_EQ(rmdir(post_path.c_str()), 0);
        else
            ASSERT_EQ(unlink(post_path.c_str()), 0);
        ASSERT_TRUE(support::write_file(post_path, post_text));
    }
}

TEST_F(Renderer_, AFailedBuildKeepsItsErrorsAsFileLinesUntilABuildSucceeds)
{
    const std::string post_path = dir_ / "post.frag";
    const std::string post_text = support::read_file(post_path);
    const std::string kept = post_path + ":2:15: error: `nonsense' undeclared\n";
    const struct {
        int file_line_logs;
        std::string err;  // what the failed build says
    } cases[] = {
        {0, "\nShader compile failed: " + post_path + "\n0:2(15): error: `nonsense' undeclared\n\n"},
        {1, "\nShader compile failed: " + post_path + "\n" + kept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_line_logs);
        r_.file_line_logs = c.file_line_logs;
        ASSERT_TRUE(support::write_file(post_path, "#version 420 core\nvoid main() { nonsense; }\n"));
        testing::internal::CaptureStderr();
        EXPECT_EQ(load_all_shaders(&r_), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(std::string(r_.build_errors), kept);

        ASSERT_TRUE(support::write_file(post_path, post_text));
        testing::internal::CaptureStderr();
        EXPECT_EQ(load_all_shaders(&r_), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Shaders reloaded.\n");
        EXPECT_EQ(std::string(r_.build_errors), "");
    }

    // A file that cannot be read is named; the reader says why.
    ASSERT_EQ(unlink(post_path.c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_all_shaders(&r_), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot open file: " + post_path + "\n");
    EXPECT_EQ(std::string(r_.build_errors), post_path + ": cannot be read\n");
    ASSERT_TRUE(support::write_file(post_path, post_text));
}

TEST_F(Renderer_, ReleaseIsHarmlessTwiceAndOnAZeroFilledRecord)
{
    renderer_release(&r_);
    renderer_release(&r_);
    EXPECT_EQ(r_.scene.id, 0u);
    EXPECT_EQ(r_.post.id, 0u);
    EXPECT_EQ(r_.target.fbo, 0u);
    EXPECT_EQ(r_.vao, 0u);
    Renderer zero = {};
    renderer_release(&zero);
    RenderTarget none = {};
    destroy_render_target(&none);
    EXPECT_EQ(none.fbo, 0u);
}

}  // namespace
