// Which track names the editor takes: none that reaches outside the tracks
// folder or whose file name would be cut, and how names are shown.
#include "track_names.h"

#include <gtest/gtest.h>

#include <string>

// The file-name limit traced: 251 'n's plus ".txt" is 255 bytes and passes, while 252 makes 256.
// 83 ':'s take 249 bytes and 84 take 252, so with ".txt" they make 253 and 256. 250 'n's plus ':'
// make 250 + 3 + 4 = 257. ".." is refused only as a whole segment between separators, so
// "post:..", "a..b" and "..x" pass, and bytes of 0x80 and above aren't control characters.
TEST(TrackNames, NamesThatLeaveTheFolderOrWouldBeCutAreRefused)
{
    struct {
        std::string name, refusal;
    } cases[] = {
        {"scene:dof.focus", ""},
        {"post:..", ""},
        {"a..b", ""},
        {"..x", ""},
        {"/etc/passwd", "it starts with '/'"},
        {"\\\\host\\share", "it starts with '\\'"},
        {"..", "it holds a '..' segment"},
        {"../../../victim/secret", "it holds a '..' segment"},
        {"scene/../../x", "it holds a '..' segment"},
        {"scene\\..", "it holds a '..' segment"},
        {"C:evil", "it starts with a drive letter ('C:')"},
        {"z:", "it starts with a drive letter ('z:')"},
        {"scene/dof", "it holds a path separator ('/')"},
        {"post\\fade", "it holds a path separator ('\\')"},
        {"scene:", ""},
        {std::string("a\0b", 3), "it holds a NUL byte"},
        {std::string("\0", 1), "it holds a NUL byte"},
        {"a\nb", "it holds a control character (0x0A)"},
        {"\x1b[2Jscene", "it holds a control character (0x1B)"},
        {"post\x7f", "it holds a control character (0x7F)"},
        {"caf\xc3\xa9", ""},
        // File names of at most 255 bytes: "NAME.txt", where each byte that
        // is not a letter, digit, '.', '/' or '_' takes three.
        {std::string(251, 'n'), ""},
        {std::string(252, 'n'), "its file name would be longer than 255 bytes"},
        {std::string(4096, 'n'), "its file name would be longer than 255 bytes"},
        {std::string(83, ':'), ""},
        {std::string(84, ':'), "its file name would be longer than 255 bytes"},
        {std::string(250, 'n') + ":", "its file name would be longer than 255 bytes"},
    };
    // Only the first 40 bytes and the size are printed on failure, so the 4096-byte case doesn't
    // flood the output.
    for (const auto& c : cases)
        EXPECT_EQ(track_name_refusal(c.name), c.refusal)
            << c.name.substr(0, 40) << " (" << c.name.size() << ")";
}

// Tabs, newlines and 0x7F each become '?'. A name is kept whole up to 48 bytes, and a longer one
// is cut to 48 bytes followed by "...".
TEST(TrackNames, ShownNamesStayOnOneShortLine)
{
    struct {
        std::string name, shown;
    } cases[] = {
        {"scene:dof.focus", "scene:dof.focus"},
        {"a\nb\tc\x7f", "a?b?c?"},
        {std::string(48, 'n'), std::string(48, 'n')},
        {std::string(49, 'n'), std::string(48, 'n') + "..."},
        {std::string(4096, 'n'), std::string(48, 'n') + "..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown_track_name(c.name), c.shown);
}

// Headers keep what tells the columns apart at any width: here a width in
// characters.
TEST(TrackNames, LabelsKeepTheDistinguishingPartsAtAnyWidth)
{
    // Names that share their endings and their "scene:" start, so a label must keep the parts that
    // tell them apart, such as "bulb3".
    const std::vector<std::string> bulbs = {
        "scene:bulb0.power.mode", "scene:bulb1.power.mode", "scene:bulb2.power.mode",
        "scene:bulb3.power.mode", "scene:bulb4.power.mode", "post:glitch",
        "post:fade.white",        "scene:camera.pos.x",     "scene:light.pos.x"};
    struct {
        const char* what;
        std::vector<std::string> names;
        size_t index;
        // The room for the label, measured with the chars function below; a cut part ends in '.',
        // which counts toward the width, so "bulb3 mo." fills exactly 9.
        float width;
        std::string label;
    } cases[] = {
        {"bulb3 among five", bulbs, 3, 80, "bulb3 mode"},
        {"bulb3, narrow: the last part shortens", bulbs, 3, 9, "bulb3 mo."},
        {"bulb3, narrower: the last part goes", bulbs, 3, 6, "bulb3"},
        {"bulb3, very narrow: the distinct part keeps its end", bulbs, 3, 2, "b3"},
        {"bulb3 in one character", bulbs, 3, 1, "3"},
        {"a folded group's name", bulbs, 5, 6, "glitch"},
        {"a folded group's name, narrow", bulbs, 5, 4, "gli."},
        {"a lone last part", bulbs, 6, 80, "white"},
        {"pos.x against pos.x: the part before pos", bulbs, 7, 80, "camera x"},
        {"a name of one part among names ending alike", {"x", "scene:camera.pos.x"}, 0, 80, "x"},
        {"... and the other one", {"x", "scene:camera.pos.x"}, 1, 80, "pos x"},
        {"a name of one part in no room", {"x", "scene:camera.pos.x"}, 0, 0, "x"},
        {"a name lined up at the end with a longer one", {"a.b", "x:a.b"}, 1, 80, "x b"},
        {"names alike but for their first part",
         {"post:fade.white", "scene:fade.white"},
         1,
         80,
         "scene white"},
        {"UTF-8 is never cut inside a character", {"p:\xc3\xa9t\xc3\xa9"}, 0, 2, "\xc3\xa9."},
    };
    // Counts UTF-8 characters by counting every byte that isn't a continuation byte (10xxxxxx).
    // The last case's 2 is therefore one two-byte character plus '.'.
    const auto chars = [](const std::string& s) {
        float n = 0;
        for (unsigned char c : s)
            n += (c & 0xC0) != 0x80 ? 1.0f : 0.0f;
        return n;
    };
    for (const auto& c : cases) {
        // Labels are computed for the whole list at once, because which parts tell a name apart
        // depends on all the other names.
        const std::vector<TrackLabel> labels = track_labels(c.names);
        ASSERT_EQ(labels.size(), c.names.size()) << c.what;
        EXPECT_EQ(fit_track_label(labels[c.index], c.width, chars), c.label) << c.what;
    }
}
