// model.h: the sync editor's document, without a window.
//
// The model holds the tracks (a name and keys in ascending rows each), the
// cursor (a track and a row), an optional block selection, the clipboard,
// the key being typed, and the undo and redo history. The window (view.cpp)
// turns keyboard input into calls of this class and draws what it holds; the
// protocol server (server.h) serves its keys to the demo and sends every
// change on. Nothing here knows about windows or sockets, so the tests drive
// it directly.
//
// Edits: every change of keys is one undo step (a whole paste, block move or
// block shaping is one step). Each changed cell (track, row) is also queued for the
// protocol; take_changes() hands the queue over, and the server sends the
// cell's current state (SET_KEY or DELETE_KEY). Undo and redo queue their
// cells the same way, so the demo always ends up with what the model holds.
//
// The cursor row is the demo's row: moving it by hand raises a flag the
// window reads with take_row_moved() (and sends SET_ROW); follow_row(), used
// for the demo's own reports, moves it without raising the flag. A selection
// spans the rows the user put it on and never follows the demo's reports, so
// an edit of the selection touches the same keys however long the demo plays.
//
// Shaping a block: its values scaled by a factor or ramped from one value to
// another, its rows stretched or shrunk about its first row. Each is typed
// at a prompt (begin_prompt(): the typed text then goes to the prompt, and
// Enter applies it) and is one undo step of the changed cells only.
//
// Dragging a key's value (the curve view): begin_drag(), drag_to() as the
// pointer moves, end_drag() on release. Values round to a step of the
// curve's range (drag_step()), a tenth of it with Shift, which also moves the
// value a tenth as far as the pointer. The key shows each value at once;
// the demo gets it at most every drag_send_seconds, and the last value
// exactly on release; the whole drag is one undo step.
//
// Ownership: the model owns all its data; tracks are referred to by index,
// and an index never changes (tracks are only ever added). Threads: one.
// Failures: edits that cannot apply return false and leave a message in
// message(); nothing throws on bad input (out of memory aside). Every
// command that does something says what in message() too ("Scaled 4
// key(s) by 0.5."), and said() counts them, so that the status line shows
// the last command's word even when it repeats the one before.
#ifndef QUILLMERE_EDITOR_MODEL_H
#define QUILLMERE_EDITOR_MODEL_H

#include "row_map.h"
#include "sync.h"

#include <string>
#include <vector>

// Most tracks the editor holds: loaded, and asked for by a demo.
const int max_editor_tracks = 1024;

// One track of the editor: its name and its keys in ascending rows.
struct EditorTrack {
    std::string name;             // the track's name, as the demo asks for it
    std::vector<track_key> keys;  // keys, rows strictly ascending
};

// A cell whose key changed: the track's index and the row.
struct CellChange {
    int track = 0;  // index into the model's tracks
    int row = 0;    // the row whose key was set, replaced or deleted
};

// A rectangle of cells: tracks first..last, rows first..last, inclusive.
struct Block {
    int track0 = 0;  // first track
    int track1 = 0;  // last track
    int row0 = 0;    // first row
    int row1 = 0;    // last row
};

// What the text being typed is for: a key's value, or a block shaping.
enum EntryPrompt {
    PROMPT_NONE,     // a key's value at the cursor
    PROMPT_SCALE,    // a factor the selection's values are multiplied by
    PROMPT_RAMP,     // two values, "FROM TO": the selection's keys ramp between them
    PROMPT_STRETCH,  // a factor ("2", "0.5", "3/2") the selection's rows stretch by
};

// Seconds between two values of a drag sent to the demo.
const double drag_send_seconds = 1.0 / 30.0;

// Reads a positive row factor: a decimal ("2", "0.75") or a fraction
// ("3/2"), as num/den in lowest terms, each at most 1,000,000, and the
// factor from 1/1000 to 1000. False when the text is none of these.
bool parse_row_factor(const std::string& text, long* num, long* den);

// The step a drag of the curve view rounds values to: the power of ten at
// or below a hundredth of the curve's range `lo`..`hi` (0.01 for 0 to 2,
// 1 for 0 to 250), a tenth of that when `fine`.
double drag_step(double lo, double hi, bool fine);

// The step + and - nudge `value` by: a tenth of its order of magnitude
// (0.1 for 2.5, 10 for 150; 0.1 for 0), a hundredth when `fine`.
double nudge_step(double value, bool fine);

