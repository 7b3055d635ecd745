// The key bindings: sequences of presses and typed characters, as the window
// queues them, and what they do to the model.
#include "keys.h"

#include "editor_input.h"
#include "editor_models.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using support::click;
using support::keys_text;
using support::press;

// Each byte becomes a character-only event with no key press, the way the window queues typed
// text. The cast to unsigned char keeps bytes above 127 from turning into negative codes.
std::vector<KeyInput> typed(const std::string& text)
{
    std::vector<KeyInput> out;
    for (char c : text) {
        KeyInput e;
        e.ch = (unsigned char)c;
        out.push_back(e);
    }
    return out;
}

// GLFW modifier bits; they combine with | (CTRL | SHIFT is the redo chord below).
const int CTRL = GLFW_MOD_CONTROL, SHIFT = GLFW_MOD_SHIFT, ALT = GLFW_MOD_ALT;

// Tracks "a", "b", "c"; "a" has keys at rows 0 and 96, "b" one at 10.
EditorModel make_model()
{
    // Track c has no keys, which leaves a key-free column. keys_text later shows a value times 100
    // as "row:value:kind", so a reads "0:100:step 96:200:linear" and b reads "10:500:smooth".
    std::vector<EditorTrack> tracks(3);
    tracks[0].name = "a";
    tracks[0].keys = {{0, 1.0f, KEY_STEP}, {96, 2.0f, KEY_LINEAR}};
    tracks[1].name = "b";
    tracks[1].keys = {{10, 5.0f, KEY_SMOOTH}};
    tracks[2].name = "c";
    return support::editor_model_of(tracks);
}

}  // namespace

// A page is 48 rows: two Page Downs reach 96, and Page Up comes back to 48. End jumps to the
// track's last key, not to a fixed row. In the bookmark case, "b" marks row 0 and "B" marks row 5
// after five Downs. Ctrl+Up returns to 0, Ctrl+Down goes on to 5, and a second Ctrl+Down finds no
// later bookmark, so the cursor stays at 5.
TEST(EditorKeys, MovesTheCursor)
{
    struct {
        const char* what;
        std::vector<KeyInput> input;
        int track, row;
    } cases[] = {
        {"down twice, up once", {press(GLFW_KEY_DOWN), press(GLFW_KEY_DOWN), press(GLFW_KEY_UP)}, 0, 1},
        {"page down twice, page up",
         {press(GLFW_KEY_PAGE_DOWN), press(GLFW_KEY_PAGE_DOWN), press(GLFW_KEY_PAGE_UP)},
         0,
         48},
        {"end: the track's last key", {press(GLFW_KEY_END)}, 0, 96},
        {"end, then home", {press(GLFW_KEY_END), press(GLFW_KEY_HOME)}, 0, 0},
        {"right, right", {press(GLFW_KEY_RIGHT), press(GLFW_KEY_RIGHT)}, 2, 0},
        {"ctrl+right, ctrl+left, ctrl+right",
         {press(GLFW_KEY_RIGHT, CTRL), press(GLFW_KEY_LEFT, CTRL), press(GLFW_KEY_RIGHT, CTRL)},
         1,
         0},
        {"right, end: b's last key", {press(GLFW_KEY_RIGHT), press(GLFW_KEY_END)}, 1, 10},
        {"bookmarks at 0 and 5, back to 0, on to 5",
         typed("b") +
             std::vector<KeyInput>{press(GLFW_KEY_DOWN), press(GLFW_KEY_DOWN), press(GLFW_KEY_DOWN),
                                   press(GLFW_KEY_DOWN), press(GLFW_KEY_DOWN)} +
             typed("B") +
             std::vector<KeyInput>{press(GLFW_KEY_UP, CTRL), press(GLFW_KEY_DOWN, CTRL),
                                   press(GLFW_KEY_DOWN, CTRL)},
         0, 5},
    };
    // Every case starts from a fresh model, so no cursor, bookmark or selection carries over from
    // the case before.
    for (const auto& c : cases) {
        EditorModel m = make_model();
        apply_input(&m, c.input);
        EXPECT_EQ(m.cursor_track(), c.track) << c.what;
        EXPECT_EQ(m.cursor_row(), c.row) << c.what;
    }
}

// A wheel-only event. A negative count scrolls towards later rows and a positive one towards
// earlier rows, as the cases show.
KeyInput wheel(double notches, int mods = 0)
{
    KeyInput e;
    e.wheel = notches;
    e.mods = mods;
    return e;
}

