/* vanterra_rig: the Vanterra shaders drawn outside the player.
 *
 * A rig is the player's renderer (src/renderer) on one shader folder with an
 * 8-bit output target of its own: frames are drawn exactly as the player
 * draws them, from a table of the 45 parameter values, and read back. The
 * shader tests check single frames with it; the shader benchmark times and
 * compares two folders with it.
 *
 * Ownership: a VanterraRig owns its renderer and output target. A
 * zero-filled record is valid; rig_release on it, or twice, does nothing.
 * Threads: the thread whose OpenGL context was current at rig_init, only.
 * Failures: rig_open_context and rig_init answer false with a reason in
 * `log` (the renderer has printed the compiler's log on stderr); drawing
 * never fails once rig_init succeeded.
 */
#ifndef QUILLMERE_VANTERRA_RIG_H
#define QUILLMERE_VANTERRA_RIG_H

#include "renderer.h"

#include <string>
#include <vector>

struct GLFWwindow;

/* The renderer on one folder and the target its post pass draws into. */
struct VanterraRig {
    Renderer renderer;   /* programs, scene target (RGBA16F) and vertex array */
    RenderTarget output; /* RGBA8, width x height */
    int width;           /* frame size, pixels */
    int height;
};

/* Initialises GLFW and makes a hidden window's OpenGL 4.2 core context
 * current; null and a reason in `log` when there is none. The caller
 * destroys the window and terminates GLFW. */
GLFWwindow* rig_open_context(std::string* log);

/* Builds both programs from `dir` and makes width x height targets; false,
 * a log and a released record on failure. */
bool rig_init(VanterraRig* rig, const std::string& dir, int width, int height, std::string* log);

/* Releases the renderer and the output target and zero-fills the record. */
void rig_release(VanterraRig* rig);

/* Both passes at `time` from `values` (DEMO_PARAM_COUNT of them), nothing
 * read back (the benchmark's frame). */
void rig_draw(VanterraRig* rig, const float* values, float time, float frame_time);

/* Both passes, the scene target first filled with `sentinel`; returns the
 * scene target's RGBA floats, bottom row first. */
std::vector<float> rig_render_scene(VanterraRig* rig, const float* values, float time, float frame_time,
                                    float sentinel);

/* Both passes; returns the output target's RGBA bytes, bottom row first. */
std::vector<unsigned char> rig_render_frame(VanterraRig* rig, const float* values, float time,
                                            float frame_time);

#endif