// The editor's document; see the top of this file.
class EditorModel {
public:
    // Rows of a beat and of a bar, for the ruler and for Page Up/Down;
    // fractions allowed (a beat then starts on the first row at or after
    // its exact place). Values under 1 count as 1.
    double rows_per_beat = 12;
    // Rows of a bar.
    double rows_per_bar = 48;
    // The beat `row` lies in, from 0.
    int beat_of(int row) const;
    // The bar `row` lies in, from 0.
    int bar_of(int row) const;
    // The beat of its bar `row` lies in, from 0.
    int beat_in_bar(int row) const;
    // True when a beat starts at `row`.
    bool starts_beat(int row) const { return row == 0 || beat_of(row) != beat_of(row - 1); }
    // True when a bar starts at `row`.
    bool starts_bar(int row) const { return row == 0 || bar_of(row) != bar_of(row - 1); }
    // Rows of a bar, rounded, for moves by a bar (1 or more).
    int bar_rows() const;

    // Number of tracks.
    int track_count() const { return (int)tracks_.size(); }
    // Track `i` (0 <= i < track_count()).
    const EditorTrack& track(int i) const { return tracks_[(size_t)i]; }
    // Index of the track called `name`, or -1.
    int find_track(const std::string& name) const;
    // Index of the track called `name`, added without keys if new; -1 when
    // it is new and the model holds max_editor_tracks already.
    int add_track(const std::string& name);
    // Replaces every track (loading files; at most max_editor_tracks are
    // kept); clears history and selection.
    void set_tracks(std::vector<EditorTrack> tracks);

    // The key of track `t` at `row`, or null.
    const track_key* key_at(int t, int row) const;
    // Track `t`'s value at a fractional row, as the demo evaluates it.
    double value_at(int t, double row) const;
    // The key at or before `row` in track `t`, or null: the key whose type
    // shapes the segment `row` lies in.
    const track_key* key_before(int t, int row) const;

    // The cursor's track (0 when there are none).
    int cursor_track() const { return cursor_track_; }
    // The cursor's row, 0 or more.
    int cursor_row() const { return cursor_row_; }
    // Moves the cursor by tracks and rows; `extend` grows the selection.
    void move_cursor(int dtrack, int drow, bool extend);
    // Puts the cursor on a track and row (clamped); `extend` as above.
    void set_cursor(int t, int row, bool extend);
    // Row 0 of the current track.
    void go_home(bool extend);
    // The last key of the current track (row 0 without keys).
    void go_end(bool extend);
    // Follows the demo's row report: moves the cursor, raises no flag, and
    // leaves the selection's rows as they are.
    void follow_row(int row);
    // True once after the user moved the cursor's row.
    bool take_row_moved();

    // True while a block is selected.
    bool has_selection() const { return selecting_; }
    // The selected block (from where the selection began to where the user
    // last moved the cursor), or the cursor's cell when nothing is selected.
    Block selection() const;
    // Drops the selection.
    void clear_selection() { selecting_ = false; }

    // The number being typed ("" when none).
    const std::string& entry() const { return entry_; }
    // Adds a character to the number being typed; false if it cannot be
    // part of a number (only digits, '.', '-' and '+' are taken; at a
    // prompt also ' ' and '/', for two values and a fraction).
    bool type_char(char c);
    // Removes the last typed character.
    void erase_char();
    // Forgets the number being typed, and the prompt it was for.
    void cancel_entry()
    {
        entry_.clear();
        prompt_ = PROMPT_NONE;
    }
    // Sets a key at the cursor from the typed number: the type of the key
    // already there, else of the key before, else step. With the grid
    // zoomed out to `rows_per_line` rows a line, the key lands on the row of
    // the key the cursor's line shows (its first key), or on the line's first
    // row when it shows none. At a prompt, applies its shaping instead and
    // closes it. False with a message when the text is not a finite number
    // (or what the prompt asks for).
    bool commit_entry(int rows_per_line = 1);
    // Escape: drops the number being typed and the selection.
    void drop_entry_and_selection();

    // Sets (or replaces) one key; one undo step.
    bool set_key(int t, const track_key& k);
    // Gives track `t` exactly `keys` (rows ascending), as one undo step that
    // touches only the rows that differ; a model without unsaved edits
    // stays so (the keys come from the track's file). False when nothing
    // differs.
    bool replace_keys(int t, const std::vector<track_key>& keys);
    // Inserts (`insert` 1) rows at the selection's first row, as many as it
    // has, in its tracks (or one row in the cursor's track): the keys from
    // there on shift down. With `insert` -1 deletes the selection's rows
    // instead: their keys go and the keys below shift up. One undo step;
    // only the cells that change are queued. False when no key moves.
    bool shape_rows(int insert);
    // Sets the type of every key of the selection (or the cursor's key);
    // one undo step. False when none changes.
    bool set_types(key_type type);
    // Multiplies the value of every key of the selection (or the cursor's
    // key) by `factor`; one undo step of the keys whose value changes. False,
    // changing nothing, when there is no key or a value would overflow.
    bool scale_values(double factor);
    // Gives every key of the selection the value on the straight line from
    // `from` at the block's first row to `to` at its last (`from` for a block
    // of one row); types stay. One undo step; false when none changes.
    bool ramp_values(double from, double to);
    // Stretches (num/den above 1) or shrinks the selection's rows about its
    // first row: a key at row0 + d goes to row0 + round(d * num / den)
    // (rounding as block moves do), and the selection follows the block.
    // Keys of the block that land on one row merge: the key that lands
    // nearest its exact place keeps the row (on a tie, the later key), and
    // message() counts the merged keys. Keys outside the block never move
    // and are never replaced: a stretch whose rows would cover one is
    // refused, changing nothing. One undo step of the changed cells.
    bool stretch_rows(long num, long den);

