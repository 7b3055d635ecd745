// quillmere-editor: a keyboard-driven sync editor. It loads the tracks' text
// files, listens for a demo, serves it the keys, and sends every edit, move,
// play, pause and save request on while the user works.
#include "editor_save.h"
#include "keys.h"
#include "layout.h"
#include "layout_file.h"
#include "layout_keys.h"
#include "options.h"
#include "save_guard.h"
#include "server.h"
#include "text_watch.h"
#include "track_files.h"
#include "track_names.h"
#include "view.h"
#include "waveform.h"
#include "zoom.h"
#include "window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The window's title: where the cursor is and what the demo does, so that
// a glance at the task bar (or a test) can tell.
std::string title(const EditorModel& model, const ViewState& view)
{
    return "Quillmere editor - row " + std::to_string(model.cursor_row()) +
           (view.playing ? " - playing" : " - paused") + (view.connected ? " - demo connected" : " - no demo");
}

// Serves the demo; true when what it did shows (a connection, a drop, a
// track asked for, a row reported).
bool serve(EditorServer* server, EditorModel* model, ViewState* view)
{
    const std::string status = server->status();
    const unsigned long messages = server->link().messages();
    const int row = model->cursor_row(), tracks = model->track_count();
    server->poll(model);
    for (const std::string& line : server->take_log()) say(line);
    // A demo that stopped playing by itself (its soundtrack's end) was
    // dropped; it comes back paused.
    if (server->take_stopped_playing()) view->playing = false;
    if (server->take_connected()) {
        // A new demo plays or waits as the editor does, at its row, and is
        // offered the loop extension (demo_link.h).
        server->link().start(view->playing, model->cursor_row());
        server->link().set_loop(model->loop_start(), model->loop_end());
        return true;
    }
    // Looping: a demo that wraps by itself is told the loop; another, playing
    // past the loop's last row, is sent back to its first.
    server->link().set_loop(model->loop_start(), model->loop_end());
    const int back = view->playing && !server->link().demo_loops() ? model->loop_back(model->cursor_row()) : -1;
    if (back >= 0) {
        server->link().send_row(back);
        model->follow_row(back);
    }
    return server->status() != status || server->link().messages() != messages || model->cursor_row() != row ||
           model->track_count() != tracks;
}

// Mouse presses and drags as the cells under them, for the bindings: a
// press on a key's handle in the curve view, and the drag after it, as the
// key and the value under the pointer (`curve_held` says such a drag is on);
// one over the names as the track under it with row -1 (layout_keys.h).
std::vector<KeyInput> mouse_to_cells(std::vector<KeyInput> events, bool* curve_held)
{
    std::vector<KeyInput> out;
    for (KeyInput& e : events) {
        int t, row;
        if (e.click == 4) {
            e.curve = *curve_held;
            *curve_held = false;
        } else if (e.click == 3 && *curve_held) {
            e.curve = true;
            e.value = view_curve_value_at(e.y);
            e.step = view_curve_step();
        } else if ((e.click == 1 || e.click == 2) && view_curve_key_at(e.x, e.y, &t, &row)) {
            e.curve = *curve_held = true;
            e.x = (float)t;
            e.y = (float)row;
        } else if (e.click) {
            if (view_cell_at(e.x, e.y, &t, &row)) {
                e.y = (float)row;
            } else if (view_header_at(e.x, e.y, &t)) {
                e.y = -1.0f;
            } else {
                continue;
            }
            e.x = (float)t;
        }
        out.push_back(e);
    }
    return out;
}

// What two batches of input asked for, together.
void add_requests(InputRequests* to, const InputRequests& r)
{
    to->toggle_play |= r.toggle_play;
    to->save |= r.save;
    to->quit |= r.quit;
    to->take_files |= r.take_files;
    to->keep_ours |= r.keep_ours;
    to->scale_steps += r.scale_steps;
    to->zoom_steps += r.zoom_steps;
    to->wave_switches += r.wave_switches;
}

}  // namespace

