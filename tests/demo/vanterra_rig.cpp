#include "vanterra_rig.h"

#include "files.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstring>

namespace {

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

// Links dir/fullscreen.vert with dir/`fragment`; 0 and a log on failure.
GLuint build_program(const std::string& dir, const std::string& fragment, std::string* log)
{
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

GLuint make_target(GLenum internal, GLenum type, int width, int height)
{
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0, GL_RGBA, type, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

void bind_target(const VanterraRig* rig, GLuint tex)
{
    glBindFramebuffer(GL_FRAMEBUFFER, rig->fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glViewport(0, 0, rig->width, rig->height);
}

void draw_scene(VanterraRig* rig, const float* values, float time, float frame_time)
{
    bind_target(rig, rig->scene_target);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glBindVertexArray(rig->vao);
    rig_set_uniforms(rig->scene, DEMO_STAGE_SCENE, values, time, frame_time, rig->width, rig->height);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

void draw_post(VanterraRig* rig, const float* values, float time, float frame_time)
{
    bind_target(rig, rig->post_target);
    rig_set_uniforms(rig->post, DEMO_STAGE_POST, values, time, frame_time, rig->width, rig->height);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, rig->scene_target);
    const GLint loc = glGetUniformLocation(rig->post, "uSceneTex");
    if (loc >= 0)
        glUniform1i(loc, 0);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

} // namespace

GLFWwindow* rig_open_context(std::string* log)
{
    if (!glfwInit()) {
        *log = "no window system (needs a display)";
        return nullptr;
    }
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
    if (gl3wInit() != 0 || !gl3wIsSupported(4, 2)) {
        *log = "OpenGL 4.2 core entry points are not usable";
        glfwDestroyWindow(window);
        return nullptr;
    }
    return window;
}

bool rig_init(VanterraRig* rig, const std::string& dir, int width, int height, std::string* log)
{
    VanterraRig r;
    std::memset(&r, 0, sizeof r);
    r.scene = build_program(dir, "scene.frag", log);
    if (!r.scene)
        return false;
    r.post = build_program(dir, "post.frag", log);
    if (!r.post) {
        glDeleteProgram(r.scene);
        return false;
    }
    r.width = width;
    r.height = height;
    glGenVertexArrays(1, &r.vao);
    glGenFramebuffers(1, &r.fbo);
    r.scene_target = make_target(GL_RGBA16F, GL_HALF_FLOAT, width, height);
    r.post_target = make_target(GL_RGBA8, GL_UNSIGNED_BYTE, width, height);
    *rig = r;
    return true;
}

void rig_release(VanterraRig* rig)
{
    if (rig->scene_target)
        glDeleteTextures(1, &rig->scene_target);
    if (rig->post_target)
        glDeleteTextures(1, &rig->post_target);
    if (rig->fbo)
        glDeleteFramebuffers(1, &rig->fbo);
    if (rig->vao)
        glDeleteVertexArrays(1, &rig->vao);
    if (rig->scene)
        glDeleteProgram(rig->scene);
    if (rig->post)
        glDeleteProgram(rig->post);
    std::memset(rig, 0, sizeof *rig);
}

void rig_set_uniforms(GLuint program, DemoParamStage stage, const float* values, float time,
                      float frame_time, int width, int height)
{
    glUseProgram(program);
    GLint loc = glGetUniformLocation(program, "fGlobalTime");
    if (loc >= 0)
        glUniform1f(loc, time);
    loc = glGetUniformLocation(program, "v2Resolution");
    if (loc >= 0)
        glUniform2f(loc, float(width), float(height));
    loc = glGetUniformLocation(program, "fFrameTime");
    if (loc >= 0)
        glUniform1f(loc, frame_time);
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i) {
        const DemoParamDesc& row = g_demo_param_desc[i];
        if (row.stage != stage || !row.uniform_name || !*row.uniform_name)
            continue;
        loc = glGetUniformLocation(program, row.uniform_name);
        if (loc >= 0)
            glUniform1f(loc, values[i]);
    }
    loc = glGetUniformLocation(program, "uCameraPos");
    if (loc >= 0)
        glUniform3f(loc, values[DEMO_SCENE_CAMERA_POS_X], values[DEMO_SCENE_CAMERA_POS_Y],
                    values[DEMO_SCENE_CAMERA_POS_Z]);
    loc = glGetUniformLocation(program, "uCameraTarget");
    if (loc >= 0)
        glUniform3f(loc, values[DEMO_SCENE_CAMERA_TARGET_X], values[DEMO_SCENE_CAMERA_TARGET_Y],
                    values[DEMO_SCENE_CAMERA_TARGET_Z]);
}

void rig_draw(VanterraRig* rig, const float* values, float time, float frame_time)
{
    draw_scene(rig, values, time, frame_time);
    draw_post(rig, values, time, frame_time);
    glBindTexture(GL_TEXTURE_2D, 0);
}

std::vector<float> rig_render_scene(VanterraRig* rig, const float* values, float time, float frame_time,
                                    float sentinel)
{
    bind_target(rig, rig->scene_target);
    glClearColor(sentinel, sentinel, sentinel, sentinel);
    glClear(GL_COLOR_BUFFER_BIT);
    draw_scene(rig, values, time, frame_time);
    std::vector<float> pixels(size_t(rig->width) * size_t(rig->height) * 4);
    glReadPixels(0, 0, rig->width, rig->height, GL_RGBA, GL_FLOAT, pixels.data());
    return pixels;
}

std::vector<unsigned char> rig_render_frame(VanterraRig* rig, const float* values, float time,
                                            float frame_time)
{
    rig_draw(rig, values, time, frame_time);
    bind_target(rig, rig->post_target);
    std::vector<unsigned char> pixels(size_t(rig->width) * size_t(rig->height) * 4);
    glReadPixels(0, 0, rig->width, rig->height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}
