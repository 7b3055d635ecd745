// The key bindings: sequences of presses and typed characters, as the window
// queues them, and what they do to the model.
#include "keys.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

KeyInput press(int key, int mods = 0)
{
    KeyInput e;
    e.key = key;
    e.mods = mods;
    return e;
}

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

std::vector<KeyInput> operator+(std::vector<KeyInput> a, const std::vector<KeyInput>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const int CTRL = GLFW_MOD_CONTROL, SHIFT = GLFW_MOD_SHIFT, ALT = GLFW_MOD_ALT;

// Tracks "a", "b", "c"; "a" has keys at rows 0 and 96, "b" one at 10.
EditorModel make_model()
{
    std::vector<EditorTrack> tracks(3);
    tracks[0].name = "a";
    tracks[0].keys = {{0, 1.0f, KEY_STEP}, {96, 2.0f, KEY_LINEAR}};
    tracks[1].name = "b";
    tracks[1].keys = {{10, 5.0f, KEY_SMOOTH}};
    tracks[2].name = "c";
    EditorModel m;
    m.set_tracks(tracks);
    m.take_changes();
    return m;
}

// "row:value:type" of every key of track t, for short expectations.
std::string keys_text(const EditorModel& m, int t)
{
    std::string s;
    for (const track_key& k : m.track(t).keys)
        s += (s.empty() ? "" : " ") + std::to_string(k.row) + ":" + std::to_string((int)(k.value * 100)) +
             ":" + sync_key_type_names[k.type];
    return s;
}

}  // namespace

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
    };
    for (const auto& c : cases) {
        EditorModel m = make_model();
        apply_input(&m, c.input);
        EXPECT_EQ(m.cursor_track(), c.track) << c.what;
        EXPECT_EQ(m.cursor_row(), c.row) << c.what;
    }
}

TEST(EditorKeys, EditsKeys)
{
    struct {
        const char* what;
        std::vector<KeyInput> input;
        std::string a, b;
        bool play, save;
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
        {"the character of alt+1 is not typed",
         std::vector<KeyInput>{press(GLFW_KEY_1, ALT)} + typed("1") +
             std::vector<KeyInput>{press(GLFW_KEY_2)} + typed("2") +
             std::vector<KeyInput>{press(GLFW_KEY_ENTER)},
         "0:200:step 96:200:linear", "10:500:smooth", false, false},
    };
    for (const auto& c : cases) {
        EditorModel m = make_model();
        InputRequests req = apply_input(&m, c.input);
        EXPECT_EQ(keys_text(m, 0), c.a) << c.what;
        EXPECT_EQ(keys_text(m, 1), c.b) << c.what;
        EXPECT_EQ(req.toggle_play, c.play) << c.what;
        EXPECT_EQ(req.save, c.save) << c.what;
    }
}
