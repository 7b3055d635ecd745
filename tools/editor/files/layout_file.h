// layout_file.h: the editor's layout and bookmarks in a text file beside
// the tracks, so that they survive a restart and can be shared.
//
// The file is "editor.layout" in the tracks folder (its name ends in no
// ".txt", so it is never taken for a track). One entry a line; '#' starts a
// comment line, blank lines are skipped, "\r\n" ends a line too:
//
//   quillmere-editor-layout 1     the first line, always
//   order NAME                    the columns' order, one line a track
//   fold GROUP                    a folded group ("scene:camera")
//   hide NAME                     a hidden track
//   width PIXELS NAME             a column's width at scale 1 (40 to 400)
//   bookmark ROW                  a bookmarked row
//
// NAME is the rest of the line, as the demo names the track. Names of tracks
// the editor does not hold are kept (and written back) but show nothing.
//
// Parsing trusts no byte: the file is read whole through the library's
// bounded reader (at most max_layout_file_size bytes), and a line that is too
// long, holds a control byte, has an unknown word or a number out of range,
// or more than max_layout_entries entries, makes the whole file damaged: the
// default layout is used and one status line says where and why. Saving
// replaces the file whole through the library's atomic replace, never with
// a text the parser would refuse, and never over a file refused at start
// (keep_layout).
//
// Threads: one. Failures: reported in words, once, by the call that finds them.
#ifndef QUILLMERE_EDITOR_LAYOUT_FILE_H
#define QUILLMERE_EDITOR_LAYOUT_FILE_H

#include "layout.h"
#include "model.h"

#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The layout file's name in the tracks folder.
const char* const layout_file_name = "editor.layout";
// Largest layout file read, in bytes.
const size_t max_layout_file_size = 1u << 20;
// Most entries (lines other than comments and blanks) a layout file holds.
const int max_layout_entries = 20000;
// Longest line, in bytes, its end excluded.
const size_t max_layout_line = 300;

// What a layout file says.
struct LayoutFile {
    std::vector<std::string> order;                     // names, in column order
    std::vector<std::string> folded;                    // folded groups
    std::vector<std::string> hidden;                    // hidden tracks
    std::vector<std::pair<std::string, float>> widths;  // name, width at scale 1
    std::vector<int> bookmarks;                         // rows, as written
};

// Parses `size` bytes (any bytes); false with `err` = "line N: WHY".
bool parse_layout(const char* data, size_t size, LayoutFile* out, std::string* err);

// The file's text for a layout and the model's bookmarks. The order names
// only the model's tracks and those of `with_text` (the tracks that have a
// text file), so that names asked for once do not pile up over the runs.
std::string format_layout(const Layout& layout, const EditorModel& model,
                          const std::set<std::string>& with_text = {});

// Puts what a file says into the layout and the model's bookmarks.
void apply_layout(const LayoutFile& file, Layout* layout, EditorModel* model);

// What load_layout() found.
enum LayoutOutcome { LAYOUT_READ, LAYOUT_MISSING, LAYOUT_DAMAGED };

// Loads `dir`'s layout file into the layout and the model's bookmarks, and
// the status line to show. A missing file gives the default layout and
// bookmarks at the piece's sections (section_rows); a damaged one (or one
// that cannot be read) gives the default layout and changes nothing else.
std::string load_layout(const std::string& dir, Layout* layout, EditorModel* model,
                        LayoutOutcome* outcome = nullptr);

// Writes `text` as `dir`'s layout file; "" or the reason it failed.
std::string save_layout(const std::string& dir, const std::string& text);

// The layout file as this run of the editor last read or wrote it.
struct LayoutKept {
    std::string text;      // the text last read (formatted) or written
    bool refused = false;  // the file could not be read at start (LAYOUT_DAMAGED)
};

// Writes `dir`'s layout file when the layout differs from `kept`; the line
// to show (also on stderr), "" when there was nothing to write. A text the
// reader would refuse (over max_layout_file_size, or damaged) is never
// written: "Layout not saved: DIR/editor.layout would be larger than 1 MiB,
// which the editor refuses to read; the file is left as it was." A file
// refused at start is first moved aside to editor.layout.bad ("Moved the
// unreadable DIR/editor.layout to DIR/editor.layout.bad.  Saved the layout
// in ..."); nothing is written while a .bad file stands there already.
std::string keep_layout(const std::string& dir, const Layout& layout, const EditorModel& model, LayoutKept* kept);

// The rows where the piece's sections start, as the track texts of `dir`
// name them in comments ("# -- build (bars 9-16) --" starts bar 9), with
// `rows_per_bar` rows a bar; ascending, without repeats.
std::vector<int> section_rows(const std::string& dir, double rows_per_bar);

#endif
