// The layout's keys and mouse: sequences of events as the window queues
// them, through apply_layout_input and then apply_input, and where they
// leave the cursor, the columns and the keys.
#include "layout_keys.h"

#include "editor_input.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using support::ch;
using support::click;
using support::press;

// Modifier bits from GLFW, used as the mods of press, click and wheel events for Ctrl+F,
// Ctrl+click, Shift+Right, Shift+wheel and Alt+Right.
const int CTRL = GLFW_MOD_CONTROL, SHIFT = GLFW_MOD_SHIFT, ALT = GLFW_MOD_ALT;

// Typing `text` as the window queues it: each key's press, then its
// character.
std::vector<KeyInput> typed(const std::string& text)
{
    std::vector<KeyInput> out;
    // For "Rad" this gives press R, 'R', press A, 'a', press D, 'd': the press always takes the
    // upper-case code, while the character keeps the case typed; the cast to unsigned char keeps
    // toupper defined for bytes above 127.
    for (char c : text) {
        out.push_back(press(std::toupper((unsigned char)c)));  // GLFW's letter codes are ASCII's
        out.push_back(ch(c));
    }
    return out;
}

// An event that carries only a wheel turn and the modifiers held. The Shift+wheel case fits
// negative notches stepping right: from the folded [a], -1 reaches b, -2 reaches c:amount and +1
// comes back to c:radius.
KeyInput wheel(double notches, int mods)
{
    KeyInput e;
    e.wheel = notches;
    e.mods = mods;
    return e;
}

// The columns, folded ones in brackets, widths other than 80 after a '/'.
std::string shown(const Layout& l, const EditorModel& m)
{
    // With group a folded and no width changed this gives "[a] b c:radius c:amount", and a.x at
    // 100 pixels would read "a.x/100". A folded column prints only its group's name, never a
    // width, and a negative group marks a plain track column.
    std::string s;
    for (const LayoutColumn& c : l.columns()) {
        s += s.empty() ? "" : " ";
        if (c.group >= 0) {
            s += "[" + l.groups()[(size_t)c.group].name + "]";
            continue;
        }
        s += m.track(c.track).name;
        if (c.width != layout_default_width)
            s += "/" + std::to_string((int)c.width);
    }
    return s;
}

// "name:value" of every key, in track order.
std::string keys_of(const EditorModel& m)
{
    // Each key prints as name@row:value, as "a.x@0:15". The value is cast to int, so a fractional
    // value loses its digits. No keys at all gives an empty string.
    std::string s;
    for (int t = 0; t < m.track_count(); t++)
        for (const track_key& k : m.track(t).keys)
            s += (s.empty() ? "" : " ") + m.track(t).name + "@" + std::to_string(k.row) + ":" +
                 std::to_string((int)k.value);
    return s;
}

}  // namespace

