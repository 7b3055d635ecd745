// ruler.h: what the editor says about a row: the ruler's label of a line
// of the grid, at any zoom, and the place the status line gives.
//
// A line of the grid stands for rows row..row+per-1 (zoom.h). Its label
// names the row it starts on, and the bar or beat that starts among its rows:
// at 8 rows a line and 12 rows a beat, the line of rows 488-495 holds the
// start of bar 11's second beat (row 492), so it reads `  488  .2`. A line
// where a bar starts gives the bar's number instead; with several beats in
// a line, the first is named.
//
// Pure functions of the model's rows of a beat and of a bar. Threads: any.
#ifndef QUILLMERE_EDITOR_RULER_H
#define QUILLMERE_EDITOR_RULER_H

#include "model.h"

#include <string>

// What starts among a line's rows.
struct LineMark {
    int bar = -1;   // the bar that starts there (from 0), or -1
    int beat = -1;  // the first beat that starts there, of its bar (from 0), or -1
};

// What starts in the line of rows row..row+per-1 (per below 1 counts as 1).
LineMark ruler_mark(const EditorModel& m, int row, int per);

// The ruler's text for that line: "  488  .2", "  480  11", "  490".
std::string ruler_label(int row, const LineMark& mark);

// The status line's place of `row`: "row 492  bar 11 beat 2  20.50 s",
// at `rows_per_second`.
std::string ruler_place(const EditorModel& m, int row, double rows_per_second);

#endif
