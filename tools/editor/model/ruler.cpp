// ruler.cpp: see ruler.h.
#include "ruler.h"

#include <algorithm>
#include <cstdio>

LineMark ruler_mark(const EditorModel& m, int row, int per)
{
    LineMark mark;
    const int last = row + std::max(1, per) - 1;
    // A line holds at most 48 rows: looking at each is cheap, and follows the
    // model's own rule for where a fractional beat starts.
    for (int r = std::max(0, row); r <= last; r++) {
        if (mark.bar < 0 && m.starts_bar(r)) mark.bar = m.bar_of(r);
        if (mark.beat < 0 && m.starts_beat(r)) mark.beat = m.beat_in_bar(r);
        if (mark.bar >= 0 && mark.beat >= 0) break;
    }
    return mark;
}

std::string ruler_label(int row, const LineMark& mark)
{
    char buf[48];
    if (mark.bar >= 0)
        std::snprintf(buf, sizeof(buf), "%5d %3d", row, mark.bar + 1);
    else if (mark.beat >= 0)
        std::snprintf(buf, sizeof(buf), "%5d  .%d", row, mark.beat + 1);
    else
        std::snprintf(buf, sizeof(buf), "%5d", row);
    return buf;
}

std::string ruler_place(const EditorModel& m, int row, double rows_per_second)
{
    char buf[96];
    std::snprintf(buf, sizeof(buf), "row %d  bar %d beat %d  %.2f s", row, m.bar_of(row) + 1,
                  m.beat_in_bar(row) + 1, row / std::max(1e-9, rows_per_second));
    return buf;
}
