// layout_keys.h: the keys and mouse of the columns' layout and of Ctrl+F.
//
// apply_layout_input() goes first over the window's events (keys.h's
// KeyInput) and takes those that belong to the layout, handing the rest on
// (to apply_input()) in runs, each before the layout's next event, so that
// every event acts where the ones before it left the cursor; a character
// goes in one run with the key press it was typed by, so that apply_input()
// tells which characters belong to a key (a keypad nudge's '+' is not typed):
//
//   Left / Right (Ctrl too)  the previous / next column (Shift: select); a
//                        folded group is one column, hidden tracks none
//   Shift+wheel          the same, a column a notch
//   Alt+Left / Alt+Right move the cursor's column left / right
//   g / G                fold the cursor's innermost / outermost group; on a
//                        folded column, unfold it
//   h / H                hide the cursor's column / show every hidden track
//   < / >                the cursor's column 10 pixels narrower / wider
//   Ctrl+F               find a track: type part of its name, Up / Down
//                        choose among the matches, Enter jumps to it
//                        (showing and unfolding it), Escape gives up
//   header (mouse)       a double-click folds or unfolds the column's group,
//                        Ctrl+click hides the column, a drag moves it; a
//                        click on "N hidden" above the ruler shows them
//
// The program turns a press or drag over the names into a click event with
// y = -1 and x the column's track (-1: the space above the ruler); clicks on
// cells pass through untouched.
//
// Threads: the window's. Failures: none; what happened is said in `note`.
#ifndef QUILLMERE_EDITOR_LAYOUT_KEYS_H
#define QUILLMERE_EDITOR_LAYOUT_KEYS_H

#include "keys.h"
#include "layout.h"

#include <functional>
#include <string>
#include <vector>

// What the layout's input remembers between events.
struct LayoutKeys {
    TrackFind find;               // Ctrl+F
    int dragged = -1;             // the track whose header is being dragged, or -1
    bool after_shortcut = false;  // the last key press had Ctrl or Alt
};

// Applies the layout's events (see the top) and hands the others to
// `others`, in order; `note` gets a line for the status line when one is due.
void apply_layout_input(Layout* layout, LayoutKeys* keys, EditorModel* model, const std::vector<KeyInput>& events,
                        std::string* note, const std::function<void(const std::vector<KeyInput>&)>& others);

#endif
