// Text shown on a terminal or the screen: every byte a terminal or a bitmap
// font could take for something else becomes a visible escape.
#include "sync.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace {

// Each case pairs input bytes with the exact text expected. Bytes 0x20 to 0x7e, tab and newline
// pass unchanged. Every other byte becomes a backslash, x and two lowercase hex digits, including
// carriage return, DEL and each byte of a UTF-8 sequence.
TEST(Printable, EscapesEveryByteOutsidePrintableAsciiButTabAndNewline)
{
    struct {
        const char *text, *shown;
    } cases[] = {
        { "", "" },
        { "plain text ~ 0x20-0x7e", "plain text ~ 0x20-0x7e" },
        { "tab\tand\nnewline", "tab\tand\nnewline" },
        { "C:\\shaders\\scene.frag", "C:\\shaders\\scene.frag" },
        { "\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J" },
        { "\x01\x1f\r\x0b\x0c", "\\x01\\x1f\\x0d\\x0b\\x0c" },
        { "del\x7f", "del\\x7f" },
        { "\x80\xfe\xff", "\\x80\\xfe\\xff" },
        { "caf\xc3\xa9", "caf\\xc3\\xa9" },
    };
    for (const auto &c : cases) {
        char out[128];
        EXPECT_EQ(std::string(sync_printable(c.text, out, sizeof(out))), c.shown) << c.shown;
    }
    // The buffer starts as "x", so the empty result for a null input shows a terminator was
    // written over the old text.
    char out[8] = "x";
    EXPECT_STREQ(sync_printable(nullptr, out, sizeof(out)), "");
}

// Worked case: "ab\xff" needs 2 bytes, then 4 for the escape, then 1 for the terminator, 7 in all.
// With a size of 6 the escape is dropped whole, giving "ab", never a partial escape.
TEST(Printable, CutsBeforeAnEscapeThatDoesNotFitAndNeverOverruns)
{
    struct {
        const char *text;
        size_t size;
        const char *shown;
    } cases[] = {
        { "abcdef", 4, "abc" },     { "ab\xff", 6, "ab" }, { "ab\xff", 7, "ab\\xff" },
        { "\xff\xff", 5, "\\xff" }, { "anything", 1, "" },
    };
    for (const auto &c : cases) {
        char out[16];
        // Prefilling with '#' lets the check on out[size] prove nothing past the given size was
        // written, even when the size is 0.
        memset(out, '#', sizeof(out));
        EXPECT_EQ(out, sync_printable(c.text, out, c.size));
        EXPECT_STREQ(out, c.shown) << c.text << " in " << c.size;
        EXPECT_EQ(out[c.size], '#');
    }
    char untouched = '#';
    sync_printable("abc", &untouched, 0);
    EXPECT_EQ(untouched, '#');
    // The worst case for three input bytes is 3 × 4 = 12 characters, plus the terminator, 13.
    EXPECT_EQ(SYNC_PRINTABLE_SIZE(3), 13);
}

// Parse errors give the line number, then quote the field through the same escaping, so control
// bytes in a track file appear only as escapes.
TEST(Printable, TrackTextErrorsEchoTheFilesWordsAsPrintableText)
{
    struct {
        const char *text, *err;
    } cases[] = {
        { "0 1 \x1b[2J\n", "1: unknown type '\\x1b[2J' (step, linear, smooth or ramp)" },
        { "\xff\xfe 1 step\n", "1: bad row '\\xff\\xfe'" },
        { "0 1 step\n1 2 step \x07\n", "2: expected ROW VALUE TYPE, got an extra field '\\x07'" },
    };
    for (const auto &c : cases) {
        sync_track t = {};
        char err[SYNC_WHY_MAX] = "";
        EXPECT_EQ(sync_parse_track_text(c.text, strlen(c.text), &t, err), -1) << c.err;
        EXPECT_STREQ(err, c.err);
        sync_clear_track(&t);
    }
}

}  // namespace
