/* main: the Quillmere player.
 *
 * The application shell (command line, start-up, frame loop, teardown), the
 * keyboard and window title, and the two-pass renderer. Every frame is two
 * full-screen triangles: the scene pass draws shaders/scene.frag into a
 * half-float off-screen target, the post pass draws shaders/post.frag to the
 * window, reading that target through "uSceneTex". The shaders get the time,
 * the frame time, the resolution, the camera vectors and the 45 demo
 * parameters as uniforms.
 *
 * Ownership: one App record, an automatic variable of main, holds every
 * resource for the whole run. Every record starts zero-filled and every
 * release is harmless on a zero-filled record, so one teardown path serves
 * the normal end and every start-up failure after the vertex array exists.
 *
 * Threads: everything here runs on the main thread, which holds the OpenGL
 * context; GLFW calls the key and error callbacks from inside its own calls.
 *
 * Failures: each is reported once on stderr, where it is found. Exit codes:
 * 0 for a normal end, "--help" and the failures that pass through teardown;
 * 1 for failures before the vertex array exists; 2 for a bad argument.
 */
#include "audio_adapter.h"
#include "cursor.h"
#include "demo_params.h"
#include "gl_loader.h" /* before GLFW: the GL declarations are the loader's */
#include "sync_bridge.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Tests build this file a second time with the entry point renamed. */
#ifndef QUILLMERE_ENTRY
#define QUILLMERE_ENTRY main
#endif

static const char* const kWindowTitle = "Quillmere";  /* title at window creation */
static const char* const kDemoTitle = "Vanterra";     /* title from the first frame on */
static const char* const kSoundtrackPath = "vanterra.mp3";
static const char* const kDefaultSyncHost = "127.0.0.1";
static const char* const kSyncBasePath = "sync/demo";
static const unsigned short kSyncPort = 1338;
static const double kRowsPerSecond = 24.0;
static const double kRunSeconds = 80.0;         /* the loop ends after this much wall-clock time */
static const double kMaxFrameTime = 0.25;       /* frame time clamp, seconds */
static const double kTitleInterval = 0.25;      /* at most one title change per this many seconds */
static const double kSeekStep = 5.0;            /* Right and Left move the soundtrack this far, seconds */

/* ------------------------------------------------------------------------ */
/* Records                                                                  */
/* ------------------------------------------------------------------------ */

/* One linked program and the uniform locations looked up in it; -1 = absent. */
struct ShaderProgram {
    GLuint id;                               /* program object; 0 = none */
    GLint loc_time;                          /* "fGlobalTime" */
    GLint loc_resolution;                    /* "v2Resolution" */
    GLint loc_frame_time;                    /* "fFrameTime" */
    GLint loc_scene_tex;                     /* "uSceneTex" */
    GLint loc_camera_pos;                    /* "uCameraPos" */
    GLint loc_camera_target;                 /* "uCameraTarget" */
    GLint loc_demo_param[DEMO_PARAM_COUNT];  /* per parameter, in this program's stage only */
};

/* The scene pass's off-screen target: one RGBA16F texture, no depth. */
struct RenderTarget {
    GLuint fbo;    /* framebuffer object; 0 until first created */
    GLuint color;  /* its colour attachment; 0 until first created */
    int width;     /* size last asked for with positive sizes */
    int height;
};

/* The whole state of a run. */
struct App {
    GLFWwindow* window;     /* full-screen window and its context; null until created */
    ShaderProgram scene;    /* program of the scene pass */
    ShaderProgram post;     /* program of the post pass */
    RenderTarget target;    /* off-screen target of the scene pass */
    GLuint vao;             /* the one empty vertex array; 0 while none */
    AudioPlayer audio;      /* the soundtrack player */
    int audio_loaded;       /* 1 once the soundtrack is loaded: it is the timeline */
    SyncBridge bridge;      /* parameter values */
    int bridge_ready;       /* 1 once bridge_init succeeded */
    int request_reload;     /* set by F5; the frame loop rebuilds the shaders */
    char shader_dir[1024];  /* folder of the shader files */
    double start_wall_time;     /* wall clock when the loop began */
    double previous_wall_time;  /* wall clock of the previous frame */
    double last_title_time;     /* wall clock of the last title refresh; -1 before */
};

