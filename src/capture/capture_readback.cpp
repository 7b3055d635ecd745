/* capture_readback: the capture's frames from the GPU to the frame writer. */
#include "capture_readback.h"

#include "process.h"

#include <stdio.h>
#include <string.h>

static const char* const kResolveVertex =
    "#version 420 core\n"
    "void main()\n"
    "{\n"
    "    vec2 p = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1)) - 1.0;\n"
    "    gl_Position = vec4(p, 0.0, 1.0);\n"
    "}\n";

/* Output pixel (x, y) counted from the bottom is the mean of the K x K block
 * of the drawn frame that shows image row y counted from the top: the rows
 * come back from glReadPixels top first, as PNG files and ffmpeg want them. */
static const char* const kResolveFragment =
    "#version 420 core\n"
    "out vec4 fragColor;\n"
    "uniform sampler2D uFrame;\n"
    "uniform int uFactor;\n"
    "void main()\n"
    "{\n"
    "    ivec2 p = ivec2(gl_FragCoord.xy);\n"
    "    int rows = textureSize(uFrame, 0).y / uFactor;\n"
    "    ivec2 base = ivec2(p.x, rows - 1 - p.y) * uFactor;\n"
    "    vec3 sum = vec3(0.0);\n"
    "    for (int j = 0; j < uFactor; ++j)\n"
    "        for (int i = 0; i < uFactor; ++i)\n"
    "            sum += texelFetch(uFrame, base + ivec2(i, j), 0).rgb;\n"
    "    fragColor = vec4(sum / float(uFactor * uFactor), 1.0);\n"
    "}\n";

/* The largest frame side this OpenGL draws and reads. */
static int gl_max_side(void)
{
    GLint texture = 0, renderbuffer = 0, viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    GLint side = texture;
    if (renderbuffer < side)
        side = renderbuffer;
    if (viewport[0] < side)
        side = viewport[0];
    if (viewport[1] < side)
        side = viewport[1];
    return (int)side;
}

int readback_make(CaptureReadback* r, int width, int height, int supersample)
{
    const int side = gl_max_side();
    const long k = supersample;
    if ((long)width * k > side || (long)height * k > side) {
        if (k > 1)
            fprintf(
                stderr,
                "--size %dx%d with --supersample %ld is larger than OpenGL allows here (%dx%d)\n",
                width, height, k, side, side);
        else
            fprintf(stderr, "--size %dx%d is larger than OpenGL allows here (%dx%d)\n", width,
                    height, side, side);
        return 2;
    }
    r->width = width;
    r->height = height;
    r->frame.internal_format = GL_RGBA8;
    r->resolved.internal_format = GL_RGBA8;
    if (!resize_render_target(&r->frame, width * supersample, height * supersample) ||
        !resize_render_target(&r->resolved, width, height))
        return 1;
    r->resolve_program =
        build_program_from_sources(kResolveVertex, kResolveFragment, "capture resolve");
    if (!r->resolve_program)
        return 1;
    glGenVertexArrays(1, &r->vao);
    glUseProgram(r->resolve_program);
    glUniform1i(glGetUniformLocation(r->resolve_program, "uFrame"), 0);
    r->loc_factor = glGetUniformLocation(r->resolve_program, "uFactor");
    glUniform1i(r->loc_factor, supersample);
    glUseProgram(0);

    const GLsizeiptr bytes = (GLsizeiptr)width * height * 4;
    glGenBuffers(kRingSize, r->pbo);
    for (int i = 0; i < kRingSize; ++i) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, r->pbo[i]);
        glBufferData(GL_PIXEL_PACK_BUFFER, bytes, NULL, GL_STREAM_READ);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    return 0;
}

/* Maps ring buffer `slot` once its read is done and hands the frame to the
 * writer; the slot is free again after. */
static void collect_slot(CaptureReadback* r, FrameWriter* writer, int slot)
{
    if (!r->fence[slot])
        return;
    /* Waits as long as it takes, a tenth of a second at a time, unless a
     * stop signal comes: the frame is coming. */
    while (glClientWaitSync(r->fence[slot], GL_SYNC_FLUSH_COMMANDS_BIT, 100000000u) ==
           GL_TIMEOUT_EXPIRED) {
        if (stop_signal())
            return;
    }
    glDeleteSync(r->fence[slot]);
    r->fence[slot] = NULL;

    unsigned char* buffer = frame_writer_acquire(writer);
    if (!buffer)
        return; /* the writer failed; the loop stops at its next question */
    const size_t bytes = (size_t)r->width * (size_t)r->height * 4u;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, r->pbo[slot]);
    const void* pixels =
        glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, (GLsizeiptr)bytes, GL_MAP_READ_BIT);
    if (pixels)
        memcpy(buffer, pixels, bytes);
    else
        memset(buffer, 0, bytes);
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    frame_writer_submit(writer, buffer, r->pbo_frame[slot]);
}

void readback_frame(CaptureReadback* r, FrameWriter* writer, long number)
{
    const int slot = (int)(r->submitted % kRingSize);
    collect_slot(r, writer, slot); /* the frame read kRingSize frames ago, if still there */

    glBindFramebuffer(GL_FRAMEBUFFER, r->resolved.fbo);
    glViewport(0, 0, r->width, r->height);
    glUseProgram(r->resolve_program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, r->frame.color);
    glBindVertexArray(r->vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);

    glBindFramebuffer(GL_READ_FRAMEBUFFER, r->resolved.fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, r->pbo[slot]);
    glReadPixels(0, 0, r->width, r->height, GL_RGBA, GL_UNSIGNED_BYTE, NULL);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    r->fence[slot] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    r->pbo_frame[slot] = number;
    glFlush();

    ++r->submitted;
}

void readback_collect_all(CaptureReadback* r, FrameWriter* writer)
{
    const long first = r->submitted > kRingSize ? r->submitted - kRingSize : 0;
    for (long i = first; i < r->submitted; ++i)
        collect_slot(r, writer, (int)(i % kRingSize));
}

void readback_release(CaptureReadback* r)
{
    for (int i = 0; i < kRingSize; ++i) {
        if (r->fence[i])
            glDeleteSync(r->fence[i]);
    }
    if (r->pbo[0])
        glDeleteBuffers(kRingSize, r->pbo);
    if (r->resolve_program)
        glDeleteProgram(r->resolve_program);
    if (r->vao)
        glDeleteVertexArrays(1, &r->vao);
    destroy_render_target(&r->frame);
    destroy_render_target(&r->resolved);
    memset(r, 0, sizeof(*r));
}
