// Which track names the editor takes: none that reaches outside the tracks
// folder or whose file name would be cut, and how names are shown.
#include "track_names.h"

#include <gtest/gtest.h>

#include <string>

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
    for (const auto& c : cases)
        EXPECT_EQ(track_name_refusal(c.name), c.refusal)
            << c.name.substr(0, 40) << " (" << c.name.size() << ")";
}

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