// One notch moves three lines, times rows_per_line. Two notches at 1 row a line give row 6, and -2
// at 4 rows a line gives 2*3*4 = 24. A quarter notch still moves a whole notch (row 3). In "back
// up", 3 rows down and then 9 up clamps at row 0. With Shift a notch moves one track. With Ctrl a
// notch is one zoom step and the cursor stays put.
TEST(EditorKeys, TheWheelScrollsAndCtrlZooms)
{
    struct {
        const char* what;
        std::vector<KeyInput> input;
        int rows_per_line;
        int track, row, zoom_steps;
    } cases[] = {
        {"two notches towards the user", {wheel(-1), wheel(-1)}, 1, 0, 6, 0},
        {"at a zoom of 4 rows a line", {wheel(-2)}, 4, 0, 24, 0},
        {"back up, not past row 0", {wheel(-1), wheel(3)}, 1, 0, 0, 0},
        {"shift: tracks", {wheel(-1, SHIFT), wheel(-1, SHIFT), wheel(1, SHIFT)}, 1, 1, 0, 0},
        {"ctrl: zoom, the rows stay", {wheel(1, CTRL), wheel(1, CTRL), wheel(-1, CTRL)}, 1, 0, 0, 1},
        {"ctrl+plus, ctrl+minus, keypad",
         {press(GLFW_KEY_EQUAL, CTRL), press(GLFW_KEY_KP_ADD, CTRL), press(GLFW_KEY_MINUS, CTRL)},
         1,
         0,
         0,
         1},
        {"a fraction of a notch still scrolls", {wheel(-0.25)}, 1, 0, 3, 0},
    };
    for (const auto& c : cases) {
        EditorModel m = make_model();
        // The third argument is the rows each drawn line holds. The zoom and scale requests come
        // back in InputRequests rather than changing the model.
        InputRequests req = apply_input(&m, c.input, c.rows_per_line);
        EXPECT_EQ(m.cursor_track(), c.track) << c.what;
        EXPECT_EQ(m.cursor_row(), c.row) << c.what;
        EXPECT_EQ(req.zoom_steps, c.zoom_steps) << c.what;
        // No wheel or zoom input here may ask for a scale step.
        EXPECT_EQ(req.scale_steps, 0) << c.what;
    }
}

// click's first argument is the kind of pointer event: 1 a press, 2 a double-click, 3 a drag, 4 a
// release (see curve_drag and release below). Next come the track, the row and the mods. The
// expected Block is {track0, track1, row0, row1}. A plain click collapses it to the clicked cell
// and has_selection stays false. A drag from (0,3) to (2,9) spans tracks 0-2 and rows 3-9.
TEST(EditorKeys, TheMouseMovesSelectsAndStartsTyping)
{
    struct {
        const char* what;
        std::vector<KeyInput> input;
        int track, row;
        bool selecting;
        Block sel;
        std::string entry;
    } cases[] = {
        {"a click", {click(1, 2, 5)}, 2, 5, false, {2, 2, 5, 5}, ""},
        {"a click, a drag", {click(1, 0, 3), click(3, 1, 4), click(3, 2, 9)}, 2, 9, true, {0, 2, 3, 9}, ""},
        {"shift+click selects to the cell", {click(1, 1, 2, SHIFT)}, 1, 2, true, {0, 1, 0, 2}, ""},
        {"a double-click types the cell's value",
         {click(1, 1, 10), click(2, 1, 10)},
         1,
         10,
         false,
         {1, 1, 10, 10},
         "5"},
        {"between keys: the value played there", {click(2, 0, 48)}, 0, 48, false, {0, 0, 48, 48}, "1"},
    };
    // In the "between keys" case, row 48 of a lies between a step key of 1 at row 0 and the key at
    // 96. The step holds 1 there, so the entry reads "1".
    for (const auto& c : cases) {
        EditorModel m = make_model();
        apply_input(&m, c.input);
        EXPECT_EQ(m.cursor_track(), c.track) << c.what;
        EXPECT_EQ(m.cursor_row(), c.row) << c.what;
        EXPECT_EQ(m.has_selection(), c.selecting) << c.what;
        const Block b = m.selection();
        EXPECT_EQ(std::vector<int>({b.track0, b.track1, b.row0, b.row1}),
                  std::vector<int>({c.sel.track0, c.sel.track1, c.sel.row0, c.sel.row1}))
            << c.what;
        EXPECT_EQ(m.entry(), c.entry) << c.what;
    }
    // A typed double-click value goes in with Enter, one undo step.
    EditorModel m = make_model();
    // The double-click fills the entry with "5", and Backspace empties it. The "7" typed next
    // replaces b's value, and the key keeps its smooth kind.
    apply_input(&m, {click(2, 1, 10), press(GLFW_KEY_BACKSPACE)});
    apply_input(&m, typed("7") + std::vector<KeyInput>{press(GLFW_KEY_ENTER)});
    EXPECT_EQ(keys_text(m, 1), "10:700:smooth");
}

