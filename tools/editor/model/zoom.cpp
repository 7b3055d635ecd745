// zoom.cpp: see zoom.h.
#include "zoom.h"

#include <algorithm>

int zoom_step(int level, int steps)
{
    // Levels run from fine to coarse, so stepping in subtracts: from level 5 (8 rows), two steps
    // in gives level 3 (4 rows); results clamp to the table's range.
    return std::max(0, std::min(zoom_level_count - 1, level - steps));
}

int zoom_rows_per_line(int level)
{
    return zoom_levels[std::max(0, std::min(zoom_level_count - 1, level))];
}

int zoom_first_row(int cursor_row, int visible_lines, int rows_per_line)
{
    const int per = std::max(1, rows_per_line);
    const int cursor_line = std::max(0, cursor_row) / per;
    return std::max(0, cursor_line - std::max(1, visible_lines) / 3) * per;
}