    // What the text being typed is for (PROMPT_NONE: a key's value).
    EntryPrompt prompt() const { return prompt_; }
    // Opens a prompt for a block shaping, with nothing typed yet.
    void begin_prompt(EntryPrompt p);
    // The prompt's question, for the status line ("" for PROMPT_NONE).
    const char* prompt_text() const;

    // Starts dragging the value of track `t`'s key at `row`; false when
    // there is no key there.
    bool begin_drag(int t, int row);
    // True between begin_drag() and end_drag().
    bool dragging() const { return drag_.active; }
    // The dragged key's track and row (while dragging()).
    int dragged_track() const { return drag_.track; }
    int dragged_row() const { return drag_.row; }
    // The dragged key takes the value under the pointer, `pointer` (finite
    // values only), rounded to `step` (0: not rounded); `fine` (Shift): the
    // value moves a tenth of the pointer's way and rounds to a tenth of
    // `step`. The cell is queued for the demo when drag_send_seconds have
    // passed since the last one sent (`now` in seconds, on any clock that
    // never steps back).
    void drag_to(double pointer, double now, double step = 0, bool fine = false);
    // Queues the shown value for the demo when it was not sent yet and
    // drag_send_seconds have passed since the last one sent (once a frame,
    // so that a pointer held still gets its value out).
    void drag_tick(double now);
    // Ends the drag: one undo step from the value before it to the last one,
    // which is queued for the demo. Nothing happens without a drag.
    void end_drag();

    // Removes the keys of the selection (or the cursor's key); false if none.
    bool delete_keys();
    // Cycles the type of the cursor's key: step, linear, smooth, ramp.
    bool cycle_type();
    // Nudges the value of the cursor's key (or of every key of the
    // selection) up (`direction` 1) or down (-1) by nudge_step(); one undo
    // step. False with a message when there is no key.
    bool nudge(int direction, bool fine);

    // Copies the keys of the selection (or the cursor's cell).
    void copy();
    // Pastes the clipboard with its top-left at the cursor, replacing every
    // key in the rows it covers; false when the clipboard is empty.
    bool paste();
    // True when something was copied.
    bool can_paste() const { return clip_rows_ > 0; }

    // Moves the keys of the selection (or the cursor's cell) by a row map
    // applied to their rows; moved keys replace keys where they land. The
    // selection follows the block. False, changing nothing, if a key would
    // leave the row range or two keys of the block would meet.
    bool move_block(const RowMap& m);

    // Undoes the last edit; false when there is none.
    bool undo() { return step_history(false); }
    // Redoes the last undone edit; false when there is none.
    bool redo() { return step_history(true); }

    // The cells changed since the last call, in order of change.
    std::vector<CellChange> take_changes();
    // True when the keys differ from the saved ones: an edit since
    // mark_saved() (or loading) that undo has not taken back.
    bool modified() const { return state_id() != saved_id_; }
    // Marks the current keys as saved.
    void mark_saved() { saved_id_ = state_id(); }
    // The keys' state now, and marking that state saved later: a save that
    // ends frames after it began (the demo's binary files, editor_save.h)
    // must not take the edits made meanwhile for saved.
    unsigned long keys_state() const { return state_id(); }
    void mark_saved(unsigned long state) { saved_id_ = state; }

    // Bookmarks: rows marked across all tracks (B toggles the cursor's).
    const std::vector<int>& bookmarks() const { return bookmarks_; }
    // Adds a bookmark at `row`, or removes the one there.
    void toggle_bookmark(int row);
    // Replaces the bookmarks (rows below 0 and repeats are dropped).
    void set_bookmarks(std::vector<int> rows);
    // Moves the cursor to the next (`direction` 1) or previous (-1)
    // bookmark; false when there is none that way.
    bool jump_bookmark(int direction);