// Fields after save take their defaults, so most cases list only the tracks and the play/save
// flags. Results: "i" steps the kind step, linear, smooth. Alt+Page Down moves the selected rows
// 0-48 by 48, taking a's 0 to 48 and b's 10 to 58, while a's 96 lies outside the block and stays.
// Copy without a selection takes just the cursor cell.
TEST(EditorKeys, EditsKeys)
{
    struct {
        const char* what;
        std::vector<KeyInput> input;
        std::string a, b;
        bool play, save, quit = false;
        int scale_steps = 0;
        int zoom_steps = 0;
        bool take_files = false, keep_ours = false;
    } cases[] = {
        {"a number and Enter",
         std::vector<KeyInput>{press(GLFW_KEY_DOWN)} + typed("1.5") +
             std::vector<KeyInput>{press(GLFW_KEY_ENTER)},
         "0:100:step 1:150:step 96:200:linear", "10:500:smooth", false, false},
        {"keypad Enter, a negative number", typed("-2") + std::vector<KeyInput>{press(GLFW_KEY_KP_ENTER)},
         "0:-200:step 96:200:linear", "10:500:smooth", false, false},
        {"Backspace erases, Escape forgets",
         typed("12") + std::vector<KeyInput>{press(GLFW_KEY_BACKSPACE), press(GLFW_KEY_ENTER)} + typed("7") +
             std::vector<KeyInput>{press(GLFW_KEY_ESCAPE), press(GLFW_KEY_ENTER)},
         "0:100:step 96:200:linear", "10:500:smooth", false, false},
        {"i twice", typed("ii"), "0:100:smooth 96:200:linear", "10:500:smooth", false, false},
        {"Delete", {press(GLFW_KEY_DELETE)}, "96:200:linear", "10:500:smooth", false, false},
        {"a block deleted",
         {press(GLFW_KEY_RIGHT, SHIFT), press(GLFW_KEY_PAGE_DOWN, SHIFT), press(GLFW_KEY_DELETE)},
         "96:200:linear",
         "",
         false,
         false},
        {"copy, move, paste",
         {press(GLFW_KEY_C, CTRL), press(GLFW_KEY_RIGHT), press(GLFW_KEY_DOWN), press(GLFW_KEY_V, CTRL)},
         "0:100:step 96:200:linear",
         "1:100:step 10:500:smooth",
         false,
         false},
        {"undo, redo, undo",
         typed("i") +
             std::vector<KeyInput>{press(GLFW_KEY_Z, CTRL), press(GLFW_KEY_Y, CTRL), press(GLFW_KEY_Z, CTRL)},
         "0:100:step 96:200:linear", "10:500:smooth", false, false},
        {"ctrl+shift+z redoes",
         typed("i") + std::vector<KeyInput>{press(GLFW_KEY_Z, CTRL), press(GLFW_KEY_Z, CTRL | SHIFT)},
         "0:100:linear 96:200:linear", "10:500:smooth", false, false},
        {"alt+down moves the key a row later",
         {press(GLFW_KEY_DOWN, ALT)},
         "1:100:step 96:200:linear",
         "10:500:smooth",
         false,
         false},
        {"alt+page down moves a block of a and b a bar later",
         {press(GLFW_KEY_RIGHT, SHIFT), press(GLFW_KEY_PAGE_DOWN, SHIFT), press(GLFW_KEY_PAGE_DOWN, ALT)},
         "48:100:step 96:200:linear",
         "58:500:smooth",
         false,
         false},
        {"space, ctrl+s",
         {press(GLFW_KEY_SPACE), press(GLFW_KEY_S, CTRL)},
         "0:100:step 96:200:linear",
         "10:500:smooth",
         true,
         true},
        {"ctrl+q",
         {press(GLFW_KEY_Q, CTRL)},
         "0:100:step 96:200:linear",
         "10:500:smooth",
         false,
         false,
         true},
        {"keypad + nudges by a tenth of the magnitude; its '+' is not typed",
         std::vector<KeyInput>{press(GLFW_KEY_KP_ADD)} + typed("+") +
             std::vector<KeyInput>{press(GLFW_KEY_KP_ADD)} + typed("+") +
             std::vector<KeyInput>{press(GLFW_KEY_ENTER)},
         "0:120:step 96:200:linear", "10:500:smooth", false, false},
        {"shift+keypad - nudges by a hundredth, over a block",
         {press(GLFW_KEY_DOWN, SHIFT), press(GLFW_KEY_PAGE_DOWN, SHIFT), press(GLFW_KEY_PAGE_DOWN, SHIFT),
          press(GLFW_KEY_KP_SUBTRACT, SHIFT)},
         "0:99:step 96:199:linear",
         "10:500:smooth",
         false,
         false},
        {"the character of alt+1 is not typed",
         std::vector<KeyInput>{press(GLFW_KEY_1, ALT)} + typed("1") +
             std::vector<KeyInput>{press(GLFW_KEY_2)} + typed("2") +
             std::vector<KeyInput>{press(GLFW_KEY_ENTER)},
         "0:200:step 96:200:linear", "10:500:smooth", false, false},
    };
    // No case here asks for a scale step, a file take or keeping our keys, so those requests must
    // stay zero and false throughout.
    for (const auto& c : cases) {
        EditorModel m = make_model();
        InputRequests req = apply_input(&m, c.input);
        EXPECT_EQ(keys_text(m, 0), c.a) << c.what;
        EXPECT_EQ(keys_text(m, 1), c.b) << c.what;
        EXPECT_EQ(req.toggle_play, c.play) << c.what;
        EXPECT_EQ(req.save, c.save) << c.what;
        EXPECT_EQ(req.quit, c.quit) << c.what;
        EXPECT_EQ(req.scale_steps, c.scale_steps) << c.what;
        EXPECT_EQ(req.take_files, c.take_files) << c.what;
        EXPECT_EQ(req.keep_ours, c.keep_ours) << c.what;
    }
}

