// The editor's model without a window: keys, cursor and selection, typing a
// value, copy and paste, block moves, undo and redo, and the queue of
// changed cells the protocol sends on.
#include "model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// A key as the tests write it: row, value, type.
struct K {
    int row;
    float value;
    key_type type;
};

// Keys of track `t` as K records.
std::vector<K> keys_of(const EditorModel& m, int t)
{
    // Keys come out in the order the track stores them. The expectations list them by row, so
    // every comparison also requires the model to keep each track sorted.
    std::vector<K> out;
    for (const track_key& k : m.track(t).keys)
        out.push_back(K{k.row, k.value, k.type});
    return out;
}

// Values compare exactly, with no tolerance, so an expected 2.1f has to equal the model's float
// bit for bit.
bool operator==(const K& a, const K& b)
{
    return a.row == b.row && a.value == b.value && a.type == b.type;
}

std::ostream& operator<<(std::ostream& os, const K& k)
{
    // The type is printed by its name from sync_key_type_names, indexed by the enum value, so a
    // failing EXPECT_EQ shows row, value and type name.
    return os << "{" << k.row << ", " << k.value << ", " << sync_key_type_names[k.type] << "}";
}

// A model of three tracks "a", "b", "c" with the given keys.
EditorModel make_model(const std::vector<std::vector<K>>& keys)
{
    // Three tracks are always made. Entries of `keys` past the third are ignored and missing ones
    // leave a track empty, so make_model({}) gives a, b and c with no keys.
    std::vector<EditorTrack> tracks;
    const char* names[] = {"a", "b", "c"};
    for (size_t t = 0; t < 3; t++) {
        EditorTrack tr;
        tr.name = names[t];
        if (t < keys.size())
            for (const K& k : keys[t])
                tr.keys.push_back(track_key{k.row, k.value, k.type});
        tracks.push_back(tr);
    }
    EditorModel m;
    m.set_tracks(tracks);
    // Draining the change queue here means take_changes in a test returns only what the test
    // itself did.
    m.take_changes();
    return m;
}

// Every track's keys, for comparing whole states.
std::vector<std::vector<K>> state(const EditorModel& m)
{
    std::vector<std::vector<K>> s;
    for (int t = 0; t < m.track_count(); t++)
        s.push_back(keys_of(m, t));
    return s;
}

void type_text(EditorModel* m, const std::string& text)
{
    // Every character must be accepted, so a rejected one fails here, at the character, and not
    // later at the commit.
    for (char c : text)
        EXPECT_TRUE(m->type_char(c)) << c;
}

}  // namespace

