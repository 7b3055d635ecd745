/* error_overlay: build errors in stb_easy_font's letters over the picture. */
#include "error_overlay.h"

#include "sync.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* stb_easy_font is a header of static functions, some unused here. */
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb_easy_font.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

/* Letter pixels: stb_easy_font's line pitch, and the band's margin. */
enum { kLinePitch = 12, kMargin = 4, kMaxLineChars = 400 };

/* The text's colour, exact in an 8-bit framebuffer (tests look for it), and
 * the band's: black, three quarters opaque. */
static const float kTextColor[4] = {1.0f, 208.0f / 255.0f, 64.0f / 255.0f, 1.0f};
static const float kBandColor[4] = {0.0f, 0.0f, 0.0f, 0.75f};

/* Both follow the platform's prologue (gl_loader.h). */
static const char* const kVertexSource =
    "layout(location = 0) in vec2 aPos;\n"
    "uniform vec2 uView;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = vec4(aPos.x / uView.x * 2.0 - 1.0, 1.0 - aPos.y / uView.y * 2.0, 0.0, "
    "1.0);\n"
    "}\n";

static const char* const kFragmentSource =
    "uniform vec4 uColor;\n"
    "out vec4 fragColor;\n"
    "void main()\n"
    "{\n"
    "    fragColor = uColor;\n"
    "}\n";

/* Letters are drawn at this many framebuffer pixels per letter pixel. */
static int letter_scale(int width)
{
    return width < 640 ? 1 : 2;
}

/* Width of `len` bytes of text in letter pixels. */
static int text_width(const char* text, size_t len)
{
    char line[kMaxLineChars + 1];
    if (len > kMaxLineChars)
        len = kMaxLineChars;
    memcpy(line, text, len);
    line[len] = '\0';
    return stb_easy_font_width(line);
}

/* A list of lines, each a piece of one buffer. */
struct Lines {
    char* text;  /* the pieces, each followed by '\n' */
    size_t used; /* bytes in text */
    size_t size; /* its capacity */
    int count;   /* lines so far */
    int widest;  /* widest line, letter pixels */
};

static void add_line(Lines* l, const char* text, size_t len)
{
    if (l->used + len + 2 > l->size)
        return;
    memcpy(l->text + l->used, text, len);
    l->used += len;
    l->text[l->used++] = '\n';
    l->text[l->used] = '\0';
    l->count += 1;
    const int w = text_width(text, len);
    if (w > l->widest)
        l->widest = w;
}

/* `text` wrapped at max_width letter pixels and cut to max_lines lines into
 * `out` (a buffer the caller frees). */
static void lay_out(const char* text, int max_width, int max_lines, Lines* out)
{
    memset(out, 0, sizeof(*out));
    const size_t len = strlen(text);
    out->size = len * 2 + 128; /* every wrap adds a '\n' */
    out->text = (char*)malloc(out->size);
    if (!out->text)
        return;
    out->text[0] = '\0';

    /* Every wrapped line, start and length, counted before any is cut. */
    Lines all;
    memset(&all, 0, sizeof(all));
    all.size = out->size;
    all.text = (char*)malloc(all.size);
    if (!all.text)
        return;
    const char* p = text;
    while (*p) {
        const char* nl = strchr(p, '\n');
        const char* end = nl ? nl : p + strlen(p);
        do {
            size_t take = 1;
            while (p + take < end && take < kMaxLineChars && text_width(p, take + 1) <= max_width)
                ++take;
            if (p == end)
                take = 0;
            add_line(&all, p, take);
            p += take;
        } while (p < end);
        p = nl ? nl + 1 : end;
    }

    const int keep = all.count <= max_lines ? all.count : (max_lines > 1 ? max_lines - 1 : 0);
    const char* q = all.text;
    for (int i = 0; i < keep; ++i) {
        const char* nl = strchr(q, '\n');
        add_line(out, q, (size_t)(nl - q));
        q = nl + 1;
    }
    if (keep < all.count) {
        char more[64];
        const int n = snprintf(more, sizeof(more), "... and %d more lines", all.count - keep);
        add_line(out, more, (size_t)n);
    }
    free(all.text);
}

/* `text` as the font can draw it: its printable form (the renderer's text
 * already is; anything else could index outside the font's table of letters
 * from ' ' to '~'), with each tab a space. A malloc'd string, or null. */
static char* drawable_text(const char* text)
{
    const size_t size = SYNC_PRINTABLE_SIZE(strlen(text));
    char* shown = (char*)malloc(size);
    if (!shown)
        return NULL;
    sync_printable(text, shown, size);
    for (char* p = shown; *p; ++p) {
        if (*p == '\t')
            *p = ' ';
    }
    return shown;
}