TEST(LayoutKeys, EventsMoveFoldHideReorderAndFindColumns)
{
    const KeyInput R = press(GLFW_KEY_RIGHT), L = press(GLFW_KEY_LEFT), ENTER = press(GLFW_KEY_ENTER);
    const KeyInput FIND = press(GLFW_KEY_F, CTRL);
    // Cursor is the name of the cursor's track, columns and keys as shown() and keys_of() print
    // them, and note is what the layout wrote, empty when it wrote nothing. In "left over
    // columns", three Rights reach c:radius, g folds c, and two Lefts step [c] to b to a.y. In
    // "wider and narrower", two '>' take a.x from 80 to 100 and one '<' takes a.y to 70, ten
    // pixels a step.
    struct {
        const char* what;
        std::vector<KeyInput> events;
        // 'a' matches a.x, a.y, c:radius and c:amount but not b, so two Downs from the first match
        // pick the third, c:radius. "Rad" finding c:radius shows that the match ignores case.
        const char* cursor;
        // In "find unfolds and shows", G folds c and h hides that folded column, so both c tracks
        // are hidden. Finding c:radius unfolds and shows that track alone, so c:amount stays out.
        const char* columns;
        // In "a shaping's prompt takes the layout's keys", x comes after a.x was set to 5. The g,
        // h and Right that follow change no column, and 3 with Enter turns 5 into 15, three times
        // the value.
        const char* keys;
        // The Ctrl+F press is queued with its own 'f' character. The expected "Found a.x." shows
        // that this 'f' is dropped, because a.x, the first track, holds no 'f'.
        const char* note;
    } cases[] = {
        {"right twice", {R, R}, "b", "a.x a.y b c:radius c:amount", "", ""},
        {"a folded group is one column",
         {ch('g'), R},
         "b",
         "[a] b c:radius c:amount",
         "",
         "Folded a: 2 track(s) in one column."},
        {"left over columns",
         {R, R, R, ch('g'), L, L},
         "a.y",
         "a.x a.y b [c]",
         "",
         "Folded c: 2 track(s) in one column."},
        {"outermost fold from inside",
         {R, R, R, ch('G')},
         "c:radius",
         "a.x a.y b [c]",
         "",
         "Folded c: 2 track(s) in one column."},
        {"g on a track without a group",
         {R, R, ch('g')},
         "b",
         "a.x a.y b c:radius c:amount",
         "",
         "b lies in no group."},
        {"g on a folded column unfolds it",
         {ch('g'), ch('g')},
         "a.x",
         "a.x a.y b c:radius c:amount",
         "",
         "Unfolded a."},
        {"hide moves the cursor on",
         {R, ch('h')},
         "b",
         "a.x b c:radius c:amount",
         "",
         "Hid a.y (H shows it)."},
        {"hide a folded column",
         {ch('g'), ch('h')},
         "b",
         "b c:radius c:amount",
         "",
         "Hid a.x and its group (H shows it)."},
        {"show all",
         {R, ch('h'), ch('H')},
         "b",
         "a.x a.y b c:radius c:amount",
         "",
         "Showing 1 hidden track(s)."},
        {"Alt+Right moves the column",
         {press(GLFW_KEY_RIGHT, ALT), press(GLFW_KEY_RIGHT, ALT)},
         "a.x",
         "a.y b a.x c:radius c:amount",
         "",
         "Moved the column of a.x to place 3."},
        {"wider and narrower",
         {ch('>'), ch('>'), R, ch('<')},
         "a.y",
         "a.x/100 a.y/70 b c:radius c:amount",
         "",
         "The column of a.y is 70 pixels wide."},
        {"keys go where the layout left the cursor",
         {ch('5'), ENTER, R, R, ch('h'), ch('6'), ENTER},
         "c:radius",
         "a.x a.y c:radius c:amount",
         "a.x@0:5 c:radius@0:6",
         "Hid b (H shows it)."},
        {"Shift+Right selects across a column",
         {R, press(GLFW_KEY_RIGHT, SHIFT), ch('7'), ENTER},
         "b",
         "a.x a.y b c:radius c:amount",
         "b@0:7",
         ""},
        {"Shift+wheel steps columns",
         {ch('g'), wheel(-1, SHIFT), wheel(-2, SHIFT), wheel(1, SHIFT)},
         "c:radius",
         "[a] b c:radius c:amount",
         "",
         "Folded a: 2 track(s) in one column."},
        {"find unfolds and shows (only the track found)",
         std::vector<KeyInput>{R, R, R, ch('G'), ch('h'), FIND} + typed("Rad") + std::vector<KeyInput>{ENTER},
         "c:radius", "a.x a.y b c:radius", "", "Found c:radius."},
        {"find chooses among matches",
         std::vector<KeyInput>{FIND} + typed("a") +
             std::vector<KeyInput>{press(GLFW_KEY_DOWN), press(GLFW_KEY_DOWN), ENTER},
         "c:radius", "a.x a.y b c:radius c:amount", "", "Found c:radius."},
        {"the character of the shortcut is not looked for",
         {FIND, ch('f'), ENTER},
         "a.x",
         "a.x a.y b c:radius c:amount",
         "",
         "Found a.x."},
        {"find without a match", std::vector<KeyInput>{R, FIND} + typed("zz") + std::vector<KeyInput>{ENTER},
         "a.y", "a.x a.y b c:radius c:amount", "", "No track's name holds 'zz'."},
        {"typing while finding sets no key; Escape leaves",
         std::vector<KeyInput>{FIND} + typed("5") +
             std::vector<KeyInput>{press(GLFW_KEY_ESCAPE), ch('4'), ENTER},
         "a.x", "a.x a.y b c:radius c:amount", "a.x@0:4", "Find closed."},
        {"find takes Backspace",
         std::vector<KeyInput>{FIND} + typed("aq") + std::vector<KeyInput>{press(GLFW_KEY_BACKSPACE)} +
             typed("m") + std::vector<KeyInput>{ENTER},
         "c:amount", "a.x a.y b c:radius c:amount", "", "Found c:amount."},
        {"a shaping's prompt takes the layout's keys",
         {ch('5'), ENTER, ch('x'), ch('g'), ch('h'), R, ch('3'), ENTER},
         "a.x",
         "a.x a.y b c:radius c:amount",
         "a.x@0:15",
         ""},
        {"double-click on a name folds its group",
         {click(2, 1)},
         "a.x",
         "[a] b c:radius c:amount",
         "",
         "Folded a: 2 track(s) in one column."},
        {"Ctrl+click on a name hides it",
         {click(1, 2, -1, CTRL)},
         "a.x",
         "a.x a.y c:radius c:amount",
         "",
         "Hid b (H or a click on the hidden count shows it)."},
        {"a click above the ruler shows them",
         {click(1, 2, -1, CTRL), click(1, -1)},
         "a.x",
         "a.x a.y b c:radius c:amount",
         "",
         "Showing 1 hidden track(s)."},
        {"dragging a name moves its column",
         {click(1, 0), click(3, 3), click(3, 4)},
         "a.x",
         "a.y b c:radius c:amount a.x",
         "",
         "Moved the column of a.x to place 5."},
        {"a drag from a cell moves no column",
         {click(1, 0, 5), click(3, 3), click(3, 1, 5)},
         "a.y",
         "a.x a.y b c:radius c:amount",
         "",
         ""},
    };
    // Each case starts from the same five tracks, a fresh layout and fresh keys, with the cursor
    // on a.x, so no state carries from one case to the next.
    for (const auto& c : cases) {
        EditorModel m;
        for (const char* n : {"a.x", "a.y", "b", "c:radius", "c:amount"})
            m.add_track(n);
        Layout l;
        LayoutKeys keys;
        std::string note;
        // The lambda passes the events the layout hands on to apply_input on the same model. That
        // is how the digits and Enter in these cases become keys at the cursor the layout left.
        apply_layout_input(&l, &keys, &m, c.events, &note,
                           [&](const std::vector<KeyInput>& rest) { apply_input(&m, rest); });
        EXPECT_EQ(m.track(m.cursor_track()).name, c.cursor) << c.what;
        EXPECT_EQ(shown(l, m), c.columns) << c.what;
        EXPECT_EQ(keys_of(m), c.keys) << c.what;
        EXPECT_EQ(note, c.note) << c.what;
    }
}

