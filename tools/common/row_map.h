// row_map.h: moving keys along the timeline when the music changes.
//
// A row map shifts and scales the rows from a first row on and leaves the
// rows before it alone:
//
//   row < from:   row
//   row >= from:  from + round((row - from) * num / den) + shift
//
// `tracktool retime` applies one map to whole text tracks (a new tempo is a
// scale of old/new BPM; new bars are a shift), and the sync editor moves a
// block of rows with the same map, so both place a key on the same row.
// Rounding is to the nearest row, halves away from zero.
//
// A zero-filled map is not valid (den 0); row_map_identity gives the neutral
// one. Pure functions, no state, no allocation outside the vector they fill.
#ifndef QUILLMERE_ROW_MAP_H
#define QUILLMERE_ROW_MAP_H

#include <string>
#include <vector>

// One shift-and-scale of rows; see the top of this file.
struct RowMap {
    int from = 0;    // first row that moves; earlier rows stay
    long num = 1;    // scale numerator, positive
    long den = 1;    // scale denominator, positive
    long shift = 0;  // rows added after scaling
};

// The map that leaves every row where it is.
RowMap row_map_identity();

// The new row of `row`; false when it falls outside the int range.
bool row_map_apply(const RowMap& m, int row, int* out);

// Maps every row of `rows` (ascending) in place. False, with `err` naming
// the first offending row and `rows` unchanged, when a row leaves the int
// range or two rows land on the same row (or out of order).
bool row_map_rows(const RowMap& m, std::vector<int>* rows, std::string* err);

#endif
