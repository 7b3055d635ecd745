// The grid's zoom: its levels, its steps, and where the grid starts.
#include "zoom.h"

#include <gtest/gtest.h>

// The level after a step is level minus steps, held within 0 and zoom_level_count - 1: 1 - (-2) is
// 3, 0 - 1 stays 0, and 0 - (-100) stops on the last level.
TEST(Zoom, StepsThroughTheLevelsAndStopsAtTheEnds)
{
    struct {
        int level, steps, after, rows;
    } cases[] = {
        {0, -1, 1, 2},
        {1, -2, 3, 4},
        {3, 1, 2, 3},
        {0, 1, 0, 1},
        {0, -100, zoom_level_count - 1, 48},
        {zoom_level_count - 1, -1, zoom_level_count - 1, 48},
        {5, 5, 0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zoom_step(c.level, c.steps), c.after) << c.level << " " << c.steps;
        EXPECT_EQ(zoom_rows_per_line(zoom_step(c.level, c.steps)), c.rows) << c.level << " " << c.steps;
    }
    EXPECT_EQ(zoom_rows_per_line(-3), 1);
    EXPECT_EQ(zoom_rows_per_line(99), 48);
}

TEST(Zoom, TheGridStartsOnALineWithTheCursorAThirdDown)
{
    // Each case backs the cursor up by a third of the lines' rows, then rounds down to a multiple
    // of per, never below 0: 500 - 10 * 12 = 380 gives 372. With 0 lines there is no offset, and
    // per 0 acts as 1.
    struct {
        int cursor, lines, per, first;
    } cases[] = {
        {0, 30, 1, 0},      {10, 30, 1, 0},    {40, 30, 1, 30},   {40, 30, 4, 0},
        {400, 30, 4, 360},  {401, 30, 4, 360}, {403, 30, 4, 360}, {404, 30, 4, 364},
        {500, 30, 12, 372}, {500, 0, 1, 500},  {-5, 30, 1, 0},    {100, 30, 0, 90},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zoom_first_row(c.cursor, c.lines, c.per), c.first)
            << c.cursor << " " << c.lines << " " << c.per;
}