/* What the command line asked for. Strings point into argv or at literals. */
struct Options {
    const char* audio_path;  /* soundtrack path; null when not given */
    const char* sync_host;   /* sync editor host */
    int sync_live;           /* 1 when live mode was asked for */
};

/* ------------------------------------------------------------------------ */
/* Command line                                                             */
/* ------------------------------------------------------------------------ */

/* The usage line. It does not name the program. */
static void print_usage(const char* exe)
{
    (void)exe;
    fputs("fuck you\n", stderr);
}

/* Reads the command line. Ends the process for "--help" (0) and for a bad
 * argument (2), before anything else has been started. */
static Options parse_options(int argc, char** argv)
{
    Options opts;
    opts.audio_path = NULL;
    opts.sync_host = kDefaultSyncHost;
    opts.sync_live = 0;

    const char* exe = argc > 0 ? argv[0] : NULL;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const int has_next = i + 1 < argc;
        if (strcmp(arg, "--audio") == 0 && has_next) {
            opts.audio_path = argv[++i];
        } else if (strcmp(arg, "--sync-live") == 0) {
            opts.sync_live = 1;
        } else if (strcmp(arg, "--sync-host") == 0 && has_next) {
            opts.sync_host = argv[++i];
        } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            print_usage(exe);
            exit(0);
        } else if (arg[0] == '-' || opts.audio_path) {
            fprintf(stderr, "fuck argument: %s\n", arg);
            print_usage(exe);
            exit(2);
        } else {
            opts.audio_path = arg;
        }
    }
    return opts;
}

/* Directory part of the program path into dst: "." for a null path or one
 * without a separator, everything before the later of the last '/' and the
 * last '\' otherwise. 0 when dst is null or empty, or when the directory
 * does not fit. */
static int dirname_from_argv0(const char* argv0, char* dst, size_t dstSize)
{
    if (!dst || dstSize == 0)
        return 0;
    const char* sep = NULL;
    if (argv0) {
        /* Compared only when both are found: both then point into argv0. */
        sep = strrchr(argv0, '/');
        const char* backslash = strrchr(argv0, '\\');
        if (backslash && (!sep || backslash > sep))
            sep = backslash;
    }
    if (!sep) {
        snprintf(dst, dstSize, "%s", ".");
        return 1;
    }
    const size_t n = (size_t)(sep - argv0);
    if (n + 1 > dstSize)
        return 0;
    memcpy(dst, argv0, n);
    dst[n] = '\0';
    return 1;
}

/* GLFW reports its errors here, from inside the failing call. */
static void glfw_error_callback(int error, const char* description)
{
    fprintf(stderr, "GLFW error %d: %s\n", error, description ? description : "(null)");
}

/* ------------------------------------------------------------------------ */
/* Renderer: shader programs                                                */
/* ------------------------------------------------------------------------ */

/* Whole file as NUL-terminated text (malloc'd, caller frees); null on
 * failure. Only a failed open prints. */
static char* read_text_file(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "Cannot open file: %s\n", path);
        return NULL;
    }
    if (fseek(f, 0, SEEK_END) != 0) {
        fclose(f);
        return NULL;
    }
    const long size = ftell(f);
    if (size < 0) {
        fclose(f);
        return NULL;
    }
    rewind(f);
    /* Sized in size_t: a directory can report a size of LONG_MAX. */
    char* text = (char*)malloc((size_t)size + 1);
    if (!text) {
        fclose(f);
        return NULL;
    }
    const size_t got = fread(text, 1, (size_t)size, f);
    fclose(f);
    text[got] = '\0';
    return text;
}

/* Prints "\n<headline>: <name>\n<log>\n" for a shader or program object whose
 * info log holds more than its terminator; prints nothing otherwise, or when
 * the log cannot be allocated. The getters pick shader or program. */
static void report_info_log(GLuint object, PFNGLGETSHADERIVPROC get_iv,
                            PFNGLGETSHADERINFOLOGPROC get_log, const char* headline,
                            const char* name)
{
    GLint length = 0;
    get_iv(object, GL_INFO_LOG_LENGTH, &length);
    if (length <= 1)
        return;
    char* log = (char*)malloc((size_t)length);
    if (!log)
        return;
    get_log(object, length, NULL, log);
    fprintf(stderr, "\n%s: %s\n%s\n", headline, name, log);
    free(log);
}

