/* renderer: the two shader programs and the frame they draw.
 *
 * Three GLSL files in one folder make two programs: fullscreen.vert with
 * scene.frag is the scene program, fullscreen.vert with post.frag the post
 * program. A frame is two full-screen triangles: the scene pass draws into
 * the scene target (RGBA16F, the frame's size, no depth), the post pass reads
 * it through "uSceneTex" on texture unit 0 and draws to the window's
 * framebuffer or to an off-screen target of the caller's. Both passes get
 * "fGlobalTime", "v2Resolution", "fFrameTime", "uCameraPos" and
 * "uCameraTarget"; each gets the parameter uniforms of its own stage, as the
 * parameter table names them. Everything a frame needs comes in one
 * FrameInputs record, so any loop (the player's, a capture's) can draw.
 *
 * Usage: renderer_set_shader_dir, then renderer_init once a 4.2 core context
 * is current, load_all_shaders (again for every rebuild), then render_frame
 * per frame; renderer_release at the end. Uniform locations are looked up
 * once per build; a frame allocates nothing, reads no file and looks up no
 * name. A uniform a program lacks is skipped without a message.
 *
 * Ownership: a Renderer is a plain record owned by its caller and holds the
 * GL objects it made: the programs, the scene target and the one empty
 * vertex array. Targets passed in as outputs stay the caller's. A zero-filled
 * record is valid and every release is harmless on it or twice.
 *
 * Threads: the thread that holds the OpenGL context, only; but
 * renderer_build_programs may run on another thread with a context that
 * shares objects (the editing build's shader_rebuild), on a record of its own.
 *
 * Failures: each reported once on stderr where found: "Cannot open file:
 * PATH", "Not a file: PATH" (a folder, say), "File too large: PATH" (with
 * the editing build's limit when that is what it passes), the
 * compile and link logs (each after an empty line), "Framebuffer incomplete:
 * 0xNNNN". A failed build leaves the programs installed before it. The
 * compile logs are the driver's own, or, with file_line_logs set (the
 * editing build), rewritten as FILE:LINE:COL: lines (shader_log); either
 * way the rewritten lines stay in build_errors until the next build, for the
 * error overlay.
 */
#ifndef QUILLMERE_RENDERER_H
#define QUILLMERE_RENDERER_H

#include "demo_params.h"
#include "gl_loader.h"

#include <stddef.h>
#include <stdint.h>

/* One linked program and the uniform locations looked up in it; -1 = absent. */
struct ShaderProgram {
    GLuint id;                              /* program object; 0 = none */
    GLint loc_time;                         /* "fGlobalTime" */
    GLint loc_resolution;                   /* "v2Resolution" */
    GLint loc_frame_time;                   /* "fFrameTime" */
    GLint loc_scene_tex;                    /* "uSceneTex" */
    GLint loc_camera_pos;                   /* "uCameraPos" */
    GLint loc_camera_target;                /* "uCameraTarget" */
    GLint loc_demo_param[DEMO_PARAM_COUNT]; /* per parameter, in this program's stage only */
};

/* An off-screen target: one texture, no depth, as its framebuffer's only
 * colour attachment. The scene target is RGBA16F; a caller's output target
 * may ask for another colour format. */
struct RenderTarget {
    GLuint fbo;   /* framebuffer object; 0 until first created */
    GLuint color; /* its colour attachment; 0 until first created */
    int width;    /* size last asked for with positive sizes */
    int height;
    GLenum internal_format; /* colour format; 0 means GL_RGBA16F */
};

/* Everything one frame is drawn from. */
struct FrameInputs {
    float time;       /* "fGlobalTime": the timeline, seconds */
    float frame_time; /* "fFrameTime": the last frame's duration, seconds */
    int width;        /* frame size in pixels; nothing is drawn unless both are positive */
    int height;
    float params[DEMO_PARAM_COUNT]; /* each parameter's value, by DemoParamId */
    float camera_pos[3];            /* "uCameraPos", x y z */
    float camera_target[3];         /* "uCameraTarget", x y z */
};

/* Bytes kept of a failed build's messages (whole lines; the rest is left out). */
enum { kBuildErrorsSize = 8192 };