// A curve view's press on track t's key at `row`, a drag to `value` at
// `time`, and the release, as the program hands them over.
KeyInput curve_press(int track, int row)
{
    // The press carries the curve flag, so it can start a value drag on that key. A plain click at
    // the same cell cannot, as the last shaping case shows.
    KeyInput e = click(1, track, row);
    e.curve = true;
    return e;
}

// A drag event (kind 3) that carries the pointer's value and time on the curve, with no track or
// row.
KeyInput curve_drag(double value, double time)
{
    KeyInput e;
    e.click = 3;
    e.curve = true;
    e.value = value;
    e.time = time;
    return e;
}

// A release (kind 4). The flag says whether it happened over the curve view.
KeyInput release(bool on_curve)
{
    KeyInput e;
    e.click = 4;
    e.curve = on_curve;
    return e;
}

TEST(EditorKeys, WSwitchesTheWaveformsView)
{
    // Only the plain character: typed at a prompt it waits there, and the
    // 'w' of Ctrl+W belongs to the shortcut; the number being typed stays.
    struct {
        // "xw" opens the x prompt, so the w waits there and the entry stays empty. In "1w2" the w
        // switches the view without breaking the number, leaving "12". After Ctrl+W the queued 'w'
        // character is dropped.
        const char* what;
        std::vector<KeyInput> input;
        int switches;
        std::string entry;
    } cases[] = {
        {"w", typed("w"), 1, ""},
        {"W, then w again", typed("Ww"), 2, ""},
        {"w while typing a number", typed("1w2"), 1, "12"},
        {"w at a prompt", typed("xw"), 0, ""},
        {"ctrl+w", std::vector<KeyInput>{press(GLFW_KEY_W, CTRL)} + typed("w"), 0, ""},
    };
    for (const auto& c : cases) {
        EditorModel m = make_model();
        EXPECT_EQ(apply_input(&m, c.input).wave_switches, c.switches) << c.what;
        EXPECT_EQ(m.entry(), c.entry) << c.what;
    }
}