/* One compiled shader object from a file; 0 on failure (reported). */
static GLuint compile_shader(GLenum type, const char* path)
{
    char* source = read_text_file(path);
    if (!source)
        return 0;
    GLuint shader = glCreateShader(type);
    const GLchar* sources[1] = {source};
    glShaderSource(shader, 1, sources, NULL);
    glCompileShader(shader);
    free(source);

    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != 0)
        return shader;

    report_info_log(shader, glGetShaderiv, glGetShaderInfoLog, "Shader compile failed", path);
    glDeleteShader(shader);
    return 0;
}

/* Links vs and fs into a program; 0 on failure (reported under `label`). */
static GLuint link_program(GLuint vs, GLuint fs, const char* label)
{
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);

    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status != 0)
        return program;

    report_info_log(program, glGetProgramiv, glGetProgramInfoLog, "Program link failed", label);
    glDeleteProgram(program);
    return 0;
}

/* Builds one program and looks up its uniforms: the common ones, and the
 * parameter uniforms of its own stage. id 0 and every location -1 on failure. */
static ShaderProgram load_program(const char* vertexPath, const char* fragmentPath,
                                  DemoParamStage stage)
{
    ShaderProgram p;
    p.id = 0;
    p.loc_time = p.loc_resolution = p.loc_frame_time = -1;
    p.loc_scene_tex = p.loc_camera_pos = p.loc_camera_target = -1;
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i)
        p.loc_demo_param[i] = -1;

    GLuint vs = compile_shader(GL_VERTEX_SHADER, vertexPath);
    if (!vs)
        return p;
    GLuint fs = compile_shader(GL_FRAGMENT_SHADER, fragmentPath);
    if (!fs) {
        glDeleteShader(vs);
        return p;
    }
    p.id = link_program(vs, fs, fragmentPath);
    glDeleteShader(vs);
    glDeleteShader(fs);
    if (!p.id)
        return p;

    p.loc_time = glGetUniformLocation(p.id, "fGlobalTime");
    p.loc_resolution = glGetUniformLocation(p.id, "v2Resolution");
    p.loc_frame_time = glGetUniformLocation(p.id, "fFrameTime");
    p.loc_scene_tex = glGetUniformLocation(p.id, "uSceneTex");
    p.loc_camera_pos = glGetUniformLocation(p.id, "uCameraPos");
    p.loc_camera_target = glGetUniformLocation(p.id, "uCameraTarget");
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i) {
        const DemoParamDesc* row = &g_demo_param_desc[i];
        if (row->stage == stage && row->uniform_name && row->uniform_name[0])
            p.loc_demo_param[i] = glGetUniformLocation(p.id, row->uniform_name);
    }
    return p;
}

/* Deletes the program and zero-fills the record; nothing for id 0. */
static void delete_program(ShaderProgram* p)
{
    if (!p || p->id == 0)
        return;
    glDeleteProgram(p->id);
    memset(p, 0, sizeof(*p));
}

/* Rebuilds both programs from shader_dir and installs them together;
 * 1 on success, 0 with the old programs left exactly as they were. */
static int load_all_shaders(App* app)
{
    char vertexPath[1200];
    char scenePath[1200];
    char postPath[1200];
    snprintf(vertexPath, sizeof(vertexPath), "%s/fullscreen.vert", app->shader_dir);
    snprintf(scenePath, sizeof(scenePath), "%s/scene.frag", app->shader_dir);
    snprintf(postPath, sizeof(postPath), "%s/post.frag", app->shader_dir);

    ShaderProgram scene = load_program(vertexPath, scenePath, DEMO_STAGE_SCENE);
    if (scene.id == 0)
        return 0;
    ShaderProgram post = load_program(vertexPath, postPath, DEMO_STAGE_POST);
    if (post.id == 0) {
        delete_program(&scene);
        return 0;
    }
    delete_program(&app->scene);
    delete_program(&app->post);
    app->scene = scene;
    app->post = post;
    fputs("Shaders reloaded.\n", stderr);
    return 1;
}