TEST(EditorModel, TypedNumberSetsAKeyWithTheTypeOfTheSegment)
{
    // The key at 12 is smooth and the one at 24 linear. A new key takes the type of the key before
    // its row, and step when none comes before: row 18 becomes smooth, row 0 step. Typing over a
    // key keeps that key's type. "-", "1..5" and 1 followed by 40 zeros, which is past a float's
    // largest value of about 3.4e38, are refused and leave the keys as they were.
    struct {
        const char* what;
        int row;
        std::string text;
        bool ok;
        std::vector<K> after;
        std::string message;
    } cases[] = {
        {"before every key: step",
         0,
         "1.5",
         true,
         {{0, 1.5f, KEY_STEP}, {12, 2, KEY_SMOOTH}, {24, 3, KEY_LINEAR}},
         "Set row 0 of 'a' to 1.5, step."},
        {"inside a smooth segment",
         18,
         "-0.25",
         true,
         {{12, 2, KEY_SMOOTH}, {18, -0.25f, KEY_SMOOTH}, {24, 3, KEY_LINEAR}},
         "Set row 18 of 'a' to -0.25, smooth."},
        {"over a key: its type stays",
         24,
         "7",
         true,
         {{12, 2, KEY_SMOOTH}, {24, 7, KEY_LINEAR}},
         "Set row 24 of 'a' to 7, linear."},
        {"a lone minus", 18, "-", false, {{12, 2, KEY_SMOOTH}, {24, 3, KEY_LINEAR}}, "not a number: -"},
        {"two points", 18, "1..5", false, {{12, 2, KEY_SMOOTH}, {24, 3, KEY_LINEAR}}, "not a number: 1..5"},
        {"too large for a float",
         18,
         "1" + std::string(40, '0'),
         false,
         {{12, 2, KEY_SMOOTH}, {24, 3, KEY_LINEAR}},
         "not a number: 1" + std::string(40, '0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EditorModel m = make_model({{{12, 2, KEY_SMOOTH}, {24, 3, KEY_LINEAR}}});
        m.set_cursor(0, c.row, false);
        type_text(&m, c.text);
        EXPECT_EQ(m.commit_entry(), c.ok);
        EXPECT_EQ(keys_of(m, 0), c.after);
        EXPECT_EQ(m.message(), c.message);
        // The entry is emptied after every commit, whether it succeeded or not.
        EXPECT_EQ(m.entry(), "");
    }
}

TEST(EditorModel, OnlyNumberCharactersCanBeTyped)
{
    // Digits, '.', '-' and '+' are accepted; letters, space, comma, 'e' and '*' are not, so
    // exponent notation can't be typed. erase_char removes the trailing '+', cancel_entry clears
    // the rest, and committing an empty entry fails.
    EditorModel m = make_model({});
    for (char c : std::string("0123456789.-+"))
        EXPECT_TRUE(m.type_char(c)) << c;
    for (char c : std::string("aZ ,e*"))
        EXPECT_FALSE(m.type_char(c)) << c;
    m.erase_char();
    EXPECT_EQ(m.entry(), "0123456789.-");
    m.cancel_entry();
    EXPECT_EQ(m.entry(), "");
    EXPECT_FALSE(m.commit_entry());
}

TEST(EditorModel, CycleTypeGoesThroughTheFourModes)
{
    // cycle_type works on the key at the cursor, which starts at track 0, row 0. Four calls run
    // linear, smooth, ramp and back to step. Row 1 holds no key, so the fifth call fails with a
    // message.
    EditorModel m = make_model({{{0, 1, KEY_STEP}}});
    key_type expected[] = {KEY_LINEAR, KEY_SMOOTH, KEY_RAMP, KEY_STEP};
    for (key_type t : expected) {
        ASSERT_TRUE(m.cycle_type());
        EXPECT_EQ(m.key_at(0, 0)->type, t);
    }
    m.set_cursor(0, 1, false);
    EXPECT_FALSE(m.cycle_type());
    EXPECT_EQ(m.message(), "no key at the cursor");
}

TEST(EditorModel, CursorMovesAndClamps)
{
    // Moves are relative and cumulative: row 0 up stays at 0, then down to 1, 48 down to 49, and
    // 100 up clamps to 0. Then right to track 1, +5 clamps to the last track, 2, and -9 clamps to
    // the first, 0.
    EditorModel m = make_model({{{5, 1, KEY_STEP}, {90, 1, KEY_STEP}}});
    struct {
        const char* what;
        int dtrack, drow;
        int track, row;
    } moves[] = {
        {"up at row 0 stays", 0, -1, 0, 0},   {"down", 0, 1, 0, 1},  {"bar down", 0, 48, 0, 49},
        {"bar up past 0", 0, -100, 0, 0},     {"right", 1, 0, 1, 0}, {"right past the last", 5, 0, 2, 0},
        {"left past the first", -9, 0, 0, 0},
    };
    for (const auto& mv : moves) {
        m.move_cursor(mv.dtrack, mv.drow, false);
        EXPECT_EQ(m.cursor_track(), mv.track) << mv.what;
        EXPECT_EQ(m.cursor_row(), mv.row) << mv.what;
    }
    // go_end goes to the row of the cursor track's last key, 90 here. On a track without keys it
    // goes to row 0, as the last check shows.
    m.go_end(false);
    EXPECT_EQ(m.cursor_row(), 90);
    m.go_home(false);
    EXPECT_EQ(m.cursor_row(), 0);
    m.set_cursor(1, 30, false);
    m.go_end(false);
    EXPECT_EQ(m.cursor_row(), 0) << "a track without keys ends at row 0";
}

TEST(EditorModel, OnlyTheUsersMovesAskForASetRow)
{
    // take_row_moved reports and clears whether the user moved the cursor's row. follow_row, the
    // demo's own report, moves the cursor without setting the flag, so that row is not sent back.
    // A move to another track on the same row doesn't set the flag either, and follow_row clamps a
    // negative row to 0.
    EditorModel m = make_model({});
    m.take_row_moved();
    m.follow_row(100);
    EXPECT_EQ(m.cursor_row(), 100);
    EXPECT_FALSE(m.take_row_moved()) << "a row report from the demo is not sent back";
    m.move_cursor(0, 1, false);
    EXPECT_TRUE(m.take_row_moved());
    EXPECT_FALSE(m.take_row_moved()) << "the flag is taken once";
    m.move_cursor(1, 0, false);
    EXPECT_FALSE(m.take_row_moved()) << "another track, the same row";
    m.follow_row(-5);
    EXPECT_EQ(m.cursor_row(), 0);
}

// Rows 432-479 selected (bar 9 at 48 rows a bar), then the demo plays on
// to row 540 and reports each row: every edit of the selection touches its
// keys only, never the keys the playing cursor passed, and the selection
// still spans its rows afterwards. Without a selection, the cursor's key.
TEST(EditorModel, EditsWhileTheDemoPlaysTouchTheSelectionOnly)
{
    // Only 432 and 438 lie in the selected rows 432-479. Following the demo to 540 takes the
    // cursor below the selection, yet each edit acts on 432-479 only: a nudge of 2 by its step 0.1
    // gives 2.1, scaling by 0.5 gives 1, and set_types changes those two keys.
    const std::vector<K> keys = {{432, 2, KEY_STEP}, {438, 2, KEY_STEP}, {480, 2, KEY_STEP},
                                 {486, 2, KEY_STEP}, {528, 2, KEY_STEP}, {534, 2, KEY_STEP}};
    struct {
        const char* what;
        bool select;
        // Each edit is a captureless lambda converted to a function pointer; it returns whether
        // the model changed.
        bool (*edit)(EditorModel*);
        // For stretch_rows(1, 2), 432 stays as the first row and 438 moves half its distance, to
        // 435. The 48 selected rows become 24, so the selection ends at 455.
        std::vector<K> after;
        int row0, row1;  // the selection's rows after the edit
    } cases[] = {
        {"nudge",
         true,
         [](EditorModel* m) { return m->nudge(1, false); },
         {{432, 2.1f, KEY_STEP},
          {438, 2.1f, KEY_STEP},
          {480, 2, KEY_STEP},
          {486, 2, KEY_STEP},
          {528, 2, KEY_STEP},
          {534, 2, KEY_STEP}},
         432,
         479},
        {"delete",
         true,
         [](EditorModel* m) { return m->delete_keys(); },
         {{480, 2, KEY_STEP}, {486, 2, KEY_STEP}, {528, 2, KEY_STEP}, {534, 2, KEY_STEP}},
         432,
         479},
        {"scale",
         true,
         [](EditorModel* m) { return m->scale_values(0.5); },
         {{432, 1, KEY_STEP},
          {438, 1, KEY_STEP},
          {480, 2, KEY_STEP},
          {486, 2, KEY_STEP},
          {528, 2, KEY_STEP},
          {534, 2, KEY_STEP}},
         432,
         479},
        {"types",
         true,
         [](EditorModel* m) { return m->set_types(KEY_RAMP); },
         {{432, 2, KEY_RAMP},
          {438, 2, KEY_RAMP},
          {480, 2, KEY_STEP},
          {486, 2, KEY_STEP},
          {528, 2, KEY_STEP},
          {534, 2, KEY_STEP}},
         432,
         479},
        {"block moved a row later",
         true,
         [](EditorModel* m) {
             // An identity map with its start at the selection's first row and a shift of one: 432
             // goes to 433 and 438 to 439, and the selection follows to 433-480.
             RowMap map = row_map_identity();
             map.from = m->selection().row0;
             map.shift = 1;
             return m->move_block(map);
         },
         {{433, 2, KEY_STEP},
          {439, 2, KEY_STEP},
          {480, 2, KEY_STEP},
          {486, 2, KEY_STEP},
          {528, 2, KEY_STEP},
          {534, 2, KEY_STEP}},
         433,
         480},
        {"block shrunk to half its rows",
         true,
         [](EditorModel* m) { return m->stretch_rows(1, 2); },
         {{432, 2, KEY_STEP},
          {435, 2, KEY_STEP},
          {480, 2, KEY_STEP},
          {486, 2, KEY_STEP},
          {528, 2, KEY_STEP},
          {534, 2, KEY_STEP}},
         432,
         455},
        {"nothing selected: the key under the cursor",
         false,
         [](EditorModel* m) {
             // With no selection the edit takes the key at the cursor's row, so the demo's report
             // first puts the cursor on 534; that key goes from 2 to 2.1.
             m->follow_row(534);
             return m->nudge(1, false);
         },
         {{432, 2, KEY_STEP},
          {438, 2, KEY_STEP},
          {480, 2, KEY_STEP},
          {486, 2, KEY_STEP},
          {528, 2, KEY_STEP},
          {534, 2.1f, KEY_STEP}},
         0,
         0},
    };
    for (const auto& c : cases) {
        EditorModel m = make_model({keys});
        // The anchor goes on row 432, and selecting cases extend the cursor to 479 on the same
        // track. take_row_moved then clears the flag these user moves set, so the final check sees
        // only what the demo's rows and the edit did.
        m.set_cursor(0, 432, false);
        if (c.select)
            m.set_cursor(0, 479, true);
        m.take_row_moved();
        // Reporting each row from 433 to 540, as a playing demo does, carries the cursor 61 rows
        // past the selection's end.
        for (int row = 433; row <= 540; row++)
            m.follow_row(row);
        EXPECT_EQ(m.cursor_row(), 540) << c.what;
        ASSERT_TRUE(c.edit(&m)) << c.what;
        EXPECT_EQ(keys_of(m, 0), c.after) << c.what;
        EXPECT_EQ(m.has_selection(), c.select) << c.what;
        if (!c.select)
            continue;
        const Block b = m.selection();
        EXPECT_EQ(b.row0, c.row0) << c.what;
        EXPECT_EQ(b.row1, c.row1) << c.what;
        EXPECT_EQ(m.cursor_row(), 540) << c.what << ": the cursor stays with the demo";
        EXPECT_FALSE(m.take_row_moved()) << c.what << ": the demo is not sent back";
    }
}

TEST(EditorModel, SelectionSpansFromTheAnchorToTheCursor)
{
    // From track 2, row 10, the extending moves take the cursor to track 1, row 6, then row 4,
    // while the anchor stays at 2, 10. The block is therefore tracks 1-2, rows 4-10, low to high
    // whichever end the cursor is at. A move without extending drops the selection, and
    // selection() then returns the cursor's single cell, track 1, row 5.
    EditorModel m = make_model({});
    m.set_cursor(2, 10, false);
    m.move_cursor(-1, -4, true);
    m.move_cursor(0, -2, true);
    ASSERT_TRUE(m.has_selection());
    Block b = m.selection();
    EXPECT_EQ(b.track0, 1);
    EXPECT_EQ(b.track1, 2);
    EXPECT_EQ(b.row0, 4);
    EXPECT_EQ(b.row1, 10);
    m.move_cursor(0, 1, false);
    EXPECT_FALSE(m.has_selection());
    b = m.selection();
    EXPECT_EQ(b.track0, 1);
    EXPECT_EQ(b.row0, 5);
    EXPECT_EQ(b.row1, 5);
}

TEST(EditorModel, CopyAndPasteABlock)
{
    // The copied block is tracks a and b, rows 0-11. It holds a's keys at 0 and 6 and b's at 3;
    // a's 12 and 50 and b's keys from 48 on lie outside it.
    const std::vector<std::vector<K>> start = {
        {{0, 1, KEY_LINEAR}, {6, 2, KEY_STEP}, {12, 3, KEY_STEP}, {50, 9, KEY_STEP}},
        {{3, 4, KEY_SMOOTH}, {48, 8, KEY_RAMP}, {52, 8, KEY_RAMP}, {60, 7, KEY_STEP}},
        {},
    };
    // Pasting at a, row 48 replaces rows 48-59 of both tracks: a's 50 and b's 48 and 52 go, a's 0
    // and 6 land at 48 and 54, b's 3 lands at 51, and b's 60, just past the block, stays. Pasting
    // at c, row 1 leaves room for one column, so only a's keys arrive, at rows 1 and 7.
    struct {
        const char* what;
        int track, row;  // where the copy is pasted
        std::vector<std::vector<K>> after;
    } cases[] = {
        {"into rows 48..59 of a and b, replacing what is there",
         0,
         48,
         {{{0, 1, KEY_LINEAR}, {6, 2, KEY_STEP}, {12, 3, KEY_STEP}, {48, 1, KEY_LINEAR}, {54, 2, KEY_STEP}},
          {{3, 4, KEY_SMOOTH}, {51, 4, KEY_SMOOTH}, {60, 7, KEY_STEP}},
          {}}},
        {"at the last track: the second column falls off",
         2,
         1,
         {start[0], start[1], {{1, 1, KEY_LINEAR}, {7, 2, KEY_STEP}}}},
        {"onto itself: nothing changes", 0, 0, start},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EditorModel m = make_model(start);
        m.set_cursor(0, 0, false);
        m.set_cursor(1, 11, true);
        m.copy();
        m.set_cursor(c.track, c.row, false);
        // paste is expected to return true even when pasting the block onto itself changes no key.
        ASSERT_TRUE(m.paste());
        EXPECT_EQ(state(m), c.after);
        ASSERT_TRUE(m.undo()) << "a paste is one step";
        EXPECT_EQ(state(m), start);
        ASSERT_TRUE(m.redo());
        EXPECT_EQ(state(m), c.after);
    }
}

TEST(EditorModel, PasteWithoutACopyDoesNothing)
{
    // With nothing copied, paste fails without a history step, so undo has nothing to take back.
    EditorModel m = make_model({{{0, 1, KEY_STEP}}});
    EXPECT_FALSE(m.can_paste());
    EXPECT_FALSE(m.paste());
    EXPECT_EQ(m.message(), "nothing to paste");
    EXPECT_FALSE(m.undo());
}

TEST(EditorModel, CopyOfAnEmptyCellPastesADeletion)
{
    // The copy is the single empty cell at row 3. Pasting it at row 5 replaces that cell with
    // emptiness, removing the key that was there.
    EditorModel m = make_model({{{0, 1, KEY_STEP}, {5, 2, KEY_STEP}}});
    m.set_cursor(0, 3, false);
    m.copy();
    m.set_cursor(0, 5, false);
    ASSERT_TRUE(m.paste());
    EXPECT_EQ(keys_of(m, 0), (std::vector<K>{{0, 1, KEY_STEP}}));
}

TEST(EditorModel, DeleteRemovesTheKeysOfTheSelection)
{
    // With no selection, an empty cell fails with a message. Extending from a, row 4 to b, row 8
    // selects rows 4-8 of both tracks: a's 5 and b's 6 go, a's 0 and 9 lie outside, and undo
    // brings b's key back.
    EditorModel m = make_model({{{0, 1, KEY_STEP}, {5, 2, KEY_STEP}, {9, 3, KEY_STEP}}, {{6, 1, KEY_STEP}}});
    m.set_cursor(0, 4, false);
    EXPECT_FALSE(m.delete_keys());
    EXPECT_EQ(m.message(), "no key to delete");
    m.set_cursor(1, 8, true);
    ASSERT_TRUE(m.delete_keys());
    EXPECT_EQ(keys_of(m, 0), (std::vector<K>{{0, 1, KEY_STEP}, {9, 3, KEY_STEP}}));
    EXPECT_TRUE(keys_of(m, 1).empty());
    m.undo();
    EXPECT_EQ(keys_of(m, 1), (std::vector<K>{{6, 1, KEY_STEP}}));
}

TEST(EditorModel, BlockMovesWithARowMap)
{
    const std::vector<std::vector<K>> start = {
        {{0, 1, KEY_STEP}, {1, 2, KEY_STEP}, {2, 3, KEY_STEP}, {10, 4, KEY_STEP}},
        {{1, 5, KEY_RAMP}, {12, 6, KEY_STEP}},
    };
    struct {
        const char* what;
        RowMap map;
        bool ok;
        std::vector<std::vector<K>> after;
        int cursor_row;
        std::string message;
    } cases[] = {
        {"down by 9 rows: lands on row 10's key",
         {0, 1, 1, 9},
         true,
         {{{0, 1, KEY_STEP}, {10, 2, KEY_STEP}, {11, 3, KEY_STEP}},
          {{10, 5, KEY_RAMP}, {12, 6, KEY_STEP}},
          {}},
         11,
         "Moved 3 key(s): rows 1-2 to rows 10-11."},
        {"up by one row",
         {0, 1, 1, -1},
         true,
         {{{0, 2, KEY_STEP}, {1, 3, KEY_STEP}, {10, 4, KEY_STEP}}, {{0, 5, KEY_RAMP}, {12, 6, KEY_STEP}}, {}},
         1,
         "Moved 3 key(s): rows 1-2 to rows 0-1."},
        {"up by two rows: row 1 would go to row -1",
         {0, 1, 1, -2},
         false,
         {},
         2,
         "the block would leave the rows"},
        {"doubled from row 1",
         {1, 2, 1, 0},
         true,
         {{{0, 1, KEY_STEP}, {1, 2, KEY_STEP}, {3, 3, KEY_STEP}, {10, 4, KEY_STEP}}, start[1], {}},
         3,
         "Moved 3 key(s): rows 1-2 to rows 1-3."},
        {"halved from row 0: rows 1 and 2 meet",
         {0, 1, 2, 0},
         false,
         {},
         2,
         "row 2 would move to row 1, not after row 1 (from row 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EditorModel m = make_model(start);
        m.set_cursor(0, 1, false);
        m.set_cursor(1, 2, true);
        bool ok = m.move_block(c.map);
        EXPECT_EQ(ok, c.ok);
        auto expected = c.ok ? c.after : state(make_model(start));
        EXPECT_EQ(state(m), expected);
        EXPECT_EQ(m.cursor_row(), c.cursor_row);
        EXPECT_EQ(m.message(), c.message);
        if (ok) {
            EXPECT_TRUE(m.has_selection()) << "the selection follows the block";
            m.undo();
            EXPECT_EQ(state(m), state(make_model(start)));
        }
    }
}

TEST(EditorModel, UndoAndRedoWalkTheHistory)
{
    EditorModel m = make_model({});
    // states[i] holds the keys after the i-th edit, so undo walks back through them and redo walks
    // forward. The cycle_type on the linear key gives smooth, and the delete covers rows 0-7 of a
    // and b.
    std::vector<std::vector<std::vector<K>>> states = {state(m)};
    // A history of different edits, each one step.
    m.set_key(0, track_key{0, 1, KEY_STEP});
    states.push_back(state(m));
    m.set_key(0, track_key{0, 2, KEY_LINEAR});
    states.push_back(state(m));
    m.set_cursor(0, 0, false);
    m.cycle_type();
    states.push_back(state(m));
    m.set_key(1, track_key{7, 3, KEY_RAMP});
    states.push_back(state(m));
    m.set_cursor(0, 0, false);
    m.set_cursor(1, 7, true);
    m.delete_keys();
    states.push_back(state(m));

    // The count runs down to 1 and reads i - 1, so the unsigned index never wraps below zero.
    for (size_t i = states.size() - 1; i > 0; i--) {
        ASSERT_TRUE(m.undo());
        EXPECT_EQ(state(m), states[i - 1]) << "undo to state " << i - 1;
    }
    EXPECT_FALSE(m.undo());
    EXPECT_EQ(m.message(), "nothing to undo");
    for (size_t i = 1; i < states.size(); i++) {
        ASSERT_TRUE(m.redo());
        EXPECT_EQ(state(m), states[i]) << "redo to state " << i;
    }
    EXPECT_FALSE(m.redo());
    EXPECT_EQ(m.message(), "nothing to redo");

    // A new edit after an undo drops the undone future.
    m.undo();
    m.set_key(2, track_key{1, 1, KEY_STEP});
    EXPECT_FALSE(m.redo());
}

TEST(EditorModel, EveryChangedCellIsQueuedForTheDemo)
{
    EditorModel m = make_model({{{0, 1, KEY_STEP}, {4, 1, KEY_STEP}}});
    m.set_key(1, track_key{3, 1, KEY_STEP});
    m.set_cursor(0, 0, false);
    m.set_cursor(0, 4, true);
    m.delete_keys();
    m.undo();
    // Queued in order: the set at b, row 3; the deletion of a's keys at 0 and 4; then the undo
    // restoring them in reverse, 4 before 0. Each change queues its cell, so the same cell can
    // appear twice.
    auto changes = m.take_changes();
    std::vector<std::pair<int, int>> cells;
    for (const CellChange& c : changes)
        cells.push_back({c.track, c.row});
    EXPECT_EQ(cells, (std::vector<std::pair<int, int>>{{1, 3}, {0, 0}, {0, 4}, {0, 4}, {0, 0}}));
    EXPECT_TRUE(m.take_changes().empty());
    // Draining the queue leaves the modified mark set; only mark_saved clears it.
    EXPECT_TRUE(m.modified());
    m.mark_saved();
    EXPECT_FALSE(m.modified());
}

TEST(EditorModel, TheModifiedMarkFollowsUndoBackToTheSavedKeys)
{
    struct Step {
        const char* what;
        int action;  // 0 edit, 1 undo, 2 redo, 3 save
        bool modified;
    };
    // Each edit writes a new value, 2, 3 and 4, at row 1, so no edit repeats an earlier state. The
    // mark follows the saved point in the history: after saving at edit 1, undoing edit 2 returns
    // there and is unmodified. Edit 3, made after undoing to the loaded keys, drops the saved
    // step, so every state stays modified until the next save.
    const Step steps[] = {
        {"loaded", -1, false}, {"edit 1", 0, true}, {"undo 1", 1, false}, {"redo 1", 2, true},
        {"saved", 3, false},   {"edit 2", 0, true}, {"undo 2", 1, false}, {"undo 1", 1, true},
        {"redo 1", 2, false},  {"undo 1", 1, true}, {"edit 3", 0, true},  {"undo 3", 1, true},
        {"redo 3", 2, true},   {"saved", 3, false},
    };
    EditorModel m = make_model({{{0, 1, KEY_STEP}}});
    float v = 2.0f;
    for (const Step& s : steps) {
        if (s.action == 0)
            m.set_key(0, track_key{1, v++, KEY_STEP});
        if (s.action == 1)
            m.undo();
        if (s.action == 2)
            m.redo();
        if (s.action == 3)
            m.mark_saved();
        EXPECT_EQ(m.modified(), s.modified) << s.what;
    }
}

TEST(EditorModel, BeatsAndBarsMayBeFractionsOfRows)
{
    // A beat or bar at a fractional row starts on the first whole row at or after it: 11.25 gives
    // row 12, not 11, and 56.25 gives 57, so 56 is still beat 0 of bar 1. beat_in_bar counts from
    // 0 inside the bar: at 12 and 48, row 95 is in bar 1, beat 3. With a beat and bar of 0, every
    // row starts both and bar_of returns the row.
    struct {
        double beat, bar;
        int row;
        bool starts_beat, starts_bar;
        int bar_of, beat_in_bar;
    } cases[] = {
        {12, 48, 0, true, true, 0, 0},
        {12, 48, 12, true, false, 0, 1},
        {12, 48, 13, false, false, 0, 1},
        {12, 48, 48, true, true, 1, 0},
        {12, 48, 95, false, false, 1, 3},
        // 11.25 rows a beat, 45 a bar: beats start at 0, 12 (11.25), 23
        // (22.5), 34 (33.75), 45.
        {11.25, 45, 11, false, false, 0, 0},
        {11.25, 45, 12, true, false, 0, 1},
        {11.25, 45, 22, false, false, 0, 1},
        {11.25, 45, 23, true, false, 0, 2},
        {11.25, 45, 34, true, false, 0, 3},
        {11.25, 45, 45, true, true, 1, 0},
        {11.25, 45, 57, true, false, 1, 1},
        {11.25, 45, 56, false, false, 1, 0},
        // A bar of 33.75 rows (three beats): bar 2 starts at row 34.
        {11.25, 33.75, 33, false, false, 0, 2},
        {11.25, 33.75, 34, true, true, 1, 0},
        {0, 0, 5, true, true, 5, 0},
    };
    for (const auto& c : cases) {
        // rows_per_beat and rows_per_bar are public fields set directly; these checks need no
        // tracks.
        EditorModel m;
        m.rows_per_beat = c.beat;
        m.rows_per_bar = c.bar;
        const std::string what =
            std::to_string(c.beat) + "/" + std::to_string(c.bar) + " row " + std::to_string(c.row);
        EXPECT_EQ(m.starts_beat(c.row), c.starts_beat) << what;
        EXPECT_EQ(m.starts_bar(c.row), c.starts_bar) << what;
        EXPECT_EQ(m.bar_of(c.row), c.bar_of) << what;
        EXPECT_EQ(m.beat_in_bar(c.row), c.beat_in_bar) << what;
    }
}

TEST(EditorModel, NudgesFollowTheValuesMagnitude)
{
    // Each expected step is a tenth of the power of ten at or below the value's magnitude: 2.5
    // gives 0.1, 150 and -150 give 10, 10 gives 1 but 9.99 gives 0.1, and 0.05 gives 0.001. Fine
    // steps are ten times smaller, and 0 takes 0.1, as a value from 1 to 10 would.
    struct {
        double value;
        bool fine;
        double step;
    } cases[] = {
        {2.5, false, 0.1},     {2.5, true, 0.01},  {150.0, false, 10.0},
        {-150.0, false, 10.0}, {0.0, false, 0.1},  {0.0, true, 0.01},
        {0.05, false, 0.001},  {10.0, false, 1.0}, {9.99, false, 0.1},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(nudge_step(c.value, c.fine), c.step, c.step * 1e-9) << c.value << (c.fine ? " fine" : "");

    // Track a holds 0.3 at row 0 and 150 at row 4. The step for 0.3 is 0.01, so one nudge makes
    // 0.31. With rows 0-4 selected, a nudge down moves each key by its own step: 0.31 to 0.30, 150
    // to 140, with the linear type kept.
    EditorModel m = make_model({{{0, 0.3f, KEY_STEP}, {4, 150.0f, KEY_LINEAR}}});
    m.set_cursor(1, 0, false);
    EXPECT_FALSE(m.nudge(1, false)) << "a track without keys";
    m.set_cursor(0, 0, false);
    EXPECT_TRUE(m.nudge(1, false));
    EXPECT_FLOAT_EQ(m.key_at(0, 0)->value, 0.31f);
    m.set_cursor(0, 4, true);
    EXPECT_TRUE(m.nudge(-1, false));
    EXPECT_FLOAT_EQ(m.key_at(0, 0)->value, 0.30f);
    EXPECT_FLOAT_EQ(m.key_at(0, 4)->value, 140.0f);
    EXPECT_EQ(m.key_at(0, 4)->type, KEY_LINEAR);
    m.undo();
    EXPECT_FLOAT_EQ(m.key_at(0, 0)->value, 0.31f) << "a block's nudge is one undo step";
    EXPECT_FLOAT_EQ(m.key_at(0, 4)->value, 150.0f);
    // Row 2 lies between the keys, so with no selection there is no key to nudge.
    m.set_cursor(0, 2, false);
    EXPECT_FALSE(m.nudge(1, false));
    EXPECT_EQ(m.message(), "no key to nudge");
}

TEST(EditorModel, ValuesAreTheDemosInterpolation)
{
    // A linear key of 0 at row 0 and a step key of 100 at row 10: row 2.0 lies on the line at 20,
    // and past the last key the value stays 100. A track with no keys, or a track index past the
    // last, reads 0.
    EditorModel m = make_model({{{0, 0, KEY_LINEAR}, {10, 100, KEY_STEP}}});
    EXPECT_DOUBLE_EQ(m.value_at(0, 2.0), 20.0);
    EXPECT_DOUBLE_EQ(m.value_at(0, 50.0), 100.0);
    EXPECT_EQ(m.value_at(1, 3.0), 0.0);
    EXPECT_EQ(m.value_at(7, 3.0), 0.0) << "no such track";
}

TEST(EditorModel, TracksAreAddedOnceByName)
{
    // add_track returns the index of the track with that name if there is one, and appends
    // otherwise. a, b and c hold indices 0-2, so the new name gets 3, and adding it again returns
    // 3.
    EditorModel m = make_model({});
    EXPECT_EQ(m.add_track("b"), 1);
    EXPECT_EQ(m.add_track("scene:new"), 3);
    EXPECT_EQ(m.add_track("scene:new"), 3);
    EXPECT_EQ(m.find_track("scene:new"), 3);
    EXPECT_EQ(m.find_track("nope"), -1);
}

TEST(EditorModel, NoMoreThanTheTrackLimitIsHeld)
{
    // Five more tracks than max_editor_tracks, named t0, t1 and on. set_tracks keeps
    // max_editor_tracks of them, t0 among them, and add_track returns -1 for a name it would have
    // to append.
    std::vector<EditorTrack> many((size_t)max_editor_tracks + 5);
    for (size_t i = 0; i < many.size(); i++)
        many[i].name = "t" + std::to_string(i);
    EditorModel m;
    m.set_tracks(many);
    EXPECT_EQ(m.track_count(), max_editor_tracks);
    EXPECT_EQ(m.add_track("t0"), 0) << "a track it holds is still found";
    EXPECT_EQ(m.add_track("scene:new"), -1);
    EXPECT_EQ(m.track_count(), max_editor_tracks);
}

TEST(EditorModel, BookmarksAreToggledAndJumpedTo)
{
    EditorModel m = make_model({});
    // set_bookmarks sorts the rows and drops the negative row and the duplicate 192; the toggles
    // then add 100 and remove 192.
    m.set_bookmarks({384, -4, 0, 192, 192});
    EXPECT_EQ(m.bookmarks(), (std::vector<int>{0, 192, 384}));
    m.toggle_bookmark(100);
    m.toggle_bookmark(192);
    EXPECT_EQ(m.bookmarks(), (std::vector<int>{0, 100, 384}));
    // jump_bookmark goes to the nearest bookmark strictly past the cursor in the given direction:
    // forward from 100 skips 100 to reach 384, and back from 101 lands on 100. With none past, as
    // forward from 384 or back from 0, the cursor stays, the call returns false and the row-moved
    // flag stays clear.
    struct {
        int from, direction;
        bool moved;
        int to;
    } jumps[] = {{0, 1, true, 100},    {50, 1, true, 100}, {100, 1, true, 384}, {384, 1, false, 384},
                 {500, -1, true, 384}, {100, -1, true, 0}, {0, -1, false, 0},   {101, -1, true, 100}};
    for (const auto& j : jumps) {
        m.set_cursor(1, j.from, false);
        m.take_row_moved();
        EXPECT_EQ(m.jump_bookmark(j.direction), j.moved) << j.from << " " << j.direction;
        EXPECT_EQ(m.cursor_row(), j.to) << j.from << " " << j.direction;
        EXPECT_EQ(m.take_row_moved(), j.moved) << "the demo follows a jump";
        EXPECT_EQ(m.cursor_track(), 1);
    }
}

TEST(EditorModel, TheLoopComesFromTheSelectionOrTheBarAndSendsTheDemoBack)
{
    // With no selection the loop is the cursor's bar, from its first row to the row before the
    // next bar: row 100 at 48 rows a bar gives 96-143, and row 50 at 45 gives 45-89. At 33.75 rows
    // a bar, bars start at 34 and 68, since 67.5 rounds up as beats do, so row 40 loops 34-67.
    struct {
        const char* what;
        int row0, row1;  // the selection (row1 < 0: none, the cursor at row0)
        double bar;
        int start, end;
    } cases[] = {
        {"the selection's rows", 40, 95, 48, 40, 95},
        {"the cursor's bar", 100, -1, 48, 96, 143},
        {"a bar of 45 rows", 50, -1, 45, 45, 89},
        {"a bar of 33.75 rows", 40, -1, 33.75, 34, 67},
    };
    for (const auto& c : cases) {
        EditorModel m = make_model({});
        m.rows_per_bar = c.bar;
        m.set_cursor(0, c.row0, false);
        if (c.row1 >= 0)
            m.set_cursor(1, c.row1, true);
        EXPECT_EQ(m.loop_back(1000), -1) << c.what << ": no loop yet";
        m.toggle_loop();
        ASSERT_TRUE(m.has_loop()) << c.what;
        EXPECT_EQ(m.loop_start(), c.start) << c.what;
        EXPECT_EQ(m.loop_end(), c.end) << c.what;
        // loop_back returns the start only for a row past the end, and -1 for the end row itself,
        // rows before the start, or no loop.
        EXPECT_EQ(m.loop_back(c.end), -1) << c.what << ": the last row still plays";
        EXPECT_EQ(m.loop_back(c.end + 1), c.start) << c.what;
        EXPECT_EQ(m.loop_back(c.start - 1), -1) << c.what << ": before the loop";
        m.toggle_loop();
        EXPECT_FALSE(m.has_loop()) << c.what;
        EXPECT_EQ(m.loop_back(c.end + 1), -1) << c.what;
    }
}

TEST(EditorModel, RowsAreInsertedAndDeletedAndTypesSetAsOneStepOfChangedCellsOnly)
{
    using V = std::vector<std::vector<K>>;
    const V start = {{{0, 1, KEY_STEP}, {4, 2, KEY_LINEAR}, {8, 3, KEY_STEP}}, {{6, 5, KEY_SMOOTH}}};
    // Inserting moves each key at or below the first selected row down by the selection's height,
    // on the selected tracks only. From a's row 4 alone, 4 and 8 go to 5 and 9. Rows 2-5 of a and
    // b insert four rows: 4 to 8, 8 to 12, and b's 6 to 10. Deleting rows 3-5 of a removes the key
    // at 4 and pulls 8 up by three, to 5.
    struct {
        const char* what;
        int t0, r0, t1, r1;  // the selection (t1 < 0: the cursor's cell alone)
        int op;              // 1 insert rows, -1 delete rows, else set the type to KEY_RAMP
        V after;
        size_t cells;  // cells sent to the demo
    } cases[] = {
        {"one row inserted in a's row 4",
         0,
         4,
         -1,
         0,
         1,
         {{{0, 1, KEY_STEP}, {5, 2, KEY_LINEAR}, {9, 3, KEY_STEP}}, {{6, 5, KEY_SMOOTH}}},
         4},
        {"rows 2-5 of a and b inserted",
         0,
         2,
         1,
         5,
         1,
         {{{0, 1, KEY_STEP}, {8, 2, KEY_LINEAR}, {12, 3, KEY_STEP}}, {{10, 5, KEY_SMOOTH}}},
         5},
        {"rows 3-5 of a deleted",
         0,
         3,
         0,
         5,
         -1,
         {{{0, 1, KEY_STEP}, {5, 3, KEY_STEP}}, {{6, 5, KEY_SMOOTH}}},
         3},
        {"row 7 of b deleted, nothing below", 1, 7, -1, 0, -1, start, 0},
        {"rows 0-6 of a and b set to ramp",
         0,
         0,
         1,
         6,
         0,
         {{{0, 1, KEY_RAMP}, {4, 2, KEY_RAMP}, {8, 3, KEY_STEP}}, {{6, 5, KEY_RAMP}}},
         3},
    };
    for (const auto& c : cases) {
        EditorModel m = make_model(start);
        m.set_cursor(c.t0, c.r0, false);
        if (c.t1 >= 0)
            m.set_cursor(c.t1, c.r1, true);
        const bool changed = c.op == 1    ? m.shape_rows(1)
                             : c.op == -1 ? m.shape_rows(-1)
                                          : m.set_types(KEY_RAMP);
        // Each changed cell is counted once, even one both vacated and refilled: inserting four
        // rows in a and b sends a's 4, 8 and 12 and b's 6 and 10, five in all. With no key at or
        // below row 7 of b, deleting there changes nothing and returns false.
        EXPECT_EQ(changed, c.cells > 0) << c.what;
        EXPECT_EQ(state(m), state(make_model(c.after))) << c.what;
        EXPECT_EQ(m.take_changes().size(), c.cells) << c.what;
        if (!changed)
            continue;
        EXPECT_TRUE(m.undo()) << c.what;
        EXPECT_EQ(state(m), state(make_model(start))) << c.what << ": one undo step";
        // One undo brings back the loaded keys, so the model reads as unmodified again.
        EXPECT_FALSE(m.modified()) << c.what;
    }
}

namespace {

// "t:row" for each cell queued for the demo, in order.
std::vector<std::string> cells_of(const std::vector<CellChange>& changes)
{
    std::vector<std::string> out;
    for (const CellChange& c : changes)
        out.push_back(std::to_string(c.track) + ":" + std::to_string(c.row));
    return out;
}

// Selects tracks t0..t1, rows r0..r1 (t1 < 0: the cursor at t0, r0 alone).
void select(EditorModel* m, int t0, int r0, int t1, int r1)
{
    // take_row_moved clears the flag that the selecting moves set.
    m->set_cursor(t0, r0, false);
    if (t1 >= 0)
        m->set_cursor(t1, r1, true);
    m->take_row_moved();
}

// A shaping's whole story: the keys after it, the cells sent (the minimal
// SET_KEY / DELETE_KEY stream), its message, and one undo step back.
struct Shaped {
    bool changed;
    std::vector<std::vector<K>> after;
    std::vector<std::string> cells;
    std::string message;
};

void expect_shaping(EditorModel* m, const std::vector<std::vector<K>>& start, bool changed,
                    const Shaped& want, const std::string& what)
{
    // The expected keys pass through make_model just as the start did, so both sides are loaded
    // the same way. A shaping that changes nothing must leave modified false, meaning no history
    // step was added.
    EXPECT_EQ(changed, want.changed) << what;
    EXPECT_EQ(state(*m), state(make_model(want.after))) << what;
    EXPECT_EQ(cells_of(m->take_changes()), want.cells) << what;
    EXPECT_EQ(m->message(), want.message) << what;
    if (!want.changed) {
        EXPECT_FALSE(m->modified()) << what;
        return;
    }
    ASSERT_TRUE(m->undo()) << what;
    EXPECT_EQ(state(*m), state(make_model(start))) << what << ": one undo step";
    EXPECT_FALSE(m->modified()) << what;
    // Only the number of cells the undo queues is compared, not which cells or in what order.
    EXPECT_EQ(m->take_changes().size(), want.cells.size()) << what << ": undo sends the same cells";
    ASSERT_TRUE(m->redo()) << what;
    EXPECT_EQ(state(*m), state(make_model(want.after))) << what << ": redo";
}

}  // namespace

TEST(EditorModel, ScalingAndRampingChangeTheBlocksValuesAsOneStepOfChangedCellsOnly)
{
    using V = std::vector<std::vector<K>>;
    // c holds 1e38, so scaling it by 10 would pass a float's largest value, about 3.4e38.
    const V start = {{{0, 1, KEY_STEP}, {4, 2, KEY_LINEAR}, {8, 3, KEY_STEP}},
                     {{2, 0, KEY_SMOOTH}, {6, 5, KEY_SMOOTH}},
                     {{4, 1e38f, KEY_RAMP}}};
    // Scaling multiplies each selected key's value, and keys whose value stays the same, such as
    // b's 0 or any key under a factor of 1, are neither counted nor sent. A ramp gives each key
    // the value interpolated by its row across the selected rows: 10 to 20 over rows 0-8 puts 15
    // at row 4. A one-row selection takes the first value, and b's keys at 2 and 6 already read 0
    // and 5, so that ramp changes nothing.
    struct {
        const char* what;
        int t0, r0, t1, r1;  // the selection (t1 < 0: the cursor's cell alone)
        bool ramp;           // ramp from a to b, else scale by a
        double a, b;
        Shaped want;
    } cases[] = {
        {"a's rows 0-4 doubled",
         0,
         0,
         0,
         4,
         false,
         2,
         0,
         {true,
          {{{0, 2, KEY_STEP}, {4, 4, KEY_LINEAR}, {8, 3, KEY_STEP}}, start[1], start[2]},
          {"0:0", "0:4"},
          "Scaled 2 key(s) by 2."}},
        {"a and b halved: b's 0 stays and is not sent",
         0,
         0,
         1,
         8,
         false,
         0.5,
         0,
         {true,
          {{{0, 0.5f, KEY_STEP}, {4, 1, KEY_LINEAR}, {8, 1.5f, KEY_STEP}},
           {{2, 0, KEY_SMOOTH}, {6, 2.5f, KEY_SMOOTH}},
           start[2]},
          {"0:0", "0:4", "0:8", "1:6"},
          "Scaled 4 key(s) by 0.5."}},
        {"the cursor's key alone, negated",
         0,
         4,
         -1,
         0,
         false,
         -1,
         0,
         {true,
          {{{0, 1, KEY_STEP}, {4, -2, KEY_LINEAR}, {8, 3, KEY_STEP}}, start[1], start[2]},
          {"0:4"},
          "Scaled 1 key(s) by -1."}},
        {"rows without keys", 0, 1, 1, 1, false, 3, 0, {false, start, {}, "no key to scale"}},
        {"a factor of one", 0, 0, 1, 8, false, 1, 0, {false, start, {}, "no key to scale"}},
        {"a value that would overflow: nothing changes",
         0,
         0,
         2,
         8,
         false,
         10,
         0,
         {false, start, {}, "scaling would overflow the key at row 4 of 'c'"}},
        {"a ramped 10 to 20 over rows 0-8",
         0,
         0,
         0,
         8,
         true,
         10,
         20,
         {true,
          {{{0, 10, KEY_STEP}, {4, 15, KEY_LINEAR}, {8, 20, KEY_STEP}}, start[1], start[2]},
          {"0:0", "0:4", "0:8"},
          "Ramped 3 key(s) from 10 to 20."}},
        {"a and b ramped 0 to 7 over rows 0-7: a's row 8 stays",
         0,
         0,
         1,
         7,
         true,
         0,
         7,
         {true,
          {{{0, 0, KEY_STEP}, {4, 4, KEY_LINEAR}, {8, 3, KEY_STEP}},
           {{2, 2, KEY_SMOOTH}, {6, 6, KEY_SMOOTH}},
           start[2]},
          {"0:0", "0:4", "1:2", "1:6"},
          "Ramped 4 key(s) from 0 to 7."}},
        {"one row takes the first value",
         1,
         6,
         -1,
         0,
         true,
         9,
         1,
         {true,
          {start[0], {{2, 0, KEY_SMOOTH}, {6, 9, KEY_SMOOTH}}, start[2]},
          {"1:6"},
          "Ramped 1 key(s) from 9 to 1."}},
        {"a ramp to the values there already", 1, 2, 1, 6, true, 0, 5, {false, start, {}, "no key to ramp"}},
    };
    for (const auto& c : cases) {
        EditorModel m = make_model(start);
        select(&m, c.t0, c.r0, c.t1, c.r1);
        const bool changed = c.ramp ? m.ramp_values(c.a, c.b) : m.scale_values(c.a);
        expect_shaping(&m, start, changed, c.want, c.what);
    }
}

TEST(EditorModel, StretchingMovesTheBlocksKeysAboutItsFirstRowAndNeverReplacesOthers)
{
    using V = std::vector<std::vector<K>>;
    const V start = {{{0, 1, KEY_STEP}, {2, 2, KEY_LINEAR}, {4, 3, KEY_STEP}, {6, 4, KEY_SMOOTH}},
                     {{1, 10, KEY_LINEAR}, {3, 11, KEY_LINEAR}, {10, 12, KEY_STEP}},
                     {{3, 7, KEY_STEP}, {5, 8, KEY_RAMP}}};
    // A key moves to first row + (row - first row) × num / den, rounded to the nearest row with
    // halves going up: halving rows 0-7 sends b's 1 to 0.5, so row 1, and its 3 to 1.5, so row 2.
    // The block's height is multiplied by the factor and rounded up: 5 rows by 1/2 give 3, rows
    // 2-4. By 3/2, the 3 rows from row 2 become 5, rows 2-6, which would cover a's key at 6, so
    // the stretch is refused.
    struct {
        const char* what;
        int t0, r0, t1, r1;  // the selection
        // When two keys land on one row, the one with the nearer exact target stays: quartering a
        // sends 2 to 0.5 and 4 to exactly 1, so the value 3 stays at row 1. For c, 3 and 5 go to
        // 0.75 and 1.25, both 0.25 from row 1, and the later key, with value 8, stays.
        long num, den;
        // The expected cells list a track's vacated rows first, then the rows that receive keys,
        // and a row both vacated and refilled appears once: doubling a's rows 0-7 vacates 2 and 6
        // and fills 4, 8 and 12.
        Shaped want;
        int last_row;  // the selection's last row after it (the cursor's row)
    } cases[] = {
        {"a's rows 0-7 doubled",
         0,
         0,
         0,
         7,
         2,
         1,
         {true,
          {{{0, 1, KEY_STEP}, {4, 2, KEY_LINEAR}, {8, 3, KEY_STEP}, {12, 4, KEY_SMOOTH}}, start[1], start[2]},
          {"0:2", "0:6", "0:4", "0:8", "0:12"},
          "Stretched rows 0-7 by 2 to rows 0-15."},
         15},
        {"a's rows 2-6 halved: the first row stays",
         0,
         2,
         0,
         6,
         1,
         2,
         {true,
          {{{0, 1, KEY_STEP}, {2, 2, KEY_LINEAR}, {3, 3, KEY_STEP}, {4, 4, KEY_SMOOTH}}, start[1], start[2]},
          {"0:6", "0:3", "0:4"},
          "Stretched rows 2-6 by 1/2 to rows 2-4."},
         4},
        {"a and b halved: b's row 10 lies below the block and stays",
         0,
         0,
         1,
         7,
         1,
         2,
         {true,
          {{{0, 1, KEY_STEP}, {1, 2, KEY_LINEAR}, {2, 3, KEY_STEP}, {3, 4, KEY_SMOOTH}},
           {{1, 10, KEY_LINEAR}, {2, 11, KEY_LINEAR}, {10, 12, KEY_STEP}},
           start[2]},
          {"0:4", "0:6", "0:1", "0:2", "0:3", "1:3", "1:2"},
          "Stretched rows 0-7 by 1/2 to rows 0-3."},
         3},
        {"a quartered: keys meeting on a row keep the one nearest its place",
         0,
         0,
         0,
         7,
         1,
         4,
         {true,
          {{{0, 1, KEY_STEP}, {1, 3, KEY_STEP}, {2, 4, KEY_SMOOTH}}, start[1], start[2]},
          {"0:4", "0:6", "0:1", "0:2"},
          "Stretched rows 0-7 by 1/4 to rows 0-1; 1 key(s) merged into the rows they shared."},
         1},
        {"c quartered: of two keys as near their row, the later stays",
         2,
         0,
         2,
         5,
         1,
         4,
         {true,
          {start[0], start[1], {{1, 8, KEY_RAMP}}},
          {"2:3", "2:5", "2:1"},
          "Stretched rows 0-5 by 1/4 to rows 0-1; 1 key(s) merged into the rows they shared."},
         1},
        {"b's rows 0-4 doubled, up to the row before its key at 10",
         1,
         0,
         1,
         4,
         2,
         1,
         {true,
          {start[0], {{2, 10, KEY_LINEAR}, {6, 11, KEY_LINEAR}, {10, 12, KEY_STEP}}, start[2]},
          {"1:1", "1:3", "1:2", "1:6"},
          "Stretched rows 0-4 by 2 to rows 0-9."},
         9},
        {"b's rows 0-5 doubled would reach its key at 10: refused",
         1,
         0,
         1,
         5,
         2,
         1,
         {false, start, {}, "stretching would reach the key at row 10 of 'b'; nothing changed"},
         5},
        {"a's rows 2-4 by 3/2 would reach its key at 6: refused",
         0,
         2,
         0,
         4,
         3,
         2,
         {false, start, {}, "stretching would reach the key at row 6 of 'a'; nothing changed"},
         4},
        {"a factor of one", 0, 0, 2, 7, 1, 1, {false, start, {}, "no key to stretch"}, 7},
        {"a factor of nought", 0, 0, 2, 7, 0, 1, {false, start, {}, "the rows' factor must be above 0"}, 7},
    };
    for (const auto& c : cases) {
        EditorModel m = make_model(start);
        select(&m, c.t0, c.r0, c.t1, c.r1);
        const bool changed = m.stretch_rows(c.num, c.den);
        const Block b = m.selection();
        // The selection's first row stays the same. Its last row is checked for refused stretches
        // too, where it keeps the row it had.
        EXPECT_EQ(b.row0, c.r0) << c.what << ": the selection follows the block";
        EXPECT_EQ(b.row1, c.last_row) << c.what << ": the selection follows the block";
        EXPECT_EQ(b.track0, c.t0) << c.what;
        EXPECT_EQ(b.track1, c.t1) << c.what;
        expect_shaping(&m, start, changed, c.want, c.what);
    }
}

TEST(EditorModel, RowFactorsAreDecimalsOrFractionsWithinLimits)
{
    // Decimals become reduced fractions: 0.5 is 1/2, 1.25 is 5/4, and 1.5/0.5 is 3/1. The accepted
    // range runs from 1/1000 to 1000 inclusive, so 0, negatives, a zero denominator, 1001, 1/1001
    // and 0.0000001 fail. Spaces around a single number are allowed but not between two numbers,
    // and a digit string too long to read fails.
    struct {
        const char* text;
        bool ok;
        long num, den;
    } cases[] = {
        {"2", true, 2, 1},
        {"0.5", true, 1, 2},
        {"3/2", true, 3, 2},
        {"1.25", true, 5, 4},
        {" 2 ", true, 2, 1},
        {"1.5/0.5", true, 3, 1},
        {"1000", true, 1000, 1},
        {"1/1000", true, 1, 1000},
        {"0", false, 0, 0},
        {"-1", false, 0, 0},
        {"1/0", false, 0, 0},
        {"1001", false, 0, 0},
        {"1/1001", false, 0, 0},
        {"0.0000001", false, 0, 0},
        {"2 3", false, 0, 0},
        {"", false, 0, 0},
        {"1..5", false, 0, 0},
        {"/2", false, 0, 0},
        {"99999999999", false, 0, 0},
    };
    for (const auto& c : cases) {
        long num = 0, den = 0;
        EXPECT_EQ(parse_row_factor(c.text, &num, &den), c.ok) << "'" << c.text << "'";
        if (c.ok) {
            EXPECT_EQ(num, c.num) << "'" << c.text << "'";
            EXPECT_EQ(den, c.den) << "'" << c.text << "'";
        }
    }
}

TEST(EditorModel, PromptsTakeTheShapingsValuesAndSayWhatTheyCannotRead)
{
    const std::vector<std::vector<K>> start = {{{0, 1, KEY_STEP}, {4, 2, KEY_LINEAR}}};
    // Every case works on a's keys at rows 0 and 4 with rows 0-4 selected. The scale prompt takes
    // one number, the ramp prompt two separated by spaces, and the stretch prompt a row factor as
    // parse_row_factor reads it. 3/2 moves row 4 to 6 and grows the five rows to eight, 0-7. Text
    // that can't be read leaves the keys as they were and the message says why.
    struct {
        const char* what;
        EntryPrompt prompt;
        std::string text;
        std::vector<K> after;  // track a
        std::string message;
    } cases[] = {
        {"scale", PROMPT_SCALE, "1.5", {{0, 1.5f, KEY_STEP}, {4, 3, KEY_LINEAR}}, "Scaled 2 key(s) by 1.5."},
        {"scale by two numbers", PROMPT_SCALE, "1 2", start[0], "not a number: 1 2"},
        {"ramp", PROMPT_RAMP, "2 4", {{0, 2, KEY_STEP}, {4, 4, KEY_LINEAR}}, "Ramped 2 key(s) from 2 to 4."},
        {"ramp with spaces around",
         PROMPT_RAMP,
         " -1  1 ",
         {{0, -1, KEY_STEP}, {4, 1, KEY_LINEAR}},
         "Ramped 2 key(s) from -1 to 1."},
        {"ramp of one value", PROMPT_RAMP, "3", start[0], "not two values, from and to: 3"},
        {"stretch",
         PROMPT_STRETCH,
         "3/2",
         {{0, 1, KEY_STEP}, {6, 2, KEY_LINEAR}},
         "Stretched rows 0-4 by 3/2 to rows 0-7."},
        {"stretch by nought", PROMPT_STRETCH, "0", start[0],
         "not a factor of rows from 1/1000 to 1000 (2, 0.5, 3/2): 0"},
    };
    for (const auto& c : cases) {
        EditorModel m = make_model(start);
        select(&m, 0, 0, 0, 4);
        m.begin_prompt(c.prompt);
        EXPECT_STRNE(m.prompt_text(), "") << c.what;
        type_text(&m, c.text);
        m.commit_entry();
        EXPECT_EQ(m.prompt(), PROMPT_NONE) << c.what << ": Enter closes the prompt";
        EXPECT_EQ(keys_of(m, 0), c.after) << c.what;
        EXPECT_EQ(m.message(), c.message) << c.what;
    }
    EditorModel m = make_model(start);
    EXPECT_FALSE(m.type_char(' ')) << "a space is typed at a prompt only";
    m.begin_prompt(PROMPT_RAMP);
    EXPECT_TRUE(m.type_char(' '));
    EXPECT_TRUE(m.type_char('/'));
    m.set_cursor(0, 8, false);
    EXPECT_EQ(m.prompt(), PROMPT_NONE) << "moving the cursor drops the prompt";
    EXPECT_EQ(m.entry(), "");
}

TEST(EditorModel, ADraggedValueReachesTheDemoThrottledAndEndsAsOneUndoStep)
{
    const std::vector<std::vector<K>> start = {{{0, 1, KEY_STEP}, {4, 2, KEY_LINEAR}}};
    EditorModel m = make_model(start);
    // A drag has to start on a key, and row 2 holds none.
    EXPECT_FALSE(m.begin_drag(0, 2)) << "no key there";
    EXPECT_FALSE(m.dragging());
    ASSERT_TRUE(m.begin_drag(0, 4));
    // (time, value) as the pointer moves, and the cells queued after each.
    struct {
        double time, value;
        size_t sent;
    } steps[] = {
        {10.000, 2.5, 1},  // the first value goes out at once
        {10.010, 2.6, 0},  // then at most one each drag_send_seconds
        {10.020, 2.7, 0}, {10.040, 2.8, 1}, {10.050, 2.8, 0},
        {10.060, 2.9, 0}, {10.060, NAN, 0},  // not a value: ignored
    };
    for (const auto& s : steps) {
        m.drag_to(s.value, s.time);
        EXPECT_EQ(m.take_changes().size(), s.sent) << s.time;
        EXPECT_FLOAT_EQ(m.key_at(0, 4)->value, std::isnan(s.value) ? 2.9f : (float)s.value)
            << "shown at once";
    }
    // drag_tick sends a held value once the interval has passed, with no new pointer move. 10.070
    // is only 0.03 s after the send at 10.040.
    m.drag_tick(10.070);
    EXPECT_EQ(m.take_changes().size(), 0u) << "too soon after the last value sent";
    m.drag_tick(10.080);
    EXPECT_EQ(cells_of(m.take_changes()), (std::vector<std::string>{"0:4"}))
        << "a held pointer's value goes out";
    // This move comes 0.001 s after the tick's send, so it waits; end_drag sends it.
    m.drag_to(3.25, 10.081);
    EXPECT_EQ(m.take_changes().size(), 0u);
    EXPECT_FALSE(m.modified()) << "no undo step while dragging";
    // Ending the drag records the whole drag as one history step, from 2 to 3.25, and the key
    // keeps its linear type.
    m.end_drag();
    EXPECT_FALSE(m.dragging());
    EXPECT_EQ(cells_of(m.take_changes()), (std::vector<std::string>{"0:4"})) << "the last value, on release";
    EXPECT_EQ(m.key_at(0, 4)->value, 3.25f);
    EXPECT_EQ(m.key_at(0, 4)->type, KEY_LINEAR);
    EXPECT_TRUE(m.modified());
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(state(m), state(make_model(start))) << "the whole drag is one step";
    EXPECT_FALSE(m.modified());
    ASSERT_TRUE(m.redo());
    EXPECT_EQ(m.key_at(0, 4)->value, 3.25f);

    // A drag back to where it began leaves no step; its last value still
    // goes out, since the demo had an intermediate one.
    EditorModel back = make_model(start);
    // The drag goes from 1 to 5 and back to 1, ending where it began, so no step is recorded. The
    // take_changes call drops the values sent during the drag, leaving only what end_drag sends.
    ASSERT_TRUE(back.begin_drag(0, 0));
    back.drag_to(5, 1.0);
    back.drag_to(1, 1.001);
    back.take_changes();
    back.end_drag();
    EXPECT_EQ(cells_of(back.take_changes()), (std::vector<std::string>{"0:0"}));
    EXPECT_FALSE(back.undo()) << "nothing to undo";

    // An undo in the middle of a drag ends the drag first and takes it back.
    EditorModel mid = make_model(start);
    // An undo during a drag ends the drag and takes it back in the same call, so the loaded keys
    // return.
    ASSERT_TRUE(mid.begin_drag(0, 0));
    mid.drag_to(5, 1.0);
    ASSERT_TRUE(mid.undo());
    EXPECT_FALSE(mid.dragging());
    EXPECT_EQ(state(mid), state(make_model(start)));
}