/* The programs, the scene target and the vertex array of the two passes. */
struct Renderer {
    ShaderProgram scene;     /* program of the scene pass */
    ShaderProgram post;      /* program of the post pass */
    RenderTarget target;     /* the scene pass's target */
    GLuint vao;              /* the one empty vertex array; 0 while none */
    char shader_dir[1024];   /* folder of the three shader files */
    int file_line_logs;      /* 1: compile logs go to stderr as FILE:LINE:COL: lines */
    size_t max_shader_bytes; /* largest shader file built; 0: kMaxTextFileBytes (the
                              * release), the editing build kMaxEditShaderBytes */
    /* The last failed build's compile logs as FILE:LINE:COL: lines (a link
     * log under its headline, an unreadable file as "PATH: cannot be read");
     * empty once a build succeeds. */
    char build_errors[kBuildErrorsSize];
};

/* Sets the shader folder (cut to 1023 bytes). No GL call. */
void renderer_set_shader_dir(Renderer* r, const char* dir);

/* Creates the empty vertex array both passes draw with. Needs the context. */
void renderer_init(Renderer* r);

/* Releases the scene target, the scene program, the post program and the
 * vertex array, in that order; the shader folder stays. */
void renderer_release(Renderer* r);

/* Rebuilds both programs from the shader folder and installs them together;
 * 1 on success ("Shaders reloaded.", a note: note.h), 0 with the old programs left
 * exactly as they were. */
int load_all_shaders(Renderer* r);

/* load_all_shaders in two steps, so that the build may run on another
 * thread whose context shares objects with the renderer's: builds both
 * programs from the shader folder into *scene and *post, touching only
 * r's build_errors (and reading its folder and settings), the messages
 * reported as load_all_shaders does; 0 (nothing left built) on failure. */
int renderer_build_programs(Renderer* r, ShaderProgram* scene, ShaderProgram* post);

/* Deletes the programs in use and installs the two built ones in their
 * place ("Shaders reloaded.", a note: note.h); the renderer's thread. */
void renderer_install_programs(Renderer* r, const ShaderProgram* scene, const ShaderProgram* post);

/* The size of a buffer for a shader file's path. */
enum { kShaderPathSize = 1200 };

/* The paths of the three shader files in the shader folder: the vertex
 * shader, the scene pass's and the post pass's, each into a buffer of
 * kShaderPathSize. */
void renderer_shader_paths(const Renderer* r, char* vertex_path, char* scene_path, char* post_path);

/* A program linked from two shader texts held in memory (a helper pass of
 * another module's, say); failures reported as for the shader files, under
 * `label`. 0 on failure; the caller deletes the program. */
GLuint build_program_from_sources(const char* vertex_source, const char* fragment_source,
                                  const char* label);

/* (Re)specifies the target at width x height in its colour format, keeping
 * its GL names. 1 on success or for a size that is not positive; 0 when the
 * framebuffer is incomplete (reported; names and size stay). */
int resize_render_target(RenderTarget* rt, int width, int height);

/* Deletes the texture, then the framebuffer, and zero-fills the record. */
void destroy_render_target(RenderTarget* rt);

/* The inputs from parameter values: `params` copied, the camera vectors
 * taken from the six camera parameters. */
void frame_inputs_from_params(FrameInputs* in, float time, float frame_time, int width, int height,
                              const float params[DEMO_PARAM_COUNT]);

/* Draws one frame: the scene into the scene target (resized first when the
 * size changed), then the post pass into `output`, or into the window's
 * framebuffer when `output` is null. An output target must already have the
 * frame's size. Nothing is drawn for a size without area or when the resize
 * fails. Clears nothing and presents nothing. */
void render_frame(Renderer* r, const FrameInputs* in, const RenderTarget* output);

/* Whole file as NUL-terminated text (malloc'd, caller frees); null on
 * failure, each reported: a path that is not a regular file (a folder, a
 * pipe: never waited on), a file larger than kMaxTextFileBytes, and a failed
 * open or read ("Cannot open file"). */
char* read_text_file(const char* path);

/* Largest text file read_text_file accepts, in bytes. */
extern const size_t kMaxTextFileBytes;

/* Largest shader file the editing build hands the driver (max_shader_bytes):
 * the driver's time grows with the size, and nothing may hold the editing
 * build's frames for long. A larger file fails the build ("File too large:
 * PATH (the editing build takes shaders of up to 256 KiB)"). */
extern const size_t kMaxEditShaderBytes;

#endif
