// editor_input.h: the sync editor's input events as the window queues them,
// for the tests of its key bindings.
//
// Header only; include it from tests that link the editor's core library
// (its keys.h). Each call answers one event by value.
#ifndef QUILLMERE_SUPPORT_EDITOR_INPUT_H
#define QUILLMERE_SUPPORT_EDITOR_INPUT_H

#include "keys.h"

#include <vector>

namespace support {

// A key's press (a GLFW key code) with modifiers.
inline KeyInput press(int key, int mods = 0)
{
    KeyInput e;
    e.key = key;
    e.mods = mods;
    return e;
}

// A typed character.
inline KeyInput ch(char c)
{
    KeyInput e;
    e.ch = (unsigned char)c;
    return e;
}

// A click (1), double-click (2), drag (3) or release (4) at the cell of
// `track` and `row` (row -1: on the track's name; track -1: above the
// ruler), as the program hands it on once it has found the cell.
inline KeyInput click(int kind, int track, int row = -1, int mods = 0)
{
    KeyInput e;
    e.click = kind;
    e.x = (float)track;
    e.y = (float)row;
    e.mods = mods;
    return e;
}

}  // namespace support

// Two runs of events, one after the other.
inline std::vector<KeyInput> operator+(std::vector<KeyInput> a, const std::vector<KeyInput>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

#endif