// Keypad + and - as the window queues them, each press followed by the
// character it types: the key's value is nudged, and nothing is typed, so
// the next Enter has no text to complain about: the nudge's word stays.
// Shift nudges finer.
TEST(LayoutKeys, KeypadPlusAndMinusOnlyNudge)
{
    // Track a's key at row 0 starts at 50. Its nudge step is 1, and 0.1 with Shift, which fits
    // nudge_step's 1 for values from 10 up and a tenth of that when fine. So the cases expect 51,
    // 49 and 50.1.
    struct {
        int key;
        int mods;
        char typed;
        float value;
        const char* said;
    } cases[] = {
        {GLFW_KEY_KP_ADD, 0, '+', 51, "Nudged row 0 of 'a' to 51."},
        {GLFW_KEY_KP_SUBTRACT, 0, '-', 49, "Nudged row 0 of 'a' to 49."},
        {GLFW_KEY_KP_ADD, SHIFT, '+', 50.1f, "Nudged row 0 of 'a' to 50.1."},
    };
    for (const auto& c : cases) {
        EditorModel m;
        m.add_track("a");
        m.set_key(0, track_key{0, 50, KEY_STEP});
        Layout l;
        LayoutKeys keys;
        std::string note;
        apply_layout_input(&l, &keys, &m, {press(c.key, c.mods), ch(c.typed), press(GLFW_KEY_ENTER)}, &note,
                           [&](const std::vector<KeyInput>& rest) { apply_input(&m, rest); });
        // EXPECT_FLOAT_EQ allows a few units in the last place, which the 50.1 case needs because
        // 50.1 has no exact float.
        EXPECT_FLOAT_EQ(m.key_at(0, 0)->value, c.value) << c.typed;
        EXPECT_EQ(m.message(), c.said) << c.typed << ": Enter found no text";
    }
}
