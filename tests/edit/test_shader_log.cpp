// The driver logs rewritten as FILE:LINE:COL: lines (src/shader_log).
#include "shader_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The path put in front of every rewritten location.
const char* const kFile = "shaders/post.frag";

std::string rewrite(const char* log, size_t out_size = 1 << 16)
{
    // One byte more than out_size, filled with '#'. If that last byte changes, the rewrite wrote
    // past its limit. The returned count must equal the text's length.
    std::vector<char> out(out_size + 1, '#');
    const size_t n = shader_log_rewrite(kFile, log, out.data(), out_size);
    EXPECT_EQ(out[out_size], '#') << "wrote past the buffer";
    // With out_size 0 not even a terminator fits, so the buffer is not read as a string.
    const std::string text = out_size ? std::string(out.data()) : std::string();
    EXPECT_EQ(n, text.size());
    return text;
}

// Mesa's candidate list for a misspelt sampler, `count` candidates long.
std::string mesa_candidates(int count)
{
    // Mesa's shape: an undeclared name, then a "candidates are:" line followed by `count` indented
    // candidates at the same location.
    std::string log =
        "0:8(22): error: `uSceneTx' undeclared\n"
        "0:8(14): error: no matching function for call to `texture(error, vec2)'; "
        "candidates are:\n";
    for (int i = 0; i < count; ++i)
        log += "0:8(14): error:    vec4 texture(sampler" + std::to_string(i) + "D, float)\n";
    return log;
}

// Each driver's location form becomes FILE:LINE[:COL]. Mesa "0:194(2):" gives :194:2, NVIDIA
// "0(194) :" gives :194, and "ERROR: 0:194:" gives :194: error. A line without a location is
// passed through as it is. CR and empty lines go, and the last line gains its newline. A line
// number followed by a letter, or an 11-digit one, is not taken as a location.
TEST(ShaderLog, EachDriversLinesBecomeFileLineColumnLines)
{
    // After a "candidates are:" line, an indented run of three is kept whole. A run of four or
    // more keeps its first two lines and replaces the rest with a count: 54 candidates give "...
    // and 52 more lines", and 4 give "... and 2". Lines after the run are rewritten as usual.
    const struct {
        const char* driver;
        std::string log;
        std::string out;
    } cases[] = {
        {"Mesa", "0:194(2): error: syntax error, unexpected ';'\n",
         "shaders/post.frag:194:2: error: syntax error, unexpected ';'\n"},
        {"Mesa warning", "0:12(7): warning: `x' used uninitialized\n",
         "shaders/post.frag:12:7: warning: `x' used uninitialized\n"},
        {"NVIDIA", "0(194) : error C1008: undefined variable \"foo\"\n",
         "shaders/post.frag:194: error C1008: undefined variable \"foo\"\n"},
        {"AMD, Intel", "ERROR: 0:194: 'foo' : undeclared identifier\n",
         "shaders/post.frag:194: error: 'foo' : undeclared identifier\n"},
        {"AMD warning", "WARNING: 0:3: extension not supported\n",
         "shaders/post.frag:3: warning: extension not supported\n"},
        {"no location passes as it is", "ERROR: 1 compilation errors.  No code generated.\n",
         "ERROR: 1 compilation errors.  No code generated.\n"},
        {"link log", "error: fragment shader lacks `main'\n", "error: fragment shader lacks `main'\n"},
        {"empty lines, CR and a missing last newline", "\n0:1(1): error: a\r\n\n\n0:2(3): error: b",
         "shaders/post.frag:1:1: error: a\n"
         "shaders/post.frag:2:3: error: b\n"},
        {"not quite a location", "0:19x(2): error: a\n12345678901(1) : error C1: b\n",
         "0:19x(2): error: a\n12345678901(1) : error C1: b\n"},
        {"an indented line elsewhere stays", "0:1(1): error: a\n0:2(1): error:    b\n",
         "shaders/post.frag:1:1: error: a\nshaders/post.frag:2:1: error:    b\n"},
        {"a short run is kept whole",
         "0:5(1): error: x; candidates are:\n"
         "0:5(1): error:    a\n0:5(1): error:    b\n0:5(1): error:    c\n",
         "shaders/post.frag:5:1: error: x; candidates are:\n"
         "shaders/post.frag:5:1: error:    a\nshaders/post.frag:5:1: error:    b\n"
         "shaders/post.frag:5:1: error:    c\n"},
        {"a long run is cut to a count", mesa_candidates(54),
         "shaders/post.frag:8:22: error: `uSceneTx' undeclared\n"
         "shaders/post.frag:8:14: error: no matching function for call to `texture(error, vec2)'; "
         "candidates are:\n"
         "shaders/post.frag:8:14: error:    vec4 texture(sampler0D, float)\n"
         "shaders/post.frag:8:14: error:    vec4 texture(sampler1D, float)\n"
         "... and 52 more lines\n"},
        {"lines after a cut run", mesa_candidates(4) + "0:9(1): error: next\n",
         "shaders/post.frag:8:22: error: `uSceneTx' undeclared\n"
         "shaders/post.frag:8:14: error: no matching function for call to `texture(error, vec2)'; "
         "candidates are:\n"
         "shaders/post.frag:8:14: error:    vec4 texture(sampler0D, float)\n"
         "shaders/post.frag:8:14: error:    vec4 texture(sampler1D, float)\n"
         "... and 2 more lines\n"
         "shaders/post.frag:9:1: error: next\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.driver);
        EXPECT_EQ(rewrite(c.log.c_str()), c.out);
    }
}

// With room for the first line and its terminator, only the first line comes out. One byte less
// drops it entirely rather than cutting it. A zero-size buffer and a null log both give empty
// text.
TEST(ShaderLog, AFullBufferHoldsWholeLinesOnly)
{
    const char* log = "0:1(1): error: a\n0:2(1): error: b\n";
    const std::string first = "shaders/post.frag:1:1: error: a\n";
    EXPECT_EQ(rewrite(log, first.size() + 1), first);
    EXPECT_EQ(rewrite(log, first.size()), "");
    EXPECT_EQ(rewrite(log, 0), "");
    EXPECT_EQ(rewrite(nullptr), "");
}

}  // namespace
