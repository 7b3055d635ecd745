// keys.cpp: see keys.h.
#include "keys.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdio>

namespace {

// Alt with an arrow or a page key: the selected keys move by a row map.
bool move_block_key(EditorModel* m, int key)
{
    const int bar = m->bar_rows();
    long shift = key == GLFW_KEY_UP          ? -1
                 : key == GLFW_KEY_DOWN      ? 1
                 : key == GLFW_KEY_PAGE_UP   ? -bar
                 : key == GLFW_KEY_PAGE_DOWN ? bar
                                             : 0;
    if (shift == 0) return false;
    RowMap map = row_map_identity();
    map.from = m->selection().row0;
    map.shift = shift;
    m->move_block(map);
    return true;
}

// The keys that move the cursor, with or without Ctrl (Ctrl+Left/Right is
// the track key of trackers; plain Left/Right does the same here). Zoomed
// out, Up and Down go to the first row of the line above or below.
bool cursor_key(EditorModel* m, int key, bool shift, int rows_per_line)
{
    const int bar = m->bar_rows();
    const int per = std::max(1, rows_per_line);
    if (per > 1 && (key == GLFW_KEY_UP || key == GLFW_KEY_DOWN)) {
        const int first = m->cursor_row() - m->cursor_row() % per;
        m->set_cursor(m->cursor_track(), std::max(0, first + (key == GLFW_KEY_DOWN ? per : -per)), shift);
        return true;
    }
    struct Move {
        int key, dtrack, drow;
    };
    const Move moves[] = {{GLFW_KEY_UP, 0, -1},   {GLFW_KEY_DOWN, 0, 1},       {GLFW_KEY_LEFT, -1, 0},
                          {GLFW_KEY_RIGHT, 1, 0}, {GLFW_KEY_PAGE_UP, 0, -bar}, {GLFW_KEY_PAGE_DOWN, 0, bar}};
    for (const Move& mv : moves)
        if (mv.key == key) {
            m->move_cursor(mv.dtrack, mv.drow, shift);
            return true;
        }
    if (key == GLFW_KEY_HOME)
        m->go_home(shift);
    else if (key == GLFW_KEY_END)
        m->go_end(shift);
    else
        return false;
    return true;
}

void ctrl_key(EditorModel* m, int key, bool shift, InputRequests* req)
{
    const bool plus = key == GLFW_KEY_EQUAL || key == GLFW_KEY_KP_ADD;
    const bool minus = key == GLFW_KEY_MINUS || key == GLFW_KEY_KP_SUBTRACT;
    if (plus || minus) {
        (shift ? req->scale_steps : req->zoom_steps) += plus ? 1 : -1;
        return;
    }
    if (key >= GLFW_KEY_1 && key <= GLFW_KEY_4) {
        m->set_types((key_type)(key - GLFW_KEY_1));
        return;
    }
    switch (key) {
    case GLFW_KEY_DELETE:
        m->shape_rows(-1);
        break;
    case GLFW_KEY_C:
        m->copy();
        break;
    case GLFW_KEY_V:
        m->paste();
        break;
    case GLFW_KEY_Z:
        shift ? m->redo() : m->undo();
        break;
    case GLFW_KEY_Y:
        m->redo();
        break;
    case GLFW_KEY_S:
        req->save = true;
        break;
    case GLFW_KEY_Q:
        req->quit = true;
        break;
    case GLFW_KEY_R:
        (shift ? req->keep_ours : req->take_files) = true;
        break;
    default:
        break;
    }
}

void plain_key(EditorModel* m, int key, int rows_per_line, InputRequests* req)
{
    switch (key) {
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER:
        m->commit_entry(rows_per_line);
        break;
    case GLFW_KEY_BACKSPACE:
        m->erase_char();
        break;
    case GLFW_KEY_ESCAPE:
        m->drop_entry_and_selection();
        break;
    case GLFW_KEY_DELETE:
        m->delete_keys();
        break;
    case GLFW_KEY_INSERT:
        m->shape_rows(1);
        break;
    case GLFW_KEY_SPACE:
        req->toggle_play = true;
        break;
    default:
        break;
    }
}

// A key at a prompt: Enter applies it, Backspace erases, Escape closes it;
// every other key waits until it is closed (Space types a space there).
void prompt_key(EditorModel* m, int key)
{
    if (key == GLFW_KEY_ENTER || key == GLFW_KEY_KP_ENTER)
        m->commit_entry();
    else if (key == GLFW_KEY_BACKSPACE)
        m->erase_char();
    else if (key == GLFW_KEY_ESCAPE)
        m->cancel_entry();
}

// The characters that open a block shaping's prompt.
EntryPrompt prompt_of(unsigned ch)
{
    switch (ch) {
    case 'x':
    case 'X':
        return PROMPT_SCALE;
    case 'r':
    case 'R':
        return PROMPT_RAMP;
    case 's':
    case 'S':
        return PROMPT_STRETCH;
    default:
        return PROMPT_NONE;
    }
}

}  // namespace