    // The loop: while the demo plays past its last row, it is sent back to
    // its first (L sets it from the selection's rows, or the cursor's bar,
    // and clears it again).
    bool has_loop() const { return loop_end_ >= 0; }
    // The loop's first row.
    int loop_start() const { return loop_start_; }
    // The loop's last row (-1: no loop).
    int loop_end() const { return loop_end_; }
    // L: sets the loop from the selection's rows, or from the cursor's bar
    // when nothing is selected; clears it when one is set.
    void toggle_loop();
    // The row a demo that reported `row` is sent back to: the loop's first
    // row once `row` is past its last; -1 otherwise.
    int loop_back(int row) const;

    // The last command's word or complaint, for the status line ("" when
    // none).
    const std::string& message() const { return message_; }
    // How many times a command has said something (see message()).
    unsigned long said() const { return said_; }

private:
    // Says `text` in message(), counting it in said().
    void tell(std::string text);
    // "row 12 of 'NAME'".
    std::string cell_word(int t, int row) const;
    // One cell write of an edit: the key before and after (has_* false: none).
    struct CellWrite {
        int track, row;
        bool had_before, has_after;
        track_key before, after;
    };
    using Edit = std::vector<CellWrite>;

    void write_cell(Edit* edit, int t, int row, const track_key* k);
    // The keys of track `t` from row0 to row1, in row order.
    std::vector<track_key> keys_in(int t, long long row0, long long row1) const;
    // Writes into `edit` the removal of every key of track `t` from row0 to row1.
    void clear_rows(Edit* edit, int t, long long row0, long long row1);
    // Writes into `edit` the cells that make track `t` hold exactly `keys`.
    void diff_into(Edit* edit, int t, const std::vector<track_key>& keys);
    void put_cell(int t, int row, const track_key* k);
    void commit(Edit edit);
    // Commits a drag in progress, so that the next edit comes after it.
    void finish_drag();
    // undo() (false) or redo() (true): moves the last edit of one history to
    // the other and writes its cells as they were before or after it.
    bool step_history(bool forward);
    bool apply_prompt(EntryPrompt p, const std::string& text);
    // Gives each track of the block its new keys (one list per track from
    // b.track0) as one undo step; false with `none` said when nothing differs.
    bool commit_block(const Block& b, const std::vector<std::vector<track_key>>& keys, const char* none);
    // Gives each key of the selection the value value(v, at, args), `at` its
    // place across the block's rows (0 to 1), as one undo step; false when
    // a value would not be finite ("DOING would overflow ...") or, with
    // `none` said, when nothing differs.
    bool map_block_values(double (*value)(double v, double at, const double* args), const double* args,
                          const char* doing, const char* none);
    void clamp_cursor();
    // The edit the keys stand at: the last undoable edit's number (0: none).
    unsigned long state_id() const { return undo_ids_.empty() ? 0 : undo_ids_.back(); }

    std::vector<EditorTrack> tracks_;
    int cursor_track_ = 0, cursor_row_ = 0;
    bool row_moved_ = false;
    bool selecting_ = false;
    // The selection: from the anchor to the cursor's track and head_row_,
    // the row the user last put the cursor on (the demo's reports move
    // the cursor, never the selection).
    int anchor_track_ = 0, anchor_row_ = 0, head_row_ = 0;
    std::string entry_;
    EntryPrompt prompt_ = PROMPT_NONE;
    // The drag in progress: its key's cell, its value before, and when the
    // demo last got a value (queued false: the shown value is not sent yet).
    struct Drag {
        bool active = false;
        int track = 0, row = 0;
        track_key before = {};
        double sent_at = 0;
        bool sent = false, queued = true;
        // The pointer's last value and the value it gave before rounding,
        // from which a fine drag moves on.
        bool has_pointer = false;
        double pointer = 0, exact = 0;
    } drag_;
    // Clipboard: keys with their rows relative to the block's top and their
    // track relative to its left column.
    struct ClipKey {
        int dtrack;
        track_key key;
    };
    std::vector<ClipKey> clip_;
    int clip_tracks_ = 0, clip_rows_ = 0;
    std::vector<Edit> undo_, redo_;
    // Each edit's number, beside undo_ and redo_: the saved state is the
    // number the keys stood at when saved, so undo and redo find it again.
    std::vector<unsigned long> undo_ids_, redo_ids_;
    unsigned long next_id_ = 1, saved_id_ = 0;
    std::vector<CellChange> changes_;
    std::string message_;
    unsigned long said_ = 0;
    std::vector<int> bookmarks_;  // ascending
    int loop_start_ = 0, loop_end_ = -1;
};

#endif