// undos is 0 only for the press off the curve, because that case changes nothing. Each other case
// must come back in a single Ctrl+Z.
TEST(EditorKeys, ShapingPromptsAndCurveDrags)
{
    // a and b over two bars (rows 0-96); a alone over them.
    const std::vector<KeyInput> both = {press(GLFW_KEY_RIGHT, SHIFT), press(GLFW_KEY_PAGE_DOWN, SHIFT),
                                        press(GLFW_KEY_PAGE_DOWN, SHIFT)};
    // Shift+Page Down twice from row 0 selects rows 0-96 of a.
    const std::vector<KeyInput> a_only = {press(GLFW_KEY_PAGE_DOWN, SHIFT), press(GLFW_KEY_PAGE_DOWN, SHIFT)};
    const std::vector<KeyInput> enter = {press(GLFW_KEY_ENTER)};
    struct {
        const char* what;
        std::vector<KeyInput> input;
        std::string a, b;
        bool play = false;
        // In "x 2", a's 1 and 2 double to 2 and 4, and b's 5 to 10. "r0 1" ramps a's first key to
        // 0 and its last to 1. "s2" moves row 96 to 192. In the waiting-keys case, Down and Delete
        // do nothing at the prompt and Backspace trims "25" to "2". With no selection, the scale
        // reaches only the cursor key at row 0.
        size_t undos = 1;  // Ctrl+Z presses that bring the start back
    } cases[] = {
        {"x 2 Enter doubles a block's values", both + typed("x2") + enter, "0:200:step 96:400:linear",
         "10:1000:smooth"},
        {"r 0 1 Enter ramps a; Space types the space and plays nothing",
         a_only + typed("r0") + std::vector<KeyInput>{press(GLFW_KEY_SPACE)} + typed(" 1") + enter,
         "0:0:step 96:100:linear", "10:500:smooth"},
        {"s 2 Enter stretches a's rows", a_only + typed("s2") + enter, "0:100:step 192:200:linear",
         "10:500:smooth"},
        {"Escape drops the prompt; typing then sets a key again",
         typed("x5") + std::vector<KeyInput>{press(GLFW_KEY_ESCAPE)} + typed("3") + enter,
         "0:300:step 96:200:linear", "10:500:smooth"},
        {"keys other than Enter, Backspace and Escape wait at the prompt",
         typed("x") + std::vector<KeyInput>{press(GLFW_KEY_DOWN), press(GLFW_KEY_DELETE)} + typed("25") +
             std::vector<KeyInput>{press(GLFW_KEY_BACKSPACE)} + enter,
         "0:200:step 96:200:linear", "10:500:smooth"},
        {"a key's value dragged in the curve view",
         {curve_press(0, 96), curve_drag(2.5, 1.0), curve_drag(3, 1.01), release(true)},
         "0:100:step 96:300:linear",
         "10:500:smooth"},
        {"a key pressed mid-drag ends it",
         {curve_press(0, 96), curve_drag(4, 1.0), press(GLFW_KEY_DOWN), curve_drag(5, 1.1), release(true)},
         "0:100:step 96:400:linear",
         "10:500:smooth"},
        {"a press off the curve drags nothing",
         {click(1, 0, 96), curve_drag(4, 1.0), release(false)},
         "0:100:step 96:200:linear",
         "10:500:smooth",
         false,
         0},
    };
    for (const auto& c : cases) {
        EditorModel m = make_model();
        const std::string a0 = keys_text(m, 0), b0 = keys_text(m, 1);
        // Every case must leave no prompt open afterwards, Enter and Escape alike.
        InputRequests req = apply_input(&m, c.input);
        EXPECT_EQ(keys_text(m, 0), c.a) << c.what;
        EXPECT_EQ(keys_text(m, 1), c.b) << c.what;
        EXPECT_EQ(req.toggle_play, c.play) << c.what;
        EXPECT_EQ(m.prompt(), PROMPT_NONE) << c.what;
        for (size_t i = 0; i < c.undos; i++)
            apply_input(&m, {press(GLFW_KEY_Z, CTRL)});
        // After the undos both tracks match their start, and modified() must be false again, so
        // the shaping edit counted as exactly one undo step.
        EXPECT_EQ(keys_text(m, 0), a0) << c.what << ": one undo step";
        EXPECT_EQ(keys_text(m, 1), b0) << c.what << ": one undo step";
        EXPECT_FALSE(m.modified()) << c.what;
    }
}

