// zoom.h: how many rows one line of the editor's grid shows.
//
// Zooming out lets a line stand for several rows (2, 3, 4, 6, 8, 12, 24 or
// 48), so that more of the piece fits on screen; zooming in goes back to a
// row a line. Keys never move: a line shows the first key of its rows, the
// cursor's line is the line holding the cursor's row, and beat and bar lines
// fall on the lines where a beat or bar starts. Ctrl+wheel and Ctrl+Plus /
// Ctrl+Minus step through the levels.
//
// Pure functions: no state. Threads: any.
#ifndef QUILLMERE_EDITOR_ZOOM_H
#define QUILLMERE_EDITOR_ZOOM_H

// Rows a line at each zoom level, level 0 first (one row a line).
const int zoom_levels[] = {1, 2, 3, 4, 6, 8, 12, 24, 48};

// Number of zoom levels.
const int zoom_level_count = (int)(sizeof(zoom_levels) / sizeof(zoom_levels[0]));

// The level `steps` levels in from `level` (positive: closer, fewer rows
// a line), clamped to the levels there are.
int zoom_step(int level, int steps);

// Rows a line at `level` (clamped).
int zoom_rows_per_line(int level);

// The first row of the grid's first line: the cursor's line a third of
// the way down `visible_lines`, lines starting at multiples of
// `rows_per_line`, never before row 0.
int zoom_first_row(int cursor_row, int visible_lines, int rows_per_line);

#endif