int main(int argc, char** argv)
{
    EditorOptions opt;
    std::string err;
    if (!parse_editor_options(argc, argv, &opt, &err)) {
        std::fprintf(stderr, "quillmere-editor: %s\n%s", err.c_str(), editor_usage());
        return 2;
    }
    if (opt.help) {
        std::fputs(editor_usage(), stdout);
        return 0;
    }

    EditorModel model;
    model.rows_per_beat = opt.rows_per_beat;
    model.rows_per_bar = opt.rows_per_bar;
    std::vector<std::string> problems;
    model.set_tracks(load_text_tracks(opt.tracks, &problems));
    model.take_changes();
    ViewState view;
    view.scale = (float)opt.scale;
    view.note = save_summary(
        "Loaded " + std::to_string(model.track_count()) + " track(s) from " + opt.tracks + ".", problems);
    // The columns and bookmarks as the layout file beside the tracks keeps
    // them; it is written when they change, on Ctrl+S and on quitting.
    Layout layout;
    LayoutKeys layout_keys;
    LayoutOutcome layout_outcome;
    const std::string layout_line = load_layout(opt.tracks, &layout, &model, &layout_outcome);
    if (layout_outcome == LAYOUT_DAMAGED) say(layout_line);
    view.note += "  " + layout_line;
    LayoutKept kept_layout;
    kept_layout.text = format_layout(layout, model);
    kept_layout.refused = layout_outcome == LAYOUT_DAMAGED;
    view.layout = &layout;
    view.find = &layout_keys.find;

    EditorServer server;
    server.allowed_origins = opt.allow_origins;
    if (!server.listen(opt.listen, opt.port)) {
        say("quillmere-editor: " + server.status());
        return 1;
    }
    say(server.status());
    if (!window_open("Quillmere editor", 1280, 720, &err)) {
        say(err);
        return 1;
    }

    // The soundtrack's peaks, decoded on a thread of their own.
    Waveform waveform;
    waveform.start(opt.audio);
    view.waveform = &waveform;
    // True until the outcome has been said, even when the decoding has ended
    // before the first look.
    bool decoding = true;

    SaveGuard guard;
    EditorSave saver;
    TextWatch watch;
    watch.start(opt.tracks, model);
    double next_look = 0.0;  // when the text files are looked at next
    bool warned_unsaved = false;
    int frames_due = 2;       // frames to draw before the editor sleeps again
    bool curve_held = false;  // a key's value is dragged in the curve view
    for (;;) {
        // The network is served about sixty times a second; a frame is
        // drawn only when something may have changed, so an idle editor
        // costs next to nothing.
        if (window_wait(1.0 / 60.0)) frames_due = 2;
        if (window_should_close()) {
            // A save awaiting the demo's files ends first; then one close
            // is held back while edits are unsaved.
            if (saver.pending()) view.note = saver.finish(&model);
            if (!model.modified() || warned_unsaved) break;
            warned_unsaved = true;
            view.note = "Unsaved changes: Ctrl+S saves them; close again to quit.";
            say(view.note);
            window_keep_open();
            frames_due = 2;
        }
        if (serve(&server, &model, &view)) frames_due = 2;
        // A drag's last value goes out even while the pointer holds still.
        if (model.dragging()) frames_due = std::max(frames_due, 1);
        if (decoding) {
            // Drawn while the peaks come in, and once when they are there.
            decoding = waveform.busy();
            frames_due = std::max(frames_due, 1);
            if (!decoding && !waveform.ready()) say(waveform.status());
            if (!decoding && waveform.ready())
                std::fprintf(stderr, "Soundtrack: %s, %.1f s.\n", opt.audio.c_str(), waveform.seconds());
        }
        const double now =
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        // A save awaiting the demo's binary files: a look each frame.
        const std::string saved = saver.tick(now, &model, server);
        if (!saved.empty()) {
            view.note = saved;
            frames_due = 2;
        }
        if (now >= next_look) {
            // Hand edits of the text files, about once a second.
            next_look = now + 1.0;
            std::vector<std::string> lines = watch.check(opt.tracks, &model);
            if (!lines.empty()) {
                for (const std::string& line : lines) say(line);
                view.note = lines.front();
                if (lines.size() > 1) view.note += " (and " + std::to_string(lines.size() - 1) + " more)";
                server.link().send_changes(model, model.take_changes());
                frames_due = 2;
            }
        }
        if (frames_due == 0 && !view.playing) continue;
        frames_due = std::max(0, frames_due - 1);
        window_begin_frame();
        view.connected = server.connected();
        view.status = server.status();
        const bool looped = model.has_loop();
        const unsigned long said = model.said();
        InputRequests req;
        std::string layout_note;
        apply_layout_input(&layout, &layout_keys, &model, mouse_to_cells(window_take_input(), &curve_held),
                           &layout_note, [&](const std::vector<KeyInput>& events) {
                               add_requests(&req,
                                            apply_input(&model, events, zoom_rows_per_line(view.zoom_level)));
                           });
        model.drag_tick(window_time());
        // The status line keeps the last command's word: the model's, the
        // layout's, then the program's own below.
        if (model.said() != said) view.note = model.message();
        if (!layout_note.empty()) {
            view.note = layout_note;
            say(layout_note);
        }
        layout.sync(model);  // tracks a demo asked for
        if (model.has_loop() != looped) {
            view.note = model.has_loop() ? "Looping rows " + std::to_string(model.loop_start()) + " to " +
                                               std::to_string(model.loop_end()) + "."
                                         : "No loop.";
            say(view.note);
        }
        if (req.zoom_steps) {
            view.zoom_level = zoom_step(view.zoom_level, req.zoom_steps);
            const int per = zoom_rows_per_line(view.zoom_level);
            view.note = "Zoom: " + std::to_string(per) + (per == 1 ? " row a line." : " rows a line.");
        }
        if (req.wave_switches % 2) {
            view.wave_view = view.wave_view == WAVE_PEAKS ? WAVE_KICKS : WAVE_PEAKS;
            view.note = view.wave_view == WAVE_KICKS ? "Waveform: kicks (the rise of 50-400 Hz, line by line)."
                                                     : "Waveform: peaks.";
            say(view.note);
        }
        view_frame(model, view);
        // Edits and moves go out first, so that a save in the same frame
        // saves them.
        const std::vector<CellChange> changes = model.take_changes();
        if (!changes.empty()) warned_unsaved = false;  // a new edit: ask again
        server.link().send_changes(model, changes);
        if (model.take_row_moved()) server.link().send_row(model.cursor_row());
        if (req.toggle_play) {
            view.playing = !view.playing;
            view.note =
                (view.playing ? "Playing from row " : "Paused on row ") + std::to_string(model.cursor_row()) + ".";
            if (view.playing)
                server.link().send_pause(false);
            else
                server.link().pause_at(model.cursor_row());
        }
        if (req.save) {
            const double at =
                std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
            view.note = saver.save(opt.tracks, at, &model, &server, &guard, &watch);
            const std::string line = keep_layout(opt.tracks, layout, model, &kept_layout);
            if (!line.empty()) view.note += "  " + line;
        }
        if (req.take_files) {
            view.note = watch.take_files(opt.tracks, &model);
            say(view.note);
            server.link().send_changes(model, model.take_changes());
        }
        if (req.keep_ours) {
            view.note = watch.keep_ours();
            say(view.note);
        }
        if (req.scale_steps) {
            view.scale = std::min(4.0f, std::max(0.5f, view.scale * std::pow(1.25f, (float)req.scale_steps)));
            view.note = "UI scale " + std::to_string((int)std::lround(view.scale * 100.0f)) + "%.";
        }
        bool quit = false;
        if (req.quit) {
            // Ctrl+Q, like closing: a pending save ends first, then once
            // more over unsaved edits.
            if (saver.pending()) view.note = saver.finish(&model);
            quit = !model.modified() || warned_unsaved;
            if (!quit) {
                warned_unsaved = true;
                view.note = "Unsaved changes: Ctrl+S saves them; Ctrl+Q again to quit.";
                say(view.note);
            }
        }
        // What the demo did meanwhile (a drop, a report) is served now and
        // shows in one more frame, even if no event comes to wake the loop.
        if (serve(&server, &model, &view)) frames_due = std::max(frames_due, 1);
        window_set_title(title(model, view));
        window_end_frame();
        if (quit) break;
    }
    saver.finish(&model);
    keep_layout(opt.tracks, layout, model, &kept_layout);
    window_close();
    return 0;
}
