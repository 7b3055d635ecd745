/* vanterra_rig: the Vanterra shaders drawn outside the player.
 *
 * A rig builds the scene and post programs from one shader folder and draws
 * frames the way the player does: the scene pass into a half-float target,
 * the post pass into an 8-bit one, every uniform set from a table of the 45
 * parameter values. The shader tests check single frames with it; the
 * shader benchmark times and compares two folders with it.
 *
 * Ownership: a VanterraRig owns its programs, targets, vertex array and
 * framebuffer. A zero-filled record is valid; rig_release on it, or twice,
 * does nothing.
 * Threads: the thread whose OpenGL context was current at rig_init, only.
 * Failures: rig_open_context and rig_init answer false with a reason in
 * `log`; drawing never fails (a program that failed to build is never used,
 * since rig_init refused the whole rig).
 */
#ifndef QUILLMERE_VANTERRA_RIG_H
#define QUILLMERE_VANTERRA_RIG_H

#include "demo_params.h"
#include "gl_loader.h"

#include <string>
#include <vector>

struct GLFWwindow;

/* Two programs from one folder and the targets they draw into. */
struct VanterraRig {
    GLuint scene;        /* scene program; 0 before rig_init */
    GLuint post;         /* post program; 0 before rig_init */
    GLuint vao;          /* empty vertex array: the triangle comes from gl_VertexID */
    GLuint fbo;          /* framebuffer the targets are attached to in turn */
    GLuint scene_target; /* RGBA16F, width x height */
    GLuint post_target;  /* RGBA8, width x height */
    int width;           /* size of both targets, pixels */
    int height;
};

/* Initialises GLFW and makes a hidden window's OpenGL 4.2 core context
 * current; null and a reason in `log` when there is none. The caller
 * destroys the window and terminates GLFW. */
GLFWwindow* rig_open_context(std::string* log);

/* Builds fullscreen.vert with scene.frag and post.frag from `dir` and makes
 * width x height targets; false, a log and an untouched record on failure. */
bool rig_init(VanterraRig* rig, const std::string& dir, int width, int height, std::string* log);

/* Deletes everything the rig holds and zero-fills it. */
void rig_release(VanterraRig* rig);

/* The uniforms as the player sets them, for `program` (in use afterwards):
 * time, resolution and frame time, the parameters of `stage` from
 * `values` (DEMO_PARAM_COUNT of them), then the two camera vectors. */
void rig_set_uniforms(GLuint program, DemoParamStage stage, const float* values, float time,
                      float frame_time, int width, int height);

/* Both passes at `time`, nothing read back (the benchmark's frame). */
void rig_draw(VanterraRig* rig, const float* values, float time, float frame_time);

/* The scene pass alone into its target, first filled with `sentinel`;
 * returns the target's RGBA floats, bottom row first. */
std::vector<float> rig_render_scene(VanterraRig* rig, const float* values, float time, float frame_time,
                                    float sentinel);

/* Both passes; returns the post target's RGBA bytes, bottom row first. */
std::vector<unsigned char> rig_render_frame(VanterraRig* rig, const float* values, float time,
                                            float frame_time);

#endif