/* ------------------------------------------------------------------------ */
/* Renderer: scene target                                                   */
/* ------------------------------------------------------------------------ */

/* (Re)specifies the target at width x height, keeping its GL names.
 * 1 on success or for a size that is not positive; 0 when incomplete. */
static int resize_render_target(RenderTarget* rt, int width, int height)
{
    if (width <= 0 || height <= 0)
        return 1;
    if (rt->fbo == 0)
        glGenFramebuffers(1, &rt->fbo);
    if (rt->color == 0)
        glGenTextures(1, &rt->color);
    rt->width = width;
    rt->height = height;

    glBindTexture(GL_TEXTURE_2D, rt->color);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, width, height, 0, GL_RGBA, GL_HALF_FLOAT, NULL);

    glBindFramebuffer(GL_FRAMEBUFFER, rt->fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, rt->color, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);

    if (status == GL_FRAMEBUFFER_COMPLETE)
        return 1;
    fprintf(stderr, "Framebuffer incomplete: 0x%04x\n", (unsigned)status);
    return 0;
}

/* Deletes the texture, then the framebuffer, and zero-fills the record. */
static void destroy_render_target(RenderTarget* rt)
{
    if (rt->color != 0)
        glDeleteTextures(1, &rt->color);
    if (rt->fbo != 0)
        glDeleteFramebuffers(1, &rt->fbo);
    memset(rt, 0, sizeof(*rt));
}

/* ------------------------------------------------------------------------ */
/* Renderer: frames                                                         */
/* ------------------------------------------------------------------------ */

/* Time, resolution and frame time, for the program in use. */
static void set_common_uniforms(const ShaderProgram* p, float globalTime, float frameTime,
                                int width, int height)
{
    if (p->loc_time >= 0)
        glUniform1f(p->loc_time, globalTime);
    if (p->loc_resolution >= 0)
        glUniform2f(p->loc_resolution, (float)width, (float)height);
    if (p->loc_frame_time >= 0)
        glUniform1f(p->loc_frame_time, frameTime);
}

/* The program's parameter uniforms and the two camera vectors. */
static void set_param_uniforms(const ShaderProgram* p, const SyncBridge* br)
{
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i) {
        if (p->loc_demo_param[i] >= 0)
            glUniform1f(p->loc_demo_param[i], bridge_value(br, (DemoParamId)i));
    }
    if (p->loc_camera_pos >= 0)
        glUniform3f(p->loc_camera_pos, bridge_value(br, DEMO_SCENE_CAMERA_POS_X),
                    bridge_value(br, DEMO_SCENE_CAMERA_POS_Y),
                    bridge_value(br, DEMO_SCENE_CAMERA_POS_Z));
    if (p->loc_camera_target >= 0)
        glUniform3f(p->loc_camera_target, bridge_value(br, DEMO_SCENE_CAMERA_TARGET_X),
                    bridge_value(br, DEMO_SCENE_CAMERA_TARGET_Y),
                    bridge_value(br, DEMO_SCENE_CAMERA_TARGET_Z));
}

/* Draws one frame: the scene into the target, then the post pass to the
 * window. Nothing for a framebuffer without area. */
static void render_frame(App* app, float globalTime, float frameTime, int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    if (width != app->target.width || height != app->target.height) {
        if (!resize_render_target(&app->target, width, height))
            return;
    }
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glBindVertexArray(app->vao);

    glBindFramebuffer(GL_FRAMEBUFFER, app->target.fbo);
    glViewport(0, 0, width, height);
    glUseProgram(app->scene.id);
    set_common_uniforms(&app->scene, globalTime, frameTime, width, height);
    set_param_uniforms(&app->scene, &app->bridge);
    glDrawArrays(GL_TRIANGLES, 0, 3);

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
    glUseProgram(app->post.id);
    set_common_uniforms(&app->post, globalTime, frameTime, width, height);
    set_param_uniforms(&app->post, &app->bridge);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, app->target.color);
    if (app->post.loc_scene_tex >= 0)
        glUniform1i(app->post.loc_scene_tex, 0);
    glDrawArrays(GL_TRIANGLES, 0, 3);

    glBindTexture(GL_TEXTURE_2D, 0);
    glBindVertexArray(0);
    glUseProgram(0);
}

