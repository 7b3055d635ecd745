/* player_faults: the faults that e2e_faults gives the player, wrapped around
 * the calls where they happen.
 *
 * build/tests/app/quillmere_faults is the release player (src/main.cpp and
 * the same libraries) linked with `--wrap` for the calls below, so that this
 * file stands between the player and its platform: the shipped programs carry
 * none of it. Each wrapper asks QUILLMERE_FAULT which fault the run is for and
 * otherwise passes the call through unchanged:
 *
 *   gl-version=N     the loader reads OpenGL version N (major * 10 + minor)
 *   framebuffer=HEX  the scene target's framebuffer check answers HEX
 *   sync-device      the sync device cannot be created
 *   track=NAME       the track NAME is asked for under a name the device refuses
 *   engine           miniaudio's engine finds no sound backend
 *   sound-format     the sound's format cannot be read
 *   escape-at=N      the N-th event poll delivers an Escape press
 *   no-size          the window's framebuffer is 0 x 0, as when minimised
 *
 * With QUILLMERE_FAULT_LOG naming a file, every event poll, Escape given and
 * buffer swap appends a line there: "poll T", "escape T", "swap T", T being
 * the monotonic clock in seconds. Main thread only, like the calls wrapped.
 */
#include "gl_loader.h"
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <miniaudio.h>

#include "sync.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The fault's value after "NAME=", "" for a fault without one, or null when
 * the run is not for fault NAME. */
static const char* fault(const char* name)
{
    const char* chosen = getenv("QUILLMERE_FAULT");
    const size_t n = strlen(name);
    if (!chosen || strncmp(chosen, name, n) != 0)
        return NULL;
    if (chosen[n] == '\0')
        return chosen + n;
    return chosen[n] == '=' ? chosen + n + 1 : NULL;
}

/* One line "WHAT T" in QUILLMERE_FAULT_LOG, if set. */
static void log_event(const char* what)
{
    const char* path = getenv("QUILLMERE_FAULT_LOG");
    if (!path)
        return;
    static FILE* log = fopen(path, "a");
    if (!log)
        return;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    fprintf(log, "%s %.6f\n", what, (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9);
    fflush(log);
}

/* ---- OpenGL ------------------------------------------------------------ */

extern "C" int __real_epoxy_gl_version(void);
extern "C" int __wrap_epoxy_gl_version(void)
{
    const char* version = fault("gl-version");
    return version ? atoi(version) : __real_epoxy_gl_version();
}

extern "C" PFNGLCHECKFRAMEBUFFERSTATUSPROC __real_epoxy_glCheckFramebufferStatus;

static GLenum APIENTRY check_framebuffer_status(GLenum target)
{
    const char* status = fault("framebuffer");
    return status ? (GLenum)strtoul(status, NULL, 16) : __real_epoxy_glCheckFramebufferStatus(target);
}

/* The renderer calls through this pointer in place of epoxy's. */
extern "C" PFNGLCHECKFRAMEBUFFERSTATUSPROC __wrap_epoxy_glCheckFramebufferStatus;
PFNGLCHECKFRAMEBUFFERSTATUSPROC __wrap_epoxy_glCheckFramebufferStatus = check_framebuffer_status;

/* ---- GLFW -------------------------------------------------------------- */

static GLFWkeyfun g_key_callback;
static long g_polls;

extern "C" GLFWkeyfun __real_glfwSetKeyCallback(GLFWwindow* window, GLFWkeyfun callback);
extern "C" GLFWkeyfun __wrap_glfwSetKeyCallback(GLFWwindow* window, GLFWkeyfun callback)
{
    g_key_callback = callback;
    return __real_glfwSetKeyCallback(window, callback);
}

extern "C" void __real_glfwPollEvents(void);
extern "C" void __wrap_glfwPollEvents(void)
{
    __real_glfwPollEvents();
    log_event("poll");
    const char* at = fault("escape-at");
    if (at && ++g_polls == atol(at) && g_key_callback) {
        log_event("escape");
        g_key_callback(glfwGetCurrentContext(), GLFW_KEY_ESCAPE, 0, GLFW_PRESS, 0);
    }
}

extern "C" void __real_glfwSwapBuffers(GLFWwindow* window);
extern "C" void __wrap_glfwSwapBuffers(GLFWwindow* window)
{
    __real_glfwSwapBuffers(window);
    log_event("swap");
}

extern "C" void __real_glfwGetFramebufferSize(GLFWwindow* window, int* width, int* height);
extern "C" void __wrap_glfwGetFramebufferSize(GLFWwindow* window, int* width, int* height)
{
    __real_glfwGetFramebufferSize(window, width, height);
    if (fault("no-size"))
        *width = *height = 0;
}

extern "C" GLFWframebuffersizefun __real_glfwSetFramebufferSizeCallback(GLFWwindow* window,
                                                                        GLFWframebuffersizefun callback);
extern "C" GLFWframebuffersizefun __wrap_glfwSetFramebufferSizeCallback(GLFWwindow* window,
                                                                        GLFWframebuffersizefun callback)
{
    /* A window that never has a size hears of none. */
    return fault("no-size") ? NULL : __real_glfwSetFramebufferSizeCallback(window, callback);
}

/* ---- miniaudio --------------------------------------------------------- */

extern "C" ma_result __real_ma_engine_init(const ma_engine_config* config, ma_engine* engine);
extern "C" ma_result __wrap_ma_engine_init(const ma_engine_config* config, ma_engine* engine)
{
    return fault("engine") ? MA_NO_BACKEND : __real_ma_engine_init(config, engine);
}

extern "C" ma_result __real_ma_sound_get_data_format(ma_sound* sound, ma_format* format, ma_uint32* channels,
                                                     ma_uint32* rate, ma_channel* map, size_t map_capacity);
extern "C" ma_result __wrap_ma_sound_get_data_format(ma_sound* sound, ma_format* format, ma_uint32* channels,
                                                     ma_uint32* rate, ma_channel* map, size_t map_capacity)
{
    if (fault("sound-format"))
        return MA_INVALID_DATA;
    return __real_ma_sound_get_data_format(sound, format, channels, rate, map, map_capacity);
}

/* ---- the sync device (C++ names: the linker sees them mangled) --------- */

extern "C" sync_device* __real__Z18sync_create_devicePKc(const char* base);
extern "C" sync_device* __wrap__Z18sync_create_devicePKc(const char* base)
{
    return fault("sync-device") ? NULL : __real__Z18sync_create_devicePKc(base);
}

extern "C" const sync_track* __real__Z14sync_get_trackP11sync_devicePKc(sync_device* d, const char* name);
extern "C" const sync_track* __wrap__Z14sync_get_trackP11sync_devicePKc(sync_device* d, const char* name)
{
    const char* refused = fault("track");
    /* The device's own refusal: an absolute name. */
    if (refused && strcmp(refused, name) == 0)
        name = "/outside";
    return __real__Z14sync_get_trackP11sync_devicePKc(d, name);
}
