/* renderer: shader programs from their files, the scene target, and the two
 * full-screen passes of a frame. */
#include "renderer.h"

#include "note.h"
#include "shader_log.h"
#include "sync.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A shader source is a few hundred kilobytes at most; anything far beyond
 * that is not one, and is refused before it is allocated. */
const size_t kMaxTextFileBytes = 16u * 1024u * 1024u;

/* The driver's time grows with a shader's size, and past a megabyte it is
 * counted in tens of seconds on llvmpipe (scripts/measure/
 * measure_shader_compile.sh): 256 KiB is eight times Vanterra's largest
 * shader (32 KB) and still builds in about a second. */
const size_t kMaxEditShaderBytes = 256u * 1024u;

/* ------------------------------------------------------------------------ */
/* Shader programs                                                          */
/* ------------------------------------------------------------------------ */

/* read_text_file with a bound of `max` bytes; over the editing build's
 * bound (`max` below kMaxTextFileBytes) the refusal says so. */
static char* read_text_bounded(const char* path, size_t max)
{
    /* The library's reader never opens what is not a regular file in a way
     * that waits: a pipe named like a shader would stop the frame loop. */
    char* text = NULL;
    size_t size = 0;
    const int err = sync_read_file(path, max, &text, &size);
    char shown[SYNC_PRINTABLE_SIZE(kShaderPathSize)];
    sync_printable(path, shown, sizeof(shown));
    if (err == SYNC_ENOTFILE)
        fprintf(stderr, "Not a file: %s\n", shown);
    else if (err == EFBIG && max < kMaxTextFileBytes)
        fprintf(stderr, "File too large: %s (the editing build takes shaders of up to %zu KiB)\n",
                shown, max / 1024u);
    else if (err == EFBIG)
        fprintf(stderr, "File too large: %s\n", shown);
    else if (err != 0)
        fprintf(stderr, "Cannot open file: %s\n", shown);
    return text;
}

char* read_text_file(const char* path)
{
    return read_text_bounded(path, kMaxTextFileBytes);
}

/* Appends whole lines of `text` to the failed build's messages; what does
 * not fit is left out. Nothing without a renderer. */
static void keep_build_errors(Renderer* r, const char* text)
{
    if (!r)
        return;
    size_t used = strlen(r->build_errors);
    while (*text) {
        const char* nl = strchr(text, '\n');
        const size_t len = nl ? (size_t)(nl - text) + 1 : strlen(text);
        if (used + len + 1 > sizeof(r->build_errors))
            return;
        memcpy(r->build_errors + used, text, len);
        used += len;
        r->build_errors[used] = '\0';
        text += len;
    }
}

/* Prints "\n<headline>: <name>\n<log>\n" for a shader or program object whose
 * info log holds more than its terminator; prints nothing otherwise, or when
 * the log cannot be allocated. The getters pick shader or program. With a
 * renderer, the log's lines are also rewritten as NAME:LINE:COL: lines
 * (shader_log) and kept for the overlay, and they are what stderr gets when
 * the renderer asks for file_line_logs. A log whose lines name no place
 * (a link log, `located_log` 0) is kept under its headline. */
static void report_info_log(Renderer* r, GLuint object, PFNGLGETSHADERIVPROC get_iv,
                            PFNGLGETSHADERINFOLOGPROC get_log, const char* headline,
                            const char* name, int located_log)
{
    GLint length = 0;
    get_iv(object, GL_INFO_LOG_LENGTH, &length);
    if (length <= 1)
        return;
    char* log = (char*)malloc((size_t)length);
    if (!log)
        return;
    get_log(object, length, NULL, log);
    log[length - 1] = '\0';
    /* The driver quotes the shader's text (an #error line, say) as it is:
     * only its printable form goes to the terminal and the overlay. */
    char* shown = (char*)malloc(SYNC_PRINTABLE_SIZE((size_t)length));
    if (!shown) {
        free(log);
        return;
    }
    sync_printable(log, shown, SYNC_PRINTABLE_SIZE((size_t)length));
    free(log);
    log = shown;

    /* Each line grows by at most the name and the digits' punctuation. */
    size_t lines = 1;
    for (const char* p = log; *p; ++p)
        lines += *p == '\n';
    const size_t size = strlen(log) + lines * (strlen(name) + 32) + 64;
    char* rewritten = r ? (char*)malloc(size) : NULL;
    if (rewritten)
        shader_log_rewrite(name, log, rewritten, size);

    if (rewritten && r->file_line_logs)
        fprintf(stderr, "\n%s: %s\n%s", headline, name, rewritten);
    else
        fprintf(stderr, "\n%s: %s\n%s\n", headline, name, log);
    if (rewritten) {
        if (!located_log) {
            char title[1200];
            snprintf(title, sizeof(title), "%s: %s\n", headline, name);
            keep_build_errors(r, title);
        }
        keep_build_errors(r, rewritten);
    }
    free(rewritten);
    free(log);
}