/* ------------------------------------------------------------------------ */
/* Keyboard and title                                                       */
/* ------------------------------------------------------------------------ */

/* The playback keys, for a loaded soundtrack: Space pauses and resumes it,
 * Right and Left move it by kSeekStep, Home rewinds it. The player keeps
 * seeks within the soundtrack; a seek keeps the paused or playing state. */
static void playback_key(App* app, int key)
{
    switch (key) {
    case GLFW_KEY_SPACE:
        (void)audio_toggle(&app->audio);
        break;
    case GLFW_KEY_RIGHT:
        (void)audio_seek(&app->audio, audio_getpos(&app->audio) + kSeekStep);
        break;
    case GLFW_KEY_LEFT:
        (void)audio_seek(&app->audio, audio_getpos(&app->audio) - kSeekStep);
        break;
    case GLFW_KEY_HOME:
        (void)audio_seek(&app->audio, 0.0);
        break;
    default:
        break;
    }
}

/* Escape quits, F5 asks for a shader rebuild; the playback keys act only
 * with a soundtrack. Presses only, any modifiers. */
static void key_callback(GLFWwindow* window, int key, int scancode, int action, int mods)
{
    (void)scancode;
    (void)mods;
    App* app = (App*)glfwGetWindowUserPointer(window);
    if (!app || action != GLFW_PRESS)
        return;
    switch (key) {
    case GLFW_KEY_ESCAPE:
        glfwSetWindowShouldClose(window, GLFW_TRUE);
        break;
    case GLFW_KEY_F5:
        app->request_reload = 1;
        break;
    default:
        if (app->audio_loaded)
            playback_key(app, key);
        break;
    }
}

/* Sets the title, at most once per kTitleInterval of wall-clock time. */
static void update_title(App* app, double wallTime)
{
    if (wallTime - app->last_title_time < kTitleInterval)
        return;
    app->last_title_time = wallTime;
    glfwSetWindowTitle(app->window, kDemoTitle);
}

/* ------------------------------------------------------------------------ */
/* Start-up, frame loop, teardown                                           */
/* ------------------------------------------------------------------------ */

/* GLFW, the full-screen window with its 4.2 core context, the entry points,
 * the version report, the key callback and the hidden cursor. On failure
 * reports, releases what GLFW holds and answers 0. */
