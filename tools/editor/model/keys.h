// keys.h: the editor's key bindings, as a pure function of the input.
//
// The window queues every key press (repeats included) and every typed
// character in the order they came (window.h), so no key is lost however
// slow a frame is; apply_input() turns them into model edits and cursor
// moves. Keys are GLFW key codes and modifier bits, so the tests drive the
// bindings without a window.
//
//   arrows               move the cursor (Shift: select a block); zoomed
//                        out, Up / Down move by a line, to its first row
//   Page Up / Page Down  a bar up / down
//   Home / End           row 0 / the track's last key
//   Ctrl+Left/Right      the previous / next track
//   0-9 . - +, Enter     type a value and set a key at the cursor (zoomed
//                        out: at the key the line shows, or its first row)
//   Backspace / Escape   erase a typed character / drop the typing and selection
//   i                    cycle the key's type: step, linear, smooth, ramp
//   keypad + / -         nudge the key's value (or the selection's) by a
//                        tenth of its magnitude; with Shift, a hundredth
//   Delete               remove the key (or every key of the selection)
//   Insert / Ctrl+Delete insert / delete rows at the selection (its height;
//                        one row without one): the keys below shift
//   Ctrl+1 .. Ctrl+4     set every selected key to step, linear, smooth, ramp
//   Space                play or pause the demo
//   Ctrl+C / Ctrl+V      copy / paste a block of keys
//   Ctrl+Z / Ctrl+Y      undo / redo (Ctrl+Shift+Z redoes too)
//   Alt+Up / Alt+Down    move the selected keys a row earlier / later
//   Alt+Page Up/Down     move them a bar earlier / later
//   Ctrl+S               save the text files and tell the demo to save
//                        (the program decides whether to: save_guard.h)
//   Ctrl+Shift+Plus/Minus  the UI scale up / down (also Ctrl+Shift+= and the
//                        keypad's + and -)
//   Ctrl+R / Ctrl+Shift+R  a track changed on disk and in the editor: take
//                        the file's keys / keep the editor's (text_watch.h)
//   Ctrl+Plus / Ctrl+Minus  zoom the grid in / out (rows a line; zoom.h);
//                        Ctrl+= and the keypad's + and - too
//   wheel                scroll rows (3 a notch); Shift+wheel: tracks;
//                        Ctrl+wheel: zoom
//   b                    toggle a bookmark on the cursor's row
//   Ctrl+Up / Ctrl+Down  the previous / next bookmark
//   l                    loop the selection's rows (or the cursor's bar);
//                        again: no loop
//   w                    switch the waveform column between the peaks and
//                        the kicks (waveform.h)
//   mouse                a click moves the cursor to the cell (Shift+click
//                        selects to it), a drag selects, a double-click
//                        starts typing the cell's value; in the curve view,
//                        dragging a key up or down changes its value
//   x / r / s            prompt for a factor to scale the selection's
//                        values by / two values to ramp them between / a
//                        factor to stretch its rows by; Enter applies it,
//                        Escape drops it, other keys wait
//   Ctrl+Q               quit (the program asks once more over unsaved edits)
//
// The columns' keys (Left/Right over the layout's columns, folds, hiding,
// order, widths, Ctrl+F) are taken before these, by layout_keys.h.
//
// Requests that leave the model (play, save) come back in InputRequests.
#ifndef QUILLMERE_EDITOR_KEYS_H
#define QUILLMERE_EDITOR_KEYS_H

#include "model.h"

#include <vector>

// One input event: a key press (key non-zero), a typed character (ch), a
// turn of the mouse wheel (wheel) or the left mouse button (click).
struct KeyInput {
    int key = 0;         // GLFW key code of a press or repeat; 0 for a character
    int mods = 0;        // GLFW modifier bits of the press (or the wheel's turn)
    unsigned ch = 0;     // the Unicode character typed, when key is 0
    double wheel = 0;    // the wheel's turn, notches (positive: away from the user)
    int click = 0;       // the left button: 1 a press, 2 a double-click, 3 a drag to (x, y), 4 a release
    float x = 0;         // where, in window points (apply_input: the cell's track)
    float y = 0;         // where, in window points (apply_input: the cell's row)
    bool curve = false;  // apply_input: a press on a key of the curve view, or a drag or release after it
    double value = 0;    // apply_input: a curve drag's value under the pointer
    double step = 0;     // apply_input: the step a curve drag rounds to (drag_step(); Shift: a tenth)
    double time = 0;     // when, in seconds (the mouse's events; drags are throttled by it)
};

// What the user asked for beyond the model.
struct InputRequests {
    bool toggle_play = false;  // Space
    bool save = false;         // Ctrl+S
    bool quit = false;         // Ctrl+Q
    bool take_files = false;   // Ctrl+R
    bool keep_ours = false;    // Ctrl+Shift+R
    int scale_steps = 0;       // Ctrl+Shift+Plus (+1) and Minus (-1)
    int zoom_steps = 0;        // Ctrl+Plus or Ctrl+wheel away (+1: closer), Minus (-1)
    int wave_switches = 0;     // w: the waveform's view, switched this many times
};

// Applies the events in order to the model; `rows_per_line` is the grid's
// zoom, by which the wheel scrolls and Up and Down move.
InputRequests apply_input(EditorModel* model, const std::vector<KeyInput>& events, int rows_per_line = 1);

#endif