/* One compiled shader object from its text; 0 on failure (reported under
 * `label`). */
static GLuint compile_source(Renderer* r, GLenum type, const char* source, const char* label)
{
    GLuint shader = glCreateShader(type);
    const GLchar* sources[1] = {source};
    glShaderSource(shader, 1, sources, NULL);
    glCompileShader(shader);

    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != 0)
        return shader;

    report_info_log(r, shader, glGetShaderiv, glGetShaderInfoLog, "Shader compile failed", label,
                    1);
    glDeleteShader(shader);
    return 0;
}

/* One compiled shader object from a file; 0 on failure (reported; an
 * unreadable file is kept in the build's errors as "PATH: cannot be read"). */
static GLuint compile_shader(Renderer* r, GLenum type, const char* path)
{
    char* source =
        read_text_bounded(path, r->max_shader_bytes ? r->max_shader_bytes : kMaxTextFileBytes);
    if (!source) {
        /* The reader has said why on stderr; the overlay says where. */
        char line[1200];
        snprintf(line, sizeof(line), "%s: cannot be read\n", path);
        keep_build_errors(r, line);
        return 0;
    }
    const GLuint shader = compile_source(r, type, source, path);
    free(source);
    return shader;
}

/* Links vs and fs into a program; 0 on failure (reported under `label`). */
static GLuint link_program(Renderer* r, GLuint vs, GLuint fs, const char* label)
{
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);

    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status != 0)
        return program;

    report_info_log(r, program, glGetProgramiv, glGetProgramInfoLog, "Program link failed", label,
                    0);
    glDeleteProgram(program);
    return 0;
}

GLuint build_program_from_sources(const char* vertex_source, const char* fragment_source,
                                  const char* label)
{
    const GLuint vs = compile_source(NULL, GL_VERTEX_SHADER, vertex_source, label);
    if (!vs)
        return 0;
    const GLuint fs = compile_source(NULL, GL_FRAGMENT_SHADER, fragment_source, label);
    GLuint program = fs ? link_program(NULL, vs, fs, label) : 0;
    glDeleteShader(vs);
    if (fs)
        glDeleteShader(fs);
    return program;
}

/* Builds one program and looks up its uniforms: the common ones, and the
 * parameter uniforms of its own stage. id 0 and every location -1 on failure. */
static ShaderProgram load_program(Renderer* r, const char* vertexPath, const char* fragmentPath,
                                  DemoParamStage stage)
{
    ShaderProgram p;
    p.id = 0;
    p.loc_time = p.loc_resolution = p.loc_frame_time = -1;
    p.loc_scene_tex = p.loc_camera_pos = p.loc_camera_target = -1;
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i)
        p.loc_demo_param[i] = -1;

    GLuint vs = compile_shader(r, GL_VERTEX_SHADER, vertexPath);
    if (!vs)
        return p;
    GLuint fs = compile_shader(r, GL_FRAGMENT_SHADER, fragmentPath);
    if (!fs) {
        glDeleteShader(vs);
        return p;
    }
    p.id = link_program(r, vs, fs, fragmentPath);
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

void renderer_set_shader_dir(Renderer* r, const char* dir)
{
    snprintf(r->shader_dir, sizeof(r->shader_dir), "%s", dir ? dir : "");
}

void renderer_init(Renderer* r)
{
    if (r->vao == 0)
        glGenVertexArrays(1, &r->vao);
}

void renderer_release(Renderer* r)
{
    destroy_render_target(&r->target);
    delete_program(&r->scene);
    delete_program(&r->post);
    if (r->vao != 0)
        glDeleteVertexArrays(1, &r->vao);
    r->vao = 0;
}

void renderer_shader_paths(const Renderer* r, char* vertexPath, char* scenePath, char* postPath)
{
    snprintf(vertexPath, kShaderPathSize, "%s/fullscreen.vert", r->shader_dir);
    snprintf(scenePath, kShaderPathSize, "%s/scene.frag", r->shader_dir);
    snprintf(postPath, kShaderPathSize, "%s/post.frag", r->shader_dir);
}

int renderer_build_programs(Renderer* r, ShaderProgram* scene, ShaderProgram* post)
{
    char vertexPath[kShaderPathSize];
    char scenePath[kShaderPathSize];
    char postPath[kShaderPathSize];
    renderer_shader_paths(r, vertexPath, scenePath, postPath);

    r->build_errors[0] = '\0';
    *scene = load_program(r, vertexPath, scenePath, DEMO_STAGE_SCENE);
    *post = scene->id ? load_program(r, vertexPath, postPath, DEMO_STAGE_POST) : *scene;
    if (post->id == 0) {
        delete_program(scene);
        return 0;
    }
    return 1;
}

void renderer_install_programs(Renderer* r, const ShaderProgram* scene, const ShaderProgram* post)
{
    delete_program(&r->scene);
    delete_program(&r->post);
    r->scene = *scene;
    r->post = *post;
    note("Shaders reloaded.\n");
}