// Zoomed out, Up and Down move a whole line, to its first row, and a value
// typed on a line sets the key the line shows, or one on its first row.
TEST(EditorKeys, ZoomedOutTheCursorMovesByLinesAndKeysLandOnTheLine)
{
    const KeyInput up = press(GLFW_KEY_UP), down = press(GLFW_KEY_DOWN), enter = press(GLFW_KEY_ENTER);
    struct {
        const char* what;
        int per, start;
        std::vector<KeyInput> input;
        int row;        // the cursor's after
        std::string b;  // track b's keys after
    } cases[] = {
        {"3 a line: down twice from 432", 3, 432, {down, down}, 438, "10:500:smooth"},
        {"3 a line: a key typed after down lands on 438", 3, 432,
         std::vector<KeyInput>{down, down} + typed("7") + std::vector<KeyInput>{enter}, 438,
         "10:500:smooth 438:700:smooth"},
        {"3 a line: up from mid-line 437 goes to the line above", 3, 437, {up}, 432, "10:500:smooth"},
        {"3 a line: down from mid-line 437", 3, 437, {down}, 438, "10:500:smooth"},
        {"a key typed mid-line lands on the line's first row", 3, 437,
         typed("7") + std::vector<KeyInput>{enter}, 437, "10:500:smooth 435:700:smooth"},
        {"a line showing a key: the value replaces it", 4, 9, typed("2") + std::vector<KeyInput>{enter}, 9,
         "10:200:smooth"},
        {"8 a line: up stops at row 0", 8, 5, {up, up}, 0, "10:500:smooth"},
        {"8 a line: shift+down selects by lines", 8, 0, {press(GLFW_KEY_DOWN, SHIFT)}, 8, "10:500:smooth"},
        {"one row a line: rows", 1, 437, {down, down, up}, 438, "10:500:smooth"},
        {"one row a line: the key lands on the cursor's row", 1, 437,
         typed("7") + std::vector<KeyInput>{enter}, 437, "10:500:smooth 437:700:smooth"},
    };
    for (const auto& c : cases) {
        EditorModel m = make_model();
        // Each case starts on track b at the given row, so the keys typed land in b.
        m.set_cursor(1, c.start, false);
        // c.per is passed as rows per line, the same argument as in the wheel test.
        apply_input(&m, c.input, c.per);
        EXPECT_EQ(m.cursor_row(), c.row) << c.what;
        EXPECT_EQ(keys_text(m, 1), c.b) << c.what;
    }
}

