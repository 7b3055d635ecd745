// The row map shared by `tracktool retime` and the editor's block moves.
#include "row_map.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

TEST(RowMap, ShiftsAndScalesFromItsFirstRow)
{
    // Each case maps one row through its map: {0, 120, 128, 0} takes row 12 to 12*120/128 = 11.25,
    // rounded to 11, and row 8 to 7.5, rounded away from zero to 8. {768, 1, 1, 96} leaves 767
    // alone and sends 1000 to 1096.
    struct {
        const char* what;
        RowMap map;
        int row, expected;
    } cases[] = {
        {"identity", row_map_identity(), 123, 123},
        {"before the first row: stays", {768, 1, 1, 96}, 767, 767},
        {"2 bars later from bar 17", {768, 1, 1, 96}, 768, 864},
        {"2 bars later, further on", {768, 1, 1, 96}, 1000, 1096},
        {"120 to 128 BPM: beat 1 is row 11.25 -> 11", {0, 120, 128, 0}, 12, 11},
        {"120 to 128 BPM: bar 2 is row 45", {0, 120, 128, 0}, 48, 45},
        {"120 to 128 BPM: half a row rounds away from 0", {0, 120, 128, 0}, 8, 8},
        {"scaled from a later row", {100, 2, 1, 0}, 110, 120},
        {"earlier by a bar", {96, 1, 1, -48}, 96, 48},
    };
    for (const auto& c : cases) {
        // -999 matches no expected row, so a call that reports success without writing its output
        // fails the next check.
        int out = -999;
        EXPECT_TRUE(row_map_apply(c.map, c.row, &out)) << c.what;
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

TEST(RowMap, RefusesRowsOutsideTheIntRangeAndBadScales)
{
    // Each of the first three calls would leave the int range: INT_MAX + 1, INT_MAX/2 * 3, and
    // INT_MIN + 5 - 10, which falls below INT_MIN. The last two maps have a zero in their scale.
    int out = 0;
    EXPECT_FALSE(row_map_apply(RowMap{0, 1, 1, 1}, INT_MAX, &out));
    EXPECT_FALSE(row_map_apply(RowMap{0, 3, 1, 0}, INT_MAX / 2, &out));
    EXPECT_FALSE(row_map_apply(RowMap{INT_MIN, 1, 1, -10}, INT_MIN + 5, &out));
    EXPECT_FALSE(row_map_apply(RowMap{0, 1, 0, 0}, 5, &out)) << "a zero denominator";
    EXPECT_FALSE(row_map_apply(RowMap{0, 0, 1, 0}, 5, &out)) << "a zero scale";
}

TEST(RowMap, MapsAscendingRowsOrRefusesWhenTheyMeet)
{
    // On refusal the rows stay as given and err names the first pair that would meet. Under {0, 1,
    // 2, 0}, row 1 halves to 0.5, rounded to 1, and row 2 halves to 1, so they meet. An empty list
    // succeeds with no error.
    struct {
        const char* what;
        RowMap map;
        std::vector<int> rows, after;
        std::string err;
    } cases[] = {
        {"bars later from bar 17", {768, 1, 1, 96}, {0, 767, 768, 900}, {0, 767, 864, 996}, ""},
        {"halved: 1 and 2 meet",
         {0, 1, 2, 0},
         {0, 1, 2},
         {0, 1, 2},
         "row 2 would move to row 1, not after row 1 (from row 1)"},
        {"earlier onto an unmoved row",
         {10, 1, 1, -5},
         {6, 10},
         {6, 10},
         "row 10 would move to row 5, not after row 6 (from row 6)"},
        {"out of range", {0, 1, 1, INT_MAX}, {0, 1}, {0, 1}, "row 1 moves outside the row range"},
        {"no rows", {0, 5, 1, 3}, {}, {}, ""},
    };
    for (const auto& c : cases) {
        std::vector<int> rows = c.rows;
        std::string err;
        EXPECT_EQ(row_map_rows(c.map, &rows, &err), c.err.empty()) << c.what;
        EXPECT_EQ(rows, c.after) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
    }
}