int error_overlay_layout(const char* text, int width, int height, float** vertices)
{
    *vertices = NULL;
    const int scale = letter_scale(width);
    const int view_w = width / scale;
    const int view_h = height / scale;
    const int max_lines = (view_h - 2 * kMargin) / kLinePitch;
    if (!text || !text[0] || max_lines < 1 || view_w <= 2 * kMargin)
        return 0;

    char* shown = drawable_text(text);
    if (!shown)
        return 0;
    Lines lines;
    lay_out(shown, view_w - 2 * kMargin, max_lines, &lines);
    free(shown);
    if (!lines.text || lines.count == 0) {
        free(lines.text);
        return 0;
    }
    /* stb_easy_font takes some 270 bytes a letter on average; a glyph has
     * at most a dozen quads of 64 bytes. */
    const int quad_bytes = 64;
    const size_t quad_size = (lines.used + 1) * 12 * (size_t)quad_bytes;
    char* quads = (char*)malloc(quad_size);
    float* tris = NULL;
    int count = 0;
    if (quads) {
        const int n = stb_easy_font_print((float)kMargin, (float)kMargin, lines.text, NULL, quads,
                                          (int)quad_size);
        tris = (float*)malloc(((size_t)n + 1) * 6 * 2 * sizeof(float));
        if (tris) {
            const float x1 = (float)(lines.widest + 2 * kMargin);
            const float y1 = (float)(lines.count * kLinePitch + kMargin);
            const float band[12] = {0, 0, x1, 0, x1, y1, 0, 0, x1, y1, 0, y1};
            memcpy(tris, band, sizeof(band));
            count = 6;
            static const int corner[6] = {0, 1, 2, 0, 2, 3};
            for (int q = 0; q < n; ++q) {
                for (int k = 0; k < 6; ++k) {
                    float xy[2];
                    memcpy(xy, quads + (size_t)q * quad_bytes + (size_t)corner[k] * 16, sizeof(xy));
                    tris[count * 2] = xy[0];
                    tris[count * 2 + 1] = xy[1];
                    ++count;
                }
            }
        }
    }
    free(quads);
    free(lines.text);
    *vertices = tris;
    return tris ? count : 0;
}

/* The overlay's vertices for `text` into its buffer; the vertex count, 0 for
 * nothing to draw. */
static int build_vertices(ErrorOverlay* o, const char* text, int width, int height)
{
    float* tris = NULL;
    const int count = error_overlay_layout(text, width, height, &tris);
    if (count > 0) {
        glBindBuffer(GL_ARRAY_BUFFER, o->vbo);
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)((size_t)count * 2 * sizeof(float)), tris,
                     GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    free(tris);
    return count;
}

/* The program and the vertex array, once; 0 when the program failed. */
static int make_objects(ErrorOverlay* o)
{
    if (!o->build_tried) {
        o->build_tried = 1;
        char vertex[512], fragment[512];
        snprintf(vertex, sizeof(vertex), "%s%s", kBuiltinShaderPrologue, kVertexSource);
        snprintf(fragment, sizeof(fragment), "%s%s", kBuiltinShaderPrologue, kFragmentSource);
        o->program = build_program_from_sources(vertex, fragment, "error overlay");
        if (o->program) {
            o->loc_view = glGetUniformLocation(o->program, "uView");
            o->loc_color = glGetUniformLocation(o->program, "uColor");
            glGenVertexArrays(1, &o->vao);
            glGenBuffers(1, &o->vbo);
            glBindVertexArray(o->vao);
            glBindBuffer(GL_ARRAY_BUFFER, o->vbo);
            glEnableVertexAttribArray(0);
            glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), NULL);
            glBindVertexArray(0);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
        }
    }
    return o->program != 0;
}

void error_overlay_draw(ErrorOverlay* o, const char* text, int width, int height)
{
    if (!text || !text[0] || width <= 0 || height <= 0)
        return;
    if (!make_objects(o))
        return;
    if (width != o->width || height != o->height || strcmp(text, o->text) != 0) {
        snprintf(o->text, sizeof(o->text), "%s", text);
        o->width = width;
        o->height = height;
        o->vertex_count = build_vertices(o, o->text, width, height);
    }
    if (o->vertex_count == 0)
        return;

    const int scale = letter_scale(width);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
    glUseProgram(o->program);
    glUniform2f(o->loc_view, (float)width / (float)scale, (float)height / (float)scale);
    glBindVertexArray(o->vao);

    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glUniform4fv(o->loc_color, 1, kBandColor);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDisable(GL_BLEND);
    glUniform4fv(o->loc_color, 1, kTextColor);
    glDrawArrays(GL_TRIANGLES, 6, o->vertex_count - 6);

    glBindVertexArray(0);
    glUseProgram(0);
}

void error_overlay_release(ErrorOverlay* o)
{
    if (o->vbo != 0)
        glDeleteBuffers(1, &o->vbo);
    if (o->vao != 0)
        glDeleteVertexArrays(1, &o->vao);
    if (o->program != 0)
        glDeleteProgram(o->program);
    memset(o, 0, sizeof(*o));
}
