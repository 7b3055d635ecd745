// track_text_lines.h: a track's text file as lines, to rewrite its keys and
// keep everything else.
//
// Both `tracktool retime` and the sync editor's save change the keys of text
// files that people have annotated: a header that says what the track does,
// and a comment on each key naming its bar and beat. These functions split a
// text into lines, tell key lines from the rest with the library's own
// parser (sync_parse_track_text), and put a text back together with the
// comments where they were:
//   - text_lines_split checks the whole text first (the library's message,
//     with the line number), then marks each key line with its key;
//   - text_lines_set_row replaces a key line's row and nothing else;
//   - text_lines_merge makes the lines hold exactly a new set of keys: an
//     unchanged key keeps its line byte for byte, a changed one keeps its
//     comment in its column, a removed one loses its line, a new one gets a
//     line of its own after the key line before it. Given the rows of a beat
//     and a bar (TextGrid), a new key also finds its section and comment:
//     a comment line naming bars ("# -- build (bars 9-16) --") starts a
//     section at its first bar's row, and a new key before that row stays
//     above the section's comments; when a neighbouring key line has a
//     "# bar N beat B" comment, the new line gets one too
//     ("# bar 4 beat 4 +11": 11 rows into the beat), in the same column.
//
// Pure functions over strings; no I/O. Lines keep their own ending ("\n",
// "\r\n" or none for a last line without one).
#ifndef QUILLMERE_TRACK_TEXT_LINES_H
#define QUILLMERE_TRACK_TEXT_LINES_H

#include "sync.h"

#include <string>
#include <vector>

// One line of a track's text.
struct TextLine {
    std::string text;     // the line as written, its ending included
    bool is_key = false;  // true when the line holds a key
    track_key key = {};   // the key, when is_key
};

// Splits `text` into lines; false with `err` = "LINE: message" for bad text.
bool text_lines_split(const std::string& text, std::vector<TextLine>* lines, std::string* err);

// The lines put back together.
std::string text_lines_join(const std::vector<TextLine>& lines);

// Replaces the row of key line `line` with `row`, keeping its spacing and
// everything after the row.
void text_lines_set_row(TextLine* line, int row);

// Rows of a beat and of a bar, for sections and comments of new keys; zero
// (the default) places new keys after the key before them, uncommented.
struct TextGrid {
    double rows_per_beat = 0;  // fractions allowed
    double rows_per_bar = 0;
};

// Rewrites the lines to hold exactly `keys` (rows ascending); see the top.
void text_lines_merge(std::vector<TextLine>* lines, const std::vector<track_key>& keys,
                      const TextGrid& grid = TextGrid());

// The first bar a section comment names ("# -- build (bars 9-16) --" -> 9),
// or 0 when the line names none.
int text_section_bar(const std::string& text);

// "bar N beat B" of `row`, with " +R" when it lies R rows into the beat.
std::string text_bar_beat(int row, const TextGrid& grid);

// One key's text, "ROW VALUE TYPE", values as the library prints them.
std::string text_key_line(const track_key& k);

#endif
