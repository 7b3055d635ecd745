// Rewriting a track's text with its comments kept: moving rows (retime) and
// merging a new set of keys (the editor's save).
#include "track_text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string annotated =
    "# focus pull\n"
    "\n"
    "0    2.5  smooth   # bar 1\n"
    "96   0.8  step     # hold until the drop\n"
    "  # a comment between keys\n"
    "192  4    linear\n"
    "# the end\n";

}  // namespace

TEST(TrackTextLines, SplitsAndJoinsByteForByte)
{
    for (const std::string& text :
         {annotated, std::string(""), std::string("0 1 step"), std::string("0 1 step\r\n5 2 ramp\r\n")}) {
        std::vector<TextLine> lines;
        std::string err;
        ASSERT_TRUE(text_lines_split(text, &lines, &err)) << err;
        EXPECT_EQ(text_lines_join(lines), text);
    }
    std::vector<TextLine> lines;
    std::string err;
    ASSERT_TRUE(text_lines_split(annotated, &lines, &err));
    std::vector<int> key_rows;
    for (const TextLine& l : lines)
        if (l.is_key)
            key_rows.push_back(l.key.row);
    EXPECT_EQ(key_rows, (std::vector<int>{0, 96, 192}));
}

TEST(TrackTextLines, RefusesBadTextWithTheLibrarysMessage)
{
    std::vector<TextLine> lines;
    std::string err;
    EXPECT_FALSE(text_lines_split("0 1 step\n0 2 step\n", &lines, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(err.substr(0, 2), "2:") << err;
}

TEST(TrackTextLines, SetRowChangesOnlyTheRow)
{
    std::vector<TextLine> lines;
    std::string err;
    ASSERT_TRUE(text_lines_split(annotated, &lines, &err));
    text_lines_set_row(&lines[2], 12);
    text_lines_set_row(&lines[3], 100000);
    text_lines_set_row(&lines[5], -4);
    EXPECT_EQ(text_lines_join(lines),
              "# focus pull\n\n12    2.5  smooth   # bar 1\n100000   0.8  step     # hold until the drop\n"
              "  # a comment between keys\n-4  4    linear\n# the end\n");
}

TEST(TrackTextLines, MergeKeepsCommentsAndPlacesNewKeys)
{
    struct {
        const char* what;
        std::string text;
        std::vector<track_key> keys;
        std::string expected;
    } cases[] = {
        {"the same keys: the same bytes",
         annotated,
         {{0, 2.5f, KEY_SMOOTH}, {96, 0.8f, KEY_STEP}, {192, 4.0f, KEY_LINEAR}},
         annotated},
        {"a changed value keeps its comment",
         annotated,
         {{0, 2.5f, KEY_SMOOTH}, {96, 1.25f, KEY_RAMP}, {192, 4.0f, KEY_LINEAR}},
         "# focus pull\n\n0    2.5  smooth   # bar 1\n96 1.25 ramp  # hold until the drop\n"
         "  # a comment between keys\n192  4    linear\n# the end\n"},
        {"a removed key loses its line",
         annotated,
         {{0, 2.5f, KEY_SMOOTH}, {192, 4.0f, KEY_LINEAR}},
         "# focus pull\n\n0    2.5  smooth   # bar 1\n  # a comment between keys\n192  4    linear\n# the "
         "end\n"},
        {"new keys before, between and after",
         annotated,
         {{-5, 1.0f, KEY_STEP},
          {0, 2.5f, KEY_SMOOTH},
          {50, 0.1f, KEY_LINEAR},
          {96, 0.8f, KEY_STEP},
          {192, 4.0f, KEY_LINEAR},
          {300, 7.0f, KEY_STEP}},
         "# focus pull\n\n-5 1 step\n0    2.5  smooth   # bar 1\n50 0.1 linear\n96   0.8  step     # hold "
         "until the drop\n"
         "  # a comment between keys\n192  4    linear\n300 7 step\n# the end\n"},
        {"no keys left: the comments stay",
         annotated,
         {},
         "# focus pull\n\n  # a comment between keys\n# the end\n"},
        {"an empty file", "", {{0, 1.0f, KEY_STEP}, {12, 2.0f, KEY_RAMP}}, "0 1 step\n12 2 ramp\n"},
        {"only a header without a line ending", "# header", {{0, 1.0f, KEY_STEP}}, "# header\n0 1 step\n"},
        {"a last key line without an ending",
         "0 1 step",
         {{0, 1.0f, KEY_STEP}, {5, 2.0f, KEY_STEP}},
         "0 1 step\n5 2 step\n"},
        {"CRLF lines stay CRLF",
         "# h\r\n0 1 step\r\n",
         {{0, 1.0f, KEY_STEP}, {5, 2.0f, KEY_STEP}},
         "# h\r\n0 1 step\r\n5 2 step\r\n"},
    };
    for (const auto& c : cases) {
        std::vector<TextLine> lines;
        std::string err;
        ASSERT_TRUE(text_lines_split(c.text, &lines, &err)) << c.what << ": " << err;
        text_lines_merge(&lines, c.keys);
        EXPECT_EQ(text_lines_join(lines), c.expected) << c.what;
        // What was written reads back as exactly the keys.
        std::vector<TextLine> back;
        ASSERT_TRUE(text_lines_split(c.expected, &back, &err)) << c.what;
        std::vector<int> rows;
        for (const TextLine& l : back)
            if (l.is_key)
                rows.push_back(l.key.row);
        EXPECT_EQ(rows.size(), c.keys.size()) << c.what;
    }
}
