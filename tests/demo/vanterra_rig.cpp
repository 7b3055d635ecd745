/*
 * Drives the player's renderer outside the player. rig_open_context makes a hidden OpenGL 4.2 core
 * context current. rig_init then builds both programs from one shader folder and sizes the
 * renderer's scene target and the rig's own RGBA8 output to the frame. rig_draw turns a parameter
 * table into frame inputs and runs both passes into that output, and rig_render_scene and
 * rig_render_frame wrap it with a readback of the scene target as floats or of the output as
 * bytes. Each failure in rig_init ends in rig_release, so the caller holds either a working rig or
 * a zero-filled one.
 */
#include "vanterra_rig.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstring>

GLFWwindow* rig_open_context(std::string* log)
{
    if (!glfwInit()) {
        *log = "no window system (needs a display)";
        return nullptr;
    }
    // Nothing is shown on screen: frames are drawn into the rig's framebuffers and read back from
    // there.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "vanterra shaders", nullptr, nullptr);
    if (!window) {
        *log = "no OpenGL 4.2 core context";
        return nullptr;
    }
    glfwMakeContextCurrent(window);
    // gl3wInit loads the entry points through the current context, so it has to come after
    // glfwMakeContextCurrent.
    if (gl3wInit() != 0 || !gl3wIsSupported(4, 2)) {
        *log = "OpenGL 4.2 core entry points are not usable";
        glfwDestroyWindow(window);
        return nullptr;
    }
    return window;
}

bool rig_init(VanterraRig* rig, const std::string& dir, int width, int height, std::string* log)
{
    // Zero-fills the record first, so that rig_release after an early failure finds null handles
    // in every field not yet set.
    std::memset(rig, 0, sizeof *rig);
    renderer_set_shader_dir(&rig->renderer, dir.c_str());
    renderer_init(&rig->renderer);
    rig->width = width;
    rig->height = height;
    // Set before the output is sized below, so rig_render_frame reads 8-bit channels.
    rig->output.internal_format = GL_RGBA8;
    if (!load_all_shaders(&rig->renderer)) {
        *log = "the shaders in " + dir + " do not build (the log is above)";
        rig_release(rig);
        return false;
    }
    if (!resize_render_target(&rig->renderer.target, width, height) ||
        !resize_render_target(&rig->output, width, height)) {
        *log = "no complete framebuffer of that size";
        rig_release(rig);
        return false;
    }
    return true;
}

void rig_release(VanterraRig* rig)
{
    renderer_release(&rig->renderer);
    destroy_render_target(&rig->output);
    std::memset(rig, 0, sizeof *rig);
}

void rig_draw(VanterraRig* rig, const float* values, float time, float frame_time)
{
    FrameInputs in;
    frame_inputs_from_params(&in, time, frame_time, rig->width, rig->height, values);
    render_frame(&rig->renderer, &in, &rig->output);
}

std::vector<float> rig_render_scene(VanterraRig* rig, const float* values, float time, float frame_time,
                                    float sentinel)
{
    // The sentinel clear comes before drawing. A pixel the scene pass never writes keeps the
    // sentinel, which the tests pass as -7 and then see as negative.
    glBindFramebuffer(GL_FRAMEBUFFER, rig->renderer.target.fbo);
    glClearColor(sentinel, sentinel, sentinel, sentinel);
    glClear(GL_COLOR_BUFFER_BIT);
    rig_draw(rig, values, time, frame_time);
    // The post pass draws into the output, so the scene target is bound again before it is read.
    glBindFramebuffer(GL_FRAMEBUFFER, rig->renderer.target.fbo);
    // Four floats per pixel: at 96 x 54 that is 5184 pixels and 20736 floats.
    std::vector<float> pixels(size_t(rig->width) * size_t(rig->height) * 4);
    glReadPixels(0, 0, rig->width, rig->height, GL_RGBA, GL_FLOAT, pixels.data());
    return pixels;
}

std::vector<unsigned char> rig_render_frame(VanterraRig* rig, const float* values, float time,
                                            float frame_time)
{
    rig_draw(rig, values, time, frame_time);
    glBindFramebuffer(GL_FRAMEBUFFER, rig->output.fbo);
    std::vector<unsigned char> pixels(size_t(rig->width) * size_t(rig->height) * 4);
    glReadPixels(0, 0, rig->width, rig->height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}