InputRequests apply_input(EditorModel* m, const std::vector<KeyInput>& events, int rows_per_line)
{
    InputRequests req;
    bool held_ctrl_or_alt = false;  // the last press had Ctrl or Alt
    bool nudged = false;            // the last press was keypad + or -
    for (const KeyInput& e : events) {
        if (e.click && e.curve) {
            // A key's value dragged in the curve view: x and y are the key's
            // track and row on the press, value is the pointer's after it.
            if (e.click == 1 || e.click == 2)
                m->begin_drag((int)e.x, (int)e.y);
            else if (e.click == 3)
                m->drag_to(e.value, e.time, e.step, (e.mods & GLFW_MOD_SHIFT) != 0);
            else
                m->end_drag();
            continue;
        }
        // Anything else ends a drag first, so that it is one step of its own.
        m->end_drag();
        if (e.click == 4) continue;  // a release ends drags only
        if (m->prompt() != PROMPT_NONE && !e.click && e.wheel == 0) {
            if (e.key)
                prompt_key(m, e.key);
            else if (e.ch < 128)
                m->type_char((char)e.ch);
            continue;
        }
        if (e.click) {
            // The program has turned the point into a cell: x the track, y
            // the row. A press moves the cursor (Shift: selects to it), a
            // drag selects, a double-click starts typing the cell's value.
            const int t = (int)e.x, row = (int)e.y;
            m->set_cursor(t, row, e.click == 3 || (e.click == 1 && (e.mods & GLFW_MOD_SHIFT)));
            if (e.click == 2 && m->track_count() > 0) {
                m->cancel_entry();
                char text[32];
                std::snprintf(text, sizeof(text), "%.6g", m->value_at(m->cursor_track(), m->cursor_row()));
                for (const char* c = text; *c; c++) m->type_char(*c);
            }
            continue;
        }
        if (e.wheel != 0) {
            // A notch: a zoom step, a track, or three lines of the grid.
            const int notches = e.wheel > 0 ? std::max(1, (int)e.wheel) : std::min(-1, (int)e.wheel);
            if (e.mods & GLFW_MOD_CONTROL)
                req.zoom_steps += notches;
            else if (e.mods & GLFW_MOD_SHIFT)
                m->move_cursor(-notches, 0, false);
            else
                m->move_cursor(0, -notches * 3 * std::max(1, rows_per_line), false);
            continue;
        }
        if (e.key == 0) {
            // Characters: the number being typed, and 'i'. A character that
            // comes with Ctrl or Alt belongs to a shortcut, not to the text,
            // and the '+' or '-' of a keypad nudge is not typed either.
            if (held_ctrl_or_alt || nudged) continue;
            if (prompt_of(e.ch) != PROMPT_NONE)
                m->begin_prompt(prompt_of(e.ch));
            else if (e.ch == 'i' || e.ch == 'I')
                m->cycle_type();
            else if (e.ch == 'b' || e.ch == 'B')
                m->toggle_bookmark(m->cursor_row());
            else if (e.ch == 'l' || e.ch == 'L')
                m->toggle_loop();
            else if (e.ch == 'w' || e.ch == 'W')
                req.wave_switches++;
            else if (e.ch < 128)
                m->type_char((char)e.ch);
            continue;
        }
        const bool ctrl = e.mods & GLFW_MOD_CONTROL, shift = e.mods & GLFW_MOD_SHIFT, alt = e.mods & GLFW_MOD_ALT;
        held_ctrl_or_alt = ctrl || alt;
        nudged = !ctrl && !alt && (e.key == GLFW_KEY_KP_ADD || e.key == GLFW_KEY_KP_SUBTRACT);
        if (nudged)
            m->nudge(e.key == GLFW_KEY_KP_ADD ? 1 : -1, shift);
        else if (alt && !ctrl)
            move_block_key(m, e.key);
        else if (ctrl && (e.key == GLFW_KEY_LEFT || e.key == GLFW_KEY_RIGHT))
            cursor_key(m, e.key, shift, rows_per_line);
        else if (ctrl && (e.key == GLFW_KEY_UP || e.key == GLFW_KEY_DOWN))
            m->jump_bookmark(e.key == GLFW_KEY_DOWN ? 1 : -1);
        else if (ctrl)
            ctrl_key(m, e.key, shift, &req);
        else if (!cursor_key(m, e.key, shift, rows_per_line))
            plain_key(m, e.key, rows_per_line, &req);
    }
    return req;
}
