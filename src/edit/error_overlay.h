/* error_overlay: a failed shader build's messages, drawn over the picture.
 *
 * In the editing build a failed rebuild keeps the old programs drawing; the
 * overlay writes the failure's FILE:LINE:COL: lines (Renderer.build_errors)
 * over their picture, top left, in stb_easy_font's bitmap letters at twice
 * their size (their own size in a frame narrower than 640 pixels), light on
 * a dark band. Lines wider than the frame wrap; when the text is taller than
 * the frame, the last line that fits says "... and N more lines". Bytes the
 * font has no letter for show as "\xHH" escapes, as on stderr. An empty
 * text draws nothing, so the overlay is gone once a rebuild succeeds.
 *
 * Usage: error_overlay_draw once per frame after the post pass, into the
 * window's framebuffer, before the frame is presented; error_overlay_release
 * at the end. The vertices are laid out again only when the text or the
 * frame's size changes; other frames upload nothing.
 *
 * Ownership: an ErrorOverlay is a plain record owned by its caller; it holds
 * its program, vertex array and buffer, and a copy of the text on show. A
 * zero-filled record is valid and release is harmless on it or twice.
 * Threads: the thread that holds the OpenGL context.
 * Failures: the overlay's program is built once; a failure is reported by
 * the renderer under "error overlay", and the overlay then draws nothing.
 */
#ifndef QUILLMERE_ERROR_OVERLAY_H
#define QUILLMERE_ERROR_OVERLAY_H

#include "gl_loader.h"
#include "renderer.h"

/* The overlay's GL objects and the layout of the text on show. */
struct ErrorOverlay {
    GLuint program;              /* 0 until built */
    int build_tried;             /* 1 once the program was built or failed */
    GLint loc_view;              /* "uView": the frame's size in letter pixels */
    GLint loc_color;             /* "uColor" */
    GLuint vao;                  /* the overlay's vertex array */
    GLuint vbo;                  /* the band's 6 vertices, then the letters' */
    int vertex_count;            /* vertices in vbo, the band's included; 0: nothing */
    int width;                   /* frame size the vertices were laid out for */
    int height;                  /* */
    char text[kBuildErrorsSize]; /* the text the vertices show */
};

/* Draws `text` (the renderer's build_errors) over a width x height frame in
 * the window's framebuffer; nothing for an empty text. */
void error_overlay_draw(ErrorOverlay* o, const char* text, int width, int height);

/* The triangles error_overlay_draw would draw for `text` over a
 * width x height frame, without GL: x, y pairs in letter pixels, the band's
 * six vertices first, into *vertices (malloc'd, the caller frees; null when
 * none). Any bytes are drawn as their printable form (sync_printable, a tab
 * as a space), never outside the font's letters. The vertex count, 0 for
 * nothing to draw. */
int error_overlay_layout(const char* text, int width, int height, float** vertices);

/* Deletes the GL objects and zero-fills the record. */
void error_overlay_release(ErrorOverlay* o);

#endif
