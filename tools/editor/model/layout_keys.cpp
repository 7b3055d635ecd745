// layout_keys.cpp: see layout_keys.h.
#include "layout_keys.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <functional>

namespace {

// Folds or unfolds track `t`'s group (g, G, a double-click on a name) and
// says which.
void toggle_fold(Layout* layout, const EditorModel& m, int t, bool outermost, std::string* note)
{
    const int c = layout->column_of(t);
    const int was = c >= 0 ? layout->columns()[(size_t)c].group : -1;
    const std::string unfolding = was >= 0 ? layout->groups()[(size_t)was].name : "";
    if (!layout->toggle_fold(t, outermost)) {
        *note = m.track(t).name + " lies in no group.";
        return;
    }
    if (was >= 0) {
        *note = "Unfolded " + unfolding + ".";
        return;
    }
    const int now = layout->column_of(t);
    const int g = now >= 0 ? layout->columns()[(size_t)now].group : -1;
    if (g >= 0)
        *note = "Folded " + layout->groups()[(size_t)g].name + ": " +
                std::to_string(layout->columns()[(size_t)now].tracks.size()) + " track(s) in one column.";
}

// The column of track `t` moved (Alt+Left/Right, a name dragged).
void moved_note(const Layout& layout, const EditorModel& m, int t, std::string* note)
{
    *note =
        "Moved the column of " + m.track(t).name + " to place " + std::to_string(layout.column_of(t) + 1) + ".";
}

// Ctrl+F's keys and characters while it is open; always taken.
void find_input(Layout* layout, TrackFind* find, EditorModel* m, const KeyInput& e, std::string* note)
{
    const std::vector<int> matches = find_tracks(*m, find->text);
    if (e.key == 0) {
        if (e.ch >= 0x20 && e.ch < 0x7F && find->text.size() < 64) {
            find->text += (char)e.ch;
            find->choice = 0;
        }
        return;
    }
    switch (e.key) {
    case GLFW_KEY_BACKSPACE:
        if (!find->text.empty()) find->text.pop_back();
        find->choice = 0;
        break;
    case GLFW_KEY_UP:
    case GLFW_KEY_DOWN:
        if (!matches.empty())
            find->choice =
                std::max(0, std::min((int)matches.size() - 1, find->choice + (e.key == GLFW_KEY_DOWN ? 1 : -1)));
        break;
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER:
        find->active = false;
        if (matches.empty()) {
            *note = "No track's name holds '" + find->text + "'.";
            break;
        }
        {
            const int t = matches[(size_t)std::min(find->choice, (int)matches.size() - 1)];
            layout->reveal(t);
            m->set_cursor(t, m->cursor_row(), false);
            *note = "Found " + m->track(t).name + ".";
        }
        break;
    case GLFW_KEY_ESCAPE:
        find->active = false;
        *note = "Find closed.";
        break;
    default:
        break;
    }
}

// A press, double-click or drag over the names (e.y < 0).
void header_click(Layout* layout, LayoutKeys* keys, EditorModel* m, const KeyInput& e, std::string* note)
{
    const int t = (int)e.x;
    if (e.click == 3) {
        // Dragging a name: its column moves a column at a time toward the
        // pointer's.
        if (keys->dragged < 0 || t < 0) return;
        const int to = layout->column_of(t);
        const int start = layout->column_of(keys->dragged);
        for (int from = start; from >= 0 && to >= 0 && from != to;) {
            if (!layout->move(keys->dragged, to > from ? 1 : -1)) break;
            from = layout->column_of(keys->dragged);
        }
        if (layout->column_of(keys->dragged) != start) moved_note(*layout, *m, keys->dragged, note);
        return;
    }
    keys->dragged = -1;
    if (t < 0) {
        if (e.click == 1) {
            const int n = layout->show_all();
            if (n > 0) *note = "Showing " + std::to_string(n) + " hidden track(s).";
        }
        return;
    }
    if (e.click == 1 && (e.mods & GLFW_MOD_CONTROL)) {
        const int c = layout->column_of(t);
        if (c < 0) return;
        const std::vector<int> tracks = layout->columns()[(size_t)c].tracks;
        for (int h : tracks) layout->hide(h);
        *note = "Hid " + m->track(t).name + (tracks.size() > 1 ? " and its group" : "") +
                " (H or a click on the hidden count shows it).";
        return;
    }
    m->set_cursor(t, m->cursor_row(), false);
    if (e.click == 2)
        toggle_fold(layout, *m, t, false, note);
    else
        keys->dragged = t;
}

// True for the characters the layout takes outside Ctrl+F.
bool is_layout_char(unsigned ch)
{
    return ch == 'g' || ch == 'G' || ch == 'h' || ch == 'H' || ch == '<' || ch == '>';
}

// A character of is_layout_char() outside Ctrl+F.
void layout_char(Layout* layout, EditorModel* m, unsigned ch, std::string* note)
{
    if (m->track_count() == 0) return;
    const int t = m->cursor_track();
    switch (ch) {
    case 'g':
    case 'G':
        toggle_fold(layout, *m, t, ch == 'G', note);
        return;
    case 'h': {
        const int c = layout->column_of(t);
        if (c < 0) return;
        const std::vector<int> tracks = layout->columns()[(size_t)c].tracks;
        for (int h : tracks) layout->hide(h);
        *note = "Hid " + m->track(t).name + (tracks.size() > 1 ? " and its group" : "") + " (H shows it).";
        return;
    }
    case 'H':
        *note = "Showing " + std::to_string(layout->show_all()) + " hidden track(s).";
        return;
    default:  // '<' and '>'
        layout->resize(t, ch == '>' ? 1 : -1);
        *note =
            "The column of " + m->track(t).name + " is " + std::to_string((int)layout->width(t)) + " pixels wide.";
        return;
    }
}

}  // namespace

