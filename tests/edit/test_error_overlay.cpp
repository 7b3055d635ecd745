// The error overlay's layout (src/edit/error_overlay): whatever bytes a
// driver's log holds, the letters stay inside the font's table and the frame.
#include "error_overlay.h"

#include "sync.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

namespace {

// error_overlay_layout returns n vertices of two floats (x, y) in a buffer the caller frees. The
// helper copies them out and gives an empty vector when no buffer came back.
std::vector<float> layout(const std::string& text, int width, int height)
{
    float* v = nullptr;
    const int n = error_overlay_layout(text.c_str(), width, height, &v);
    std::vector<float> out(v, v + (v ? 2 * n : 0));
    free(v);
    return out;
}

TEST(ErrorOverlayLayout, BytesWithoutALetterAreDrawnAsTheirEscapesInsideTheFrame)
{
    // Terminal escape sequences, high bytes and control bytes inside an otherwise ordinary driver
    // line.
    const std::string hostile =
        "shaders/scene.frag:3:1: error: #error \x1b]0;owned\x07\x1b[2J \xff\xfe\x80\x7f\x01";
    char shown[SYNC_PRINTABLE_SIZE(128)];
    // The overlay must lay this out exactly as it lays out sync_printable's escaped form, so raw
    // bytes are never drawn as themselves.
    sync_printable(hostile.c_str(), shown, sizeof(shown));
    struct {
        const char* what;
        std::string text, same_as;
    } cases[] = {
        {"escape sequences and high bytes", hostile, shown},
        {"a tab", "a\tb", "a b"},
        {"every byte from 1 to 255",
         [] {
             std::string all;
             for (int c = 1; c < 256; ++c)
                 all += (char)c;
             return all;
         }(),
         ""},
    };
    const int width = 320, height = 180; /* letters at their own size */
    for (const auto& c : cases) {
        const std::vector<float> v = layout(c.text, width, height);
        ASSERT_GT(v.size(), 12u) << c.what;
        // An empty same_as means there is no text to compare with; only the bounds below are
        // checked.
        if (!c.same_as.empty()) {
            EXPECT_EQ(v, layout(c.same_as, width, height)) << c.what;
        }
        // Each x must lie in [0, width] and each y in [0, height].
        for (size_t i = 0; i < v.size(); i += 2) {
            EXPECT_GE(v[i], 0.0f) << c.what;
            EXPECT_LE(v[i], (float)width) << c.what;
            EXPECT_GE(v[i + 1], 0.0f) << c.what;
            EXPECT_LE(v[i + 1], (float)height) << c.what;
        }
    }
    // Empty text gives no vertices at all.
    EXPECT_TRUE(layout("", width, height).empty());
}

}  // namespace
