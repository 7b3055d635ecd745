/* bare_loop: the least a frame loop can do with the player's shaders and
 * soundtrack; the yardstick of scripts/measure/measure_loop_cost.py.
 *
 * Run from a folder holding shaders/ and vanterra.mp3, like the player. It
 * opens the same window (full-screen on the primary monitor, 1280 x 720
 * asked, OpenGL 4.2 core, swap interval 1), builds the same two programs
 * through the renderer, streams the same soundtrack through the audio player
 * and then, every frame: polls events, reads the wall clock, draws the scene
 * pass into the scene target and the post pass to the window with only the
 * time and the resolution changing, and swaps. The parameter uniforms get
 * their table defaults once, after the build (a program keeps its uniform
 * values). No sync tracks, no timeline, no keys, no title. It ends when the
 * window is closed or after 80 s.
 *
 * Messages: the renderer's and the audio player's own, and "bare_loop: ..."
 * for a failed start (exit code 1).
 */
#include "audio_adapter.h"
#include "demo_params.h"
#include "renderer.h"
#include "window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <stdio.h>
#include <string.h>

/* Each parameter uniform of `p` at its table default, and the camera. */
static void set_defaults_once(const ShaderProgram* p)
{
    float params[DEMO_PARAM_COUNT];
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i)
        params[i] = g_demo_param_desc[i].default_value;
    glUseProgram(p->id);
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i)
        if (p->loc_demo_param[i] >= 0)
            glUniform1f(p->loc_demo_param[i], params[i]);
    if (p->loc_camera_pos >= 0)
        glUniform3f(p->loc_camera_pos, params[DEMO_SCENE_CAMERA_POS_X], params[DEMO_SCENE_CAMERA_POS_Y],
                    params[DEMO_SCENE_CAMERA_POS_Z]);
    if (p->loc_camera_target >= 0)
        glUniform3f(p->loc_camera_target, params[DEMO_SCENE_CAMERA_TARGET_X],
                    params[DEMO_SCENE_CAMERA_TARGET_Y], params[DEMO_SCENE_CAMERA_TARGET_Z]);
    if (p->loc_scene_tex >= 0)
        glUniform1i(p->loc_scene_tex, 0);
    glUseProgram(0);
}

/* Time and resolution of the program in use. */
static void set_time(const ShaderProgram* p, float time, int width, int height)
{
    if (p->loc_time >= 0)
        glUniform1f(p->loc_time, time);
    if (p->loc_resolution >= 0)
        glUniform2f(p->loc_resolution, (float)width, (float)height);
}

int main(void)
{
    Window window;
    memset(&window, 0, sizeof(window));
    Renderer renderer;
    memset(&renderer, 0, sizeof(renderer));
    AudioPlayer audio;
    memset(&audio, 0, sizeof(audio));

    if (!open_window(&window, "bare_loop", 1280, 720, 1, NULL, NULL))
        return 1;
    renderer_set_shader_dir(&renderer, "shaders");
    renderer_init(&renderer);
    const int width = window.fb_width;
    const int height = window.fb_height;
    int ok = load_all_shaders(&renderer) && resize_render_target(&renderer.target, width, height);
    if (!ok)
        fputs("bare_loop: no programs or no scene target.\n", stderr);
    if (ok && audio_init(&audio, "vanterra.mp3"))
        (void)audio_start(&audio);

    const ShaderProgram* scene = &renderer.scene;
    const ShaderProgram* post = &renderer.post;
    if (ok) {
        set_defaults_once(scene);
        set_defaults_once(post);
    }
    const double start = glfwGetTime();
    while (ok && !glfwWindowShouldClose(window.glfw)) {
        glfwPollEvents();
        const double now = glfwGetTime();
        const float time = (float)(now - start);

        glBindVertexArray(renderer.vao);
        glBindFramebuffer(GL_FRAMEBUFFER, renderer.target.fbo);
        glViewport(0, 0, width, height);
        glUseProgram(scene->id);
        set_time(scene, time, width, height);
        glDrawArrays(GL_TRIANGLES, 0, 3);

        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glUseProgram(post->id);
        set_time(post, time, width, height);
        glBindTexture(GL_TEXTURE_2D, renderer.target.color);
        glDrawArrays(GL_TRIANGLES, 0, 3);

        glfwSwapBuffers(window.glfw);
        if (now > 80.0)
            break;
    }
    audio_uninit(&audio);
    renderer_release(&renderer);
    close_window(&window);
    return ok ? 0 : 1;
}