// Every command of the key table says what it did; said() counts each, so
// that a repeated word still replaces an older note on the status line.
TEST(EditorKeys, EveryCommandSaysWhatItDid)
{
    // times counts notes across the whole input. Ctrl+Z then Ctrl+Y after a Delete makes 3, and
    // "bb" makes 2. The curve drag makes 3, one for each of its press, drag and release. In the
    // stretch case, the 97 rows 0-96 become 194 rows ending at 193. Keypad + takes 1 to 1.1.
    const std::vector<KeyInput> enter = {press(GLFW_KEY_ENTER)};
    const std::vector<KeyInput> select_a = {press(GLFW_KEY_PAGE_DOWN, SHIFT),
                                            press(GLFW_KEY_PAGE_DOWN, SHIFT)};
    struct {
        const char* what;
        std::vector<KeyInput> input;
        std::string said;
        unsigned long times;
    } cases[] = {
        {"a value typed", typed("3") + enter, "Set row 0 of 'a' to 3, step.", 1},
        {"i", typed("i"), "The key at row 0 of 'a' is linear.", 1},
        {"keypad +", {press(GLFW_KEY_KP_ADD)}, "Nudged row 0 of 'a' to 1.1.", 1},
        {"keypad - over a block", select_a + std::vector<KeyInput>{press(GLFW_KEY_KP_SUBTRACT)},
         "Nudged 2 key(s) down.", 1},
        {"Delete", {press(GLFW_KEY_DELETE)}, "Deleted 1 key(s).", 1},
        {"Insert", {press(GLFW_KEY_INSERT)}, "Inserted 1 row(s) at row 0 in 1 track(s).", 1},
        {"Ctrl+Delete", select_a + std::vector<KeyInput>{press(GLFW_KEY_DELETE, CTRL)},
         "Deleted rows 0-96 in 1 track(s).", 1},
        {"Ctrl+3", select_a + std::vector<KeyInput>{press(GLFW_KEY_3, CTRL)}, "Set 2 key(s) to smooth.", 1},
        {"Ctrl+C", select_a + std::vector<KeyInput>{press(GLFW_KEY_C, CTRL)},
         "Copied 2 key(s) (1 track(s), 97 row(s)).", 1},
        {"Ctrl+C, Ctrl+V",
         {press(GLFW_KEY_C, CTRL), press(GLFW_KEY_RIGHT), press(GLFW_KEY_RIGHT), press(GLFW_KEY_V, CTRL)},
         "Pasted 1 key(s) at row 0.",
         2},
        {"Ctrl+Z, Ctrl+Y",
         {press(GLFW_KEY_DELETE), press(GLFW_KEY_Z, CTRL), press(GLFW_KEY_Y, CTRL)},
         "Redid an edit of 1 cell(s).",
         3},
        {"Alt+Down", {press(GLFW_KEY_DOWN, ALT)}, "Moved 1 key(s): row 0 to row 1.", 1},
        {"x", select_a + typed("x2") + enter, "Scaled 2 key(s) by 2.", 1},
        {"r", select_a + typed("r0 1") + enter, "Ramped 2 key(s) from 0 to 1.", 1},
        {"s", select_a + typed("s2") + enter, "Stretched rows 0-96 by 2 to rows 0-193.", 1},
        {"b, b", typed("bb"), "Removed the bookmark at row 0.", 2},
        {"Ctrl+Down without a bookmark", {press(GLFW_KEY_DOWN, CTRL)}, "No bookmark after row 0.", 1},
        {"Escape drops a selection", select_a + std::vector<KeyInput>{press(GLFW_KEY_ESCAPE)},
         "Dropped the selection.", 1},
        {"a curve drag, released",
         {curve_press(0, 96), curve_drag(2.5, 1.0), release(true)},
         "Dragged row 96 of 'a' to 2.5.",
         3},
    };
    // message() holds the latest note, and said() is a running count. A repeated identical message
    // still raises the count, and that rise is what lets the status line tell a new note from an
    // old one.
    for (const auto& c : cases) {
        EditorModel m = make_model();
        apply_input(&m, c.input);
        EXPECT_EQ(m.message(), c.said) << c.what;
        EXPECT_EQ(m.said(), c.times) << c.what;
    }
}

// A curve drag rounds to the step the program gives (a hundredth of the
// curve's range, as a power of ten), Shift to a tenth of it while moving
// the value a tenth of the pointer's way.
TEST(EditorKeys, CurveDragsRoundToTheCurvesStep)
{
    // The Shift drag template is copied for each pointer value, which is then written over it.
    KeyInput fine_drag = curve_drag(0, 0);
    fine_drag.mods = SHIFT;
    struct {
        const char* what;
        // In "a negative value", -0.123 with a step of 0.01 rounds to -0.12. In the Shift case,
        // the plain drag sets 1.8 and the Shift drag at 1.8 moves nothing. 1.9234 is 0.1234 away,
        // a tenth of that gives 1.81234, and thousandths round it to 1.812.
        std::vector<std::pair<double, bool>> pointer;  // values under the pointer, Shift held
        double step;
        float value;
    } cases[] = {
        {"range 0 to 2: hundredths", {{1.8564097, false}}, drag_step(0, 2, false), 1.86f},
        {"range 0 to 250: ones", {{187.4, false}}, drag_step(0, 250, false), 187},
        {"a negative value", {{-0.123, false}}, drag_step(-1, 1, false), -0.12f},
        {"no step: as the pointer", {{1.8564097, false}}, 0, 1.8564097f},
        {"Shift: a tenth of the pointer's way, thousandths",
         {{1.8, false}, {1.8, true}, {1.9234, true}},
         drag_step(0, 2, false),
         1.812f},
    };
    for (const auto& c : cases) {
        EditorModel m = make_model();
        std::vector<KeyInput> input = {curve_press(0, 96)};
        for (const auto& p : c.pointer) {
            KeyInput e = p.second ? fine_drag : curve_drag(0, 0);
            e.value = p.first;
            // The step travels on every drag event. A step of 0 leaves the pointer's value
            // unrounded.
            e.step = c.step;
            input.push_back(e);
        }
        input.push_back(release(true));
        apply_input(&m, input);
        // key_at gives row 96's key on track a. Float comparison allows for the rounding of values
        // such as 1.86.
        EXPECT_FLOAT_EQ(m.key_at(0, 96)->value, c.value) << c.what;
    }
}