static int open_window(App* app)
{
    glfwSetErrorCallback(glfw_error_callback);
    if (!glfwInit()) {
        fputs("glfwInit failed.\n", stderr);
        return 0;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
    app->window = glfwCreateWindow(1280, 720, kWindowTitle, glfwGetPrimaryMonitor(), NULL);
    if (!app->window) {
        fputs("glfwCreateWindow failed.\n", stderr);
        glfwTerminate();
        return 0;
    }
    glfwMakeContextCurrent(app->window);
    glfwSwapInterval(1);

    const char* failure = NULL;
    if (gl3wInit() != 0)
        failure = "gl3wInit failed.\n";
    else if (!gl3wIsSupported(4, 2))
        failure = "OpenGL 4.2 core is not supported.\n";
    if (failure) {
        fputs(failure, stderr);
        glfwDestroyWindow(app->window);
        app->window = NULL;
        glfwTerminate();
        return 0;
    }
    fprintf(stderr, "OpenGL: %s\nGLSL:   %s\n", (const char*)glGetString(GL_VERSION),
            (const char*)glGetString(GL_SHADING_LANGUAGE_VERSION));

    glfwSetWindowUserPointer(app->window, app);
    glfwSetKeyCallback(app->window, key_callback);
    hide_cursor(app->window);
    return 1;
}

/* The shader programs, the scene target, the soundtrack (started at once),
 * the sync bridge and the clocks.
 * 0 when the run must go straight to teardown (already reported). */
static int start_app(App* app, const Options* opts)
{
    if (!load_all_shaders(app)) {
        fputs("Initial shader load failed.\n", stderr);
        return 0;
    }
    int fbw = 0, fbh = 0;
    glfwGetFramebufferSize(app->window, &fbw, &fbh);
    if (!resize_render_target(&app->target, fbw, fbh))
        return 0;

    if (audio_init(&app->audio, opts->audio_path)) {
        app->audio_loaded = 1;
        fprintf(stderr, "Audio loaded: %s (%.2f sec)\n", opts->audio_path, audio_getlength(&app->audio));
        (void)audio_start(&app->audio);
    } else {
        fputs("Continuing without audio.\n", stderr); /* the player said why */
    }

    AudioPlayer* soundtrack = app->audio_loaded ? &app->audio : NULL;
    if (!bridge_init(&app->bridge, soundtrack, opts->sync_live, opts->sync_host, kSyncPort,
                     kSyncBasePath, kRowsPerSecond)) {
        fputs("Sync initialization failed.\n", stderr);
        return 0;
    }
    app->bridge_ready = 1;

    app->start_wall_time = app->previous_wall_time = glfwGetTime();
    app->last_title_time = -1.0;
    return 1;
}

/* Time since the previous frame, kept within 0..kMaxFrameTime. */
static double clamp_frame_time(double dt)
{
    if (dt < 0.0)
        return 0.0;
    if (dt > kMaxFrameTime)
        return kMaxFrameTime;
    return dt;
}

/* The timeline in seconds: the soundtrack's position when one is loaded,
 * otherwise the wall clock since the loop began. */
static double current_timeline(App* app, double wallTime)
{
    if (app->audio_loaded)
        return audio_getpos(&app->audio);
    return wallTime - app->start_wall_time;
}

/* Polls, rebuilds on request, updates and draws until Escape, the close
 * button or the wall-clock limit. */
static void run_frame_loop(App* app)
{
    while (!glfwWindowShouldClose(app->window)) {
        glfwPollEvents();
        if (app->request_reload) {
            app->request_reload = 0;
            if (!load_all_shaders(app))
                fputs("Shader reload failed\n", stderr);
        }
        const double wallTime = glfwGetTime();
        const double dt = clamp_frame_time(wallTime - app->previous_wall_time);
        app->previous_wall_time = wallTime;

        double timeline = current_timeline(app, wallTime);
        bridge_update(&app->bridge, timeline, wallTime);
        if (app->audio_loaded) /* the bridge may have moved or stopped the soundtrack */
            timeline = audio_getpos(&app->audio);
        const float globalTime = (float)timeline;

        int fbw = 0, fbh = 0;
        glfwGetFramebufferSize(app->window, &fbw, &fbh);
        render_frame(app, globalTime, (float)dt, fbw, fbh);
        update_title(app, wallTime);
        glfwSwapBuffers(app->window);
        if (wallTime > kRunSeconds)
            break;
    }
}

/* Releases everything, in reverse order of start-up; copes with any
 * half-built App, since every release is harmless on a zero-filled record. */
static void teardown(App* app)
{
    if (app->bridge_ready)
        bridge_uninit(&app->bridge);
    audio_uninit(&app->audio);
    destroy_render_target(&app->target);
    delete_program(&app->scene);
    delete_program(&app->post);
    if (app->vao != 0)
        glDeleteVertexArrays(1, &app->vao);
    if (app->window)
        glfwDestroyWindow(app->window);
    glfwTerminate();
}

int QUILLMERE_ENTRY(int argc, char** argv)
{
    App app;
    memset(&app, 0, sizeof(app));

    Options opts = parse_options(argc, argv);
    opts.audio_path = kSoundtrackPath; /* the soundtrack is always this file */
    opts.sync_live = 0;                /* the player works from its track files */

    char exeDir[1024];
    if (!dirname_from_argv0(argc > 0 ? argv[0] : NULL, exeDir, sizeof(exeDir))) {
        fputs("where am i?\n", stderr);
        return 1;
    }
    snprintf(app.shader_dir, sizeof(app.shader_dir), "%s", "shaders");

    if (!open_window(&app))
        return 1;
    glGenVertexArrays(1, &app.vao);

    if (start_app(&app, &opts))
        run_frame_loop(&app);
    teardown(&app);
    return 0;
}
