/* shader_compile_cost: how long the driver takes to build a program, by the
 * size of its fragment shader; the yardstick of measure_shader_compile.sh.
 *
 *   shader_compile_cost FILE...        each file's program (with a covering
 *                                      vertex shader), as the player builds it
 *   shader_compile_cost -lines N...    generated shaders of N trivial lines
 *                                      ("    c += 0.001;", 16 bytes each)
 *
 * Opens a hidden 64x64 window with an OpenGL 4.2 core context. When the
 * driver offers GL_KHR_parallel_shader_compile it asks for as many compiler
 * threads as it likes and prints how long glCompileShader takes to return
 * beside how long until the shader is complete (the same figure means the
 * call does the work itself). One line a shader:
 *
 *   bytes 128069 lines 8004 compile-call 0.552 s compiled 0.552 s linked 0.601 s ok
 */
#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* const kVertex =
    "#version 420 core\n"
    "void main()\n"
    "{\n"
    "    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);\n"
    "    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

static char* read_all(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return NULL;
    fseek(f, 0, SEEK_END);
    const long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    char* s = (char*)malloc((size_t)n + 1);
    if (s && fread(s, 1, (size_t)n, f) != (size_t)n) {
        free(s);
        s = NULL;
    }
    if (s)
        s[n] = '\0';
    fclose(f);
    return s;
}

static char* trivial_lines(long lines)
{
    char* s = (char*)malloc((size_t)lines * 16 + 128);
    size_t n = (size_t)sprintf(s, "#version 420 core\nout vec4 o;\nvoid main()\n{\n    float c = 0.0;\n");
    for (long i = 0; i < lines; ++i) {
        memcpy(s + n, "    c += 0.001;\n", 16);
        n += 16;
    }
    sprintf(s + n, "    o = vec4(c);\n}\n");
    return s;
}

static GLuint compile(GLenum type, const char* text, int parallel, double* call, double* done)
{
    const double t0 = glfwGetTime();
    GLuint sh = glCreateShader(type);
    glShaderSource(sh, 1, &text, NULL);
    glCompileShader(sh);
    *call = glfwGetTime() - t0;
    GLint st = 0;
    while (parallel && !st)
        glGetShaderiv(sh, GL_COMPLETION_STATUS_KHR, &st);
    glGetShaderiv(sh, GL_COMPILE_STATUS, &st);
    *done = glfwGetTime() - t0;
    if (!st) {
        glDeleteShader(sh);
        return 0;
    }
    return sh;
}

static void measure(const char* text, int parallel)
{
    size_t lines = 0;
    for (const char* p = text; *p; ++p)
        lines += *p == '\n';
    double vcall, vdone, call, done;
    const GLuint vs = compile(GL_VERTEX_SHADER, kVertex, parallel, &vcall, &vdone);
    const double t0 = glfwGetTime();
    const GLuint fs = compile(GL_FRAGMENT_SHADER, text, parallel, &call, &done);
    GLint linked = 0;
    if (vs && fs) {
        GLuint prog = glCreateProgram();
        glAttachShader(prog, vs);
        glAttachShader(prog, fs);
        glLinkProgram(prog);
        glGetProgramiv(prog, GL_LINK_STATUS, &linked);
        glDeleteProgram(prog);
    }
    printf("bytes %zu lines %zu compile-call %.3f s compiled %.3f s linked %.3f s %s\n", strlen(text), lines,
           call, done, glfwGetTime() - t0, linked ? "ok" : "FAILED");
    fflush(stdout);
    glDeleteShader(vs);
    glDeleteShader(fs);
}

int main(int argc, char** argv)
{
    if (!glfwInit())
        return 1;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* w = glfwCreateWindow(64, 64, "shader_compile_cost", NULL, NULL);
    if (!w)
        return 1;
    glfwMakeContextCurrent(w);
    const int parallel = epoxy_has_gl_extension("GL_KHR_parallel_shader_compile");
    if (parallel)
        glMaxShaderCompilerThreadsKHR(0xFFFFFFFFu);
    printf("renderer %s; GL_KHR_parallel_shader_compile %s\n", (const char*)glGetString(GL_RENDERER),
           parallel ? "offered" : "absent");
    const int generated = argc > 1 && strcmp(argv[1], "-lines") == 0;
    for (int i = generated ? 2 : 1; i < argc; ++i) {
        char* text = generated ? trivial_lines(atol(argv[i])) : read_all(argv[i]);
        if (!text) {
            fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        if (!generated)
            printf("%s: ", argv[i]);
        measure(text, parallel);
        free(text);
    }
    glfwDestroyWindow(w);
    glfwTerminate();
    return 0;
}