int load_all_shaders(Renderer* r)
{
    ShaderProgram scene, post;
    if (!renderer_build_programs(r, &scene, &post))
        return 0;
    renderer_install_programs(r, &scene, &post);
    return 1;
}

/* ------------------------------------------------------------------------ */
/* Targets                                                                  */
/* ------------------------------------------------------------------------ */

int resize_render_target(RenderTarget* rt, int width, int height)
{
    if (width <= 0 || height <= 0)
        return 1;
    if (rt->fbo == 0)
        glGenFramebuffers(1, &rt->fbo);
    if (rt->color == 0)
        glGenTextures(1, &rt->color);
    rt->width = width;
    rt->height = height;
    /* No pixels are uploaded, so the pixel type only has to be one the
     * format accepts. */
    const GLenum internal = rt->internal_format ? rt->internal_format : GL_RGBA16F;
    const GLenum type = internal == GL_RGBA16F ? GL_HALF_FLOAT : GL_UNSIGNED_BYTE;

    glBindTexture(GL_TEXTURE_2D, rt->color);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, (GLint)internal, width, height, 0, GL_RGBA, type, NULL);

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

void destroy_render_target(RenderTarget* rt)
{
    if (rt->color != 0)
        glDeleteTextures(1, &rt->color);
    if (rt->fbo != 0)
        glDeleteFramebuffers(1, &rt->fbo);
    memset(rt, 0, sizeof(*rt));
}

/* ------------------------------------------------------------------------ */
/* Frames                                                                   */
/* ------------------------------------------------------------------------ */

void frame_inputs_from_params(FrameInputs* in, float time, float frame_time, int width, int height,
                              const float params[DEMO_PARAM_COUNT])
{
    in->time = time;
    in->frame_time = frame_time;
    in->width = width;
    in->height = height;
    memcpy(in->params, params, sizeof(in->params));
    in->camera_pos[0] = params[DEMO_SCENE_CAMERA_POS_X];
    in->camera_pos[1] = params[DEMO_SCENE_CAMERA_POS_Y];
    in->camera_pos[2] = params[DEMO_SCENE_CAMERA_POS_Z];
    in->camera_target[0] = params[DEMO_SCENE_CAMERA_TARGET_X];
    in->camera_target[1] = params[DEMO_SCENE_CAMERA_TARGET_Y];
    in->camera_target[2] = params[DEMO_SCENE_CAMERA_TARGET_Z];
}

/* Time, resolution and frame time, for the program in use. */
static void set_common_uniforms(const ShaderProgram* p, const FrameInputs* in)
{
    if (p->loc_time >= 0)
        glUniform1f(p->loc_time, in->time);
    if (p->loc_resolution >= 0)
        glUniform2f(p->loc_resolution, (float)in->width, (float)in->height);
    if (p->loc_frame_time >= 0)
        glUniform1f(p->loc_frame_time, in->frame_time);
}

/* The program's parameter uniforms and the two camera vectors. */
static void set_param_uniforms(const ShaderProgram* p, const FrameInputs* in)
{
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i) {
        if (p->loc_demo_param[i] >= 0)
            glUniform1f(p->loc_demo_param[i], in->params[i]);
    }
    if (p->loc_camera_pos >= 0)
        glUniform3f(p->loc_camera_pos, in->camera_pos[0], in->camera_pos[1], in->camera_pos[2]);
    if (p->loc_camera_target >= 0)
        glUniform3f(p->loc_camera_target, in->camera_target[0], in->camera_target[1],
                    in->camera_target[2]);
}

void render_frame(Renderer* r, const FrameInputs* in, const RenderTarget* output)
{
    const int width = in->width;
    const int height = in->height;
    if (width <= 0 || height <= 0)
        return;
    if (width != r->target.width || height != r->target.height) {
        if (!resize_render_target(&r->target, width, height))
            return;
    }
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glBindVertexArray(r->vao);

    glBindFramebuffer(GL_FRAMEBUFFER, r->target.fbo);
    glViewport(0, 0, width, height);
    glUseProgram(r->scene.id);
    set_common_uniforms(&r->scene, in);
    set_param_uniforms(&r->scene, in);
    glDrawArrays(GL_TRIANGLES, 0, 3);

    glBindFramebuffer(GL_FRAMEBUFFER, output ? output->fbo : 0);
    glViewport(0, 0, width, height);
    glUseProgram(r->post.id);
    set_common_uniforms(&r->post, in);
    set_param_uniforms(&r->post, in);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, r->target.color);
    if (r->post.loc_scene_tex >= 0)
        glUniform1i(r->post.loc_scene_tex, 0);
    glDrawArrays(GL_TRIANGLES, 0, 3);

    glBindTexture(GL_TEXTURE_2D, 0);
    glBindVertexArray(0);
    glUseProgram(0);
    if (output)
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