void apply_layout_input(Layout* layout, LayoutKeys* keys, EditorModel* m, const std::vector<KeyInput>& events,
                        std::string* note, const std::function<void(const std::vector<KeyInput>&)>& others)
{
    std::vector<KeyInput> rest;
    // The others go on in runs, each before the layout's next event, so
    // that "5 Enter Right 6 Enter" sets its keys in two columns.
    auto flush = [&] {
        if (!rest.empty()) others(rest);
        rest.clear();
        layout->place_cursor(m);
    };
    layout->sync(*m);
    bool press_handed_on = false;  // the last event was a key press put in `rest`
    for (const KeyInput& e : events) {
        const bool ctrl = e.mods & GLFW_MOD_CONTROL, shift = e.mods & GLFW_MOD_SHIFT, alt = e.mods & GLFW_MOD_ALT;
        // A character goes on in one run with the press it was typed by, so
        // that apply_input() can tell it belongs to that key (the '+' of a
        // keypad nudge is not typed). A press never opens a prompt, so none
        // can have opened between them.
        const bool with_press = e.key == 0 && !e.click && e.wheel == 0 && press_handed_on;
        press_handed_on = e.key != 0 && !keys->find.active;
        if (!e.click && e.wheel == 0 && !keys->find.active) {
            if (!with_press) flush();  // the keys before may have opened a shaping's prompt
            if (m->prompt() != PROMPT_NONE) {
                rest.push_back(e);  // which takes every key until it closes
                continue;
            }
        }
        if (e.click && e.y < 0) {
            flush();
            header_click(layout, keys, m, e, note);
        } else if (e.click) {
            if (e.click != 3) keys->dragged = -1;
            rest.push_back(e);
        } else if (e.wheel != 0 && shift && !ctrl && m->track_count() > 0) {
            flush();
            const int notches = e.wheel > 0 ? std::max(1, (int)e.wheel) : std::min(-1, (int)e.wheel);
            m->set_cursor(layout->step(m->cursor_track(), -notches), m->cursor_row(), false);
        } else if (e.wheel != 0) {
            rest.push_back(e);
        } else if (keys->find.active) {
            flush();
            if (e.key == 0 && keys->after_shortcut) continue;  // the character of a shortcut
            if (e.key != 0) keys->after_shortcut = ctrl || alt;
            find_input(layout, &keys->find, m, e, note);
        } else if (e.key == 0) {
            // A character that comes with Ctrl or Alt belongs to the
            // shortcut; apply_input() knows that too.
            if (keys->after_shortcut || !is_layout_char(e.ch)) {
                rest.push_back(e);
            } else {
                flush();
                layout_char(layout, m, e.ch, note);
            }
        } else if (ctrl && e.key == GLFW_KEY_F) {
            flush();
            keys->after_shortcut = true;
            keys->find = TrackFind();
            keys->find.active = true;
            *note = "Find a track: type part of its name.";
        } else if ((e.key == GLFW_KEY_LEFT || e.key == GLFW_KEY_RIGHT) && m->track_count() > 0) {
            flush();
            keys->after_shortcut = ctrl || alt;
            const int direction = e.key == GLFW_KEY_RIGHT ? 1 : -1;
            if (alt && !ctrl) {
                if (layout->move(m->cursor_track(), direction))
                    moved_note(*layout, *m, m->cursor_track(), note);
                else
                    *note = "The column of " + m->track(m->cursor_track()).name + " is at the end already.";
            } else
                m->set_cursor(layout->step(m->cursor_track(), direction), m->cursor_row(), shift);
        } else {
            keys->after_shortcut = ctrl || alt;
            rest.push_back(e);
        }
        if (rest.empty()) layout->place_cursor(m);  // the layout took it
    }
    flush();
}
