// Rewriting a track's text with its comments kept: moving rows (retime) and
// merging a new set of keys (the editor's save).
#include "track_text_lines.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

// Seven lines: a header comment, a blank line, three keys with padded columns and trailing
// comments, an indented comment between keys and a closing comment. So lines[2], [3] and [5] are
// the key lines.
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
    // The texts include an empty string, a last line without an ending, and CRLF endings, and each
    // must join back to the same bytes.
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
    // Row 0 appears twice, so the split fails; the message starts with "2:", the line that repeats
    // the row.
    EXPECT_FALSE(text_lines_split("0 1 step\n0 2 step\n", &lines, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(err.substr(0, 2), "2:") << err;
}

TEST(TrackTextLines, SetRowChangesOnlyTheRow)
{
    std::vector<TextLine> lines;
    std::string err;
    ASSERT_TRUE(text_lines_split(annotated, &lines, &err));
    // Only the row digits change and the spacing after them stays, so "0    2.5" becomes "12
    // 2.5" and the value column shifts rather than being realigned.
    text_lines_set_row(&lines[2], 12);
    text_lines_set_row(&lines[3], 100000);
    text_lines_set_row(&lines[5], -4);
    EXPECT_EQ(text_lines_join(lines),
              "# focus pull\n\n12    2.5  smooth   # bar 1\n100000   0.8  step     # hold until the drop\n"
              "  # a comment between keys\n-4  4    linear\n# the end\n");
}

TEST(TrackTextLines, MergeKeepsCommentsAndPlacesNewKeys)
{
    // A key whose row, value and type match its line keeps that line byte for byte. A changed key
    // is rewritten with single spaces and padded so its comment keeps its column: "96   0.8  step
    // " and "96 1.25 ramp       " are both 19 bytes before the '#'. Keys without a line get a
    // plain "row value type" line in row order.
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
         "# focus pull\n\n0    2.5  smooth   # bar 1\n96 1.25 ramp       # hold until the drop\n"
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

TEST(TrackTextLines, NewKeysFindTheirSectionAndABarAndBeatComment)
{
    const std::string sections =
        "# h\n"
        "# -- intro (bars 1-2) --\n"
        "0 1 linear               # bar 1 beat 1\n"
        "60 2 step                # bar 2 beat 2\n"
        "\n"
        "# -- build (bars 3-4) --\n"
        "120 3 step               # bar 3 beat 3\n";
    // The three keys the sections text already holds; each case adds one and sorts by row, so
    // merge is given an ascending list.
    const std::vector<track_key> old = {{0, 1.0f, KEY_LINEAR}, {60, 2.0f, KEY_STEP}, {120, 3.0f, KEY_STEP}};
    // Where a new line lands: row 90 goes after row 60 but above the blank line and the next
    // section's header. Row 96, the first row of bar 3, goes under "# -- build (bars 3-4) --". Row
    // 200 goes after the last key.
    struct {
        const char* what;
        std::vector<track_key> added;
        std::string expected;
    } cases[] = {
        {"inside a section, between keys",
         {{50, 0.5f, KEY_STEP}},
         "# h\n# -- intro (bars 1-2) --\n0 1 linear               # bar 1 beat 1\n"
         "50 0.5 step              # bar 2 beat 1 +2\n60 2 step                # bar 2 beat 2\n\n"
         "# -- build (bars 3-4) --\n120 3 step               # bar 3 beat 3\n"},
        {"the end of a section stays above the next one's comments",
         {{90, 0.5f, KEY_STEP}},
         "# h\n# -- intro (bars 1-2) --\n0 1 linear               # bar 1 beat 1\n"
         "60 2 step                # bar 2 beat 2\n90 0.5 step              # bar 2 beat 4 +6\n\n"
         "# -- build (bars 3-4) --\n120 3 step               # bar 3 beat 3\n"},
        {"the start of a section goes under its comment",
         {{96, 0.5f, KEY_STEP}},
         "# h\n# -- intro (bars 1-2) --\n0 1 linear               # bar 1 beat 1\n"
         "60 2 step                # bar 2 beat 2\n\n# -- build (bars 3-4) --\n"
         "96 0.5 step              # bar 3 beat 1\n120 3 step               # bar 3 beat 3\n"},
        {"after the last key",
         {{200, 0.5f, KEY_RAMP}},
         "# h\n# -- intro (bars 1-2) --\n0 1 linear               # bar 1 beat 1\n"
         "60 2 step                # bar 2 beat 2\n\n# -- build (bars 3-4) --\n"
         "120 3 step               # bar 3 beat 3\n200 0.5 ramp             # bar 5 beat 1 +8\n"},
    };
    for (const auto& c : cases) {
        std::vector<TextLine> lines;
        std::string err;
        ASSERT_TRUE(text_lines_split(sections, &lines, &err)) << err;
        std::vector<track_key> keys = old;
        keys.insert(keys.end(), c.added.begin(), c.added.end());
        std::sort(keys.begin(), keys.end(),
                  [](const track_key& a, const track_key& b) { return a.row < b.row; });
        // With a grid, a new key's line gets a "bar N beat M +R" comment in the column of its
        // neighbours' comments, with bars and beats counted from 1. Row 50 is 2 rows into bar 2,
        // giving "bar 2 beat 1 +2". Row 90 is 42 rows into bar 2, and 42 = 3*12 + 6, giving "bar 2
        // beat 4 +6".
        TextGrid grid;
        grid.rows_per_beat = 12;
        grid.rows_per_bar = 48;
        text_lines_merge(&lines, keys, grid);
        EXPECT_EQ(text_lines_join(lines), c.expected) << c.what;
    }

    struct {
        int row;
        double beat, bar;
        std::string text;
    } bar_beats[] = {
        {0, 12, 48, "bar 1 beat 1"},     {191, 12, 48, "bar 4 beat 4 +11"},   {192, 12, 48, "bar 5 beat 1"},
        {12, 11.25, 45, "bar 1 beat 2"}, {22, 11.25, 45, "bar 1 beat 2 +10"}, {45, 11.25, 45, "bar 2 beat 1"},
        {57, 11.25, 45, "bar 2 beat 2"},
    };
    // Rows past a beat show in whole rows, and a zero remainder is left out. At 11.25 rows per
    // beat, row 22 is 10.75 rows past beat 2's start at 11.25 and shows "+10", while row 12, 0.75
    // past it, shows none. Row 191 at 12 and 48 is 3 bars and 47 rows in, so "bar 4 beat 4 +11".
    for (const auto& b : bar_beats) {
        TextGrid grid;
        grid.rows_per_beat = b.beat;
        grid.rows_per_bar = b.bar;
        EXPECT_EQ(text_bar_beat(b.row, grid), b.text) << b.row << " at " << b.beat;
    }
}
