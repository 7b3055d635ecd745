// The ruler's labels at every zoom, and the status line's place of a row.
#include "ruler.h"

#include "options.h"
#include "zoom.h"

#include <gtest/gtest.h>

#include <string>

TEST(Ruler, EachLineNamesTheBarOrBeatThatStartsInIt)
{
    // 12 rows a beat, 48 a bar (the defaults), and 11.25 / 45 (128 BPM at
    // 24 rows a second: beats start at 0, 12, 23, 34, 45, ...).
    struct {
        double beat, bar;
        int row, per;
        const char* label;
    } cases[] = {
        {12, 48, 488, 8, "  488  .2"},  // bar 11's beat 2 starts at 492
        {12, 48, 512, 8, "  512  .4"},  // beat 4 at 516
        {12, 48, 480, 8, "  480  11"},   {12, 48, 496, 8, "  496"},       {12, 48, 491, 1, "  491"},
        {12, 48, 492, 1, "  492  .2"},   {12, 48, 490, 2, "  490"},       {12, 48, 492, 2, "  492  .2"},
        {12, 48, 489, 3, "  489"},       {12, 48, 435, 3, "  435"},       {12, 48, 444, 3, "  444  .2"},
        {12, 48, 444, 4, "  444  .2"},   {12, 48, 486, 6, "  486"},       {12, 48, 486, 12, "  486  .2"},
        {12, 48, 504, 24, "  504  .3"},  {12, 48, 456, 24, "  456  .3"},  {12, 48, 480, 48, "  480  11"},
        {12, 48, 0, 8, "    0   1"},     {11.25, 45, 32, 8, "   32  .4"},  // beat 4 starts at 34 (33.75)
        {11.25, 45, 40, 8, "   40   2"},                                   // bar 2 at 45
        {11.25, 45, 88, 4, "   88   3"},                                   // bar 3 at 90
        {11.25, 45, 92, 4, "   92"},
    };
    for (const auto& c : cases) {
        EditorModel m;
        m.rows_per_beat = c.beat;
        m.rows_per_bar = c.bar;
        EXPECT_EQ(ruler_label(c.row, ruler_mark(m, c.row, c.per)), c.label)
            << c.row << " at " << c.per << " rows a line, " << c.beat << "/" << c.bar;
    }
}

TEST(Ruler, EveryBeatIsNamedOnceAtEveryZoom)
{
    // Over four bars, each beat's start appears in exactly one line's label,
    // as its own beat number, at each zoom whose lines are no longer than a
    // beat.
    EditorModel m;
    for (int level = 0; level < zoom_level_count; level++) {
        const int per = zoom_rows_per_line(level);
        if (per > 12)
            continue;
        int named = 0;
        for (int row = 0; row < 4 * 48; row += per) {
            const LineMark mark = ruler_mark(m, row, per);
            const int beat_row = (row + 11) / 12 * 12;  // the first beat start at or after row
            if (beat_row <= row + per - 1) {
                EXPECT_EQ(mark.beat, m.beat_in_bar(beat_row)) << row << " at " << per;
                named++;
            } else {
                EXPECT_EQ(mark.beat, -1) << row << " at " << per;
            }
        }
        EXPECT_EQ(named, 16) << per;
    }
}

TEST(Ruler, ThePlaceGivesRowBarBeatAndSeconds)
{
    struct {
        int row;
        const char* place;
    } cases[] = {
        {0, "row 0  bar 1 beat 1  0.00 s"},
        {492, "row 492  bar 11 beat 2  20.50 s"},
        {935, "row 935  bar 20 beat 2  38.96 s"},
    };
    EditorModel m;
    for (const auto& c : cases)
        EXPECT_EQ(ruler_place(m, c.row, editor_rows_per_second), c.place) << c.row;
}
