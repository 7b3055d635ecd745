// editor_save.h: Ctrl+S from the key to the last file written.
//
// A save writes the tracks' text files here (track_files.h), each checked
// against the hand-edit watch just before it is replaced (text_watch.h), and
// then the binary track files the release player reads. Those are written
// by the demo when one is connected (SAVE_TRACKS) and by the editor itself
// otherwise. The protocol has no answer to SAVE_TRACKS, so the editor looks
// for the demo's files instead: for up to demo_save_seconds, once a frame
// (tick(), which never waits), it reads the binary file of every track the
// demo asked for under the tracks folder's base (binary_base_of) and
// accepts the save when each holds exactly the keys the editor saved. When
// the demo hangs up first, asked for no track, or the time passes (a demo
// in a browser saves into its own memory, so nothing appears here), the
// editor writes the binary files itself (save_binary_tracks), from the keys
// as they were saved. The model stays modified until one of the two has
// happened; edits made meanwhile stay unsaved.
//
// Status lines (also on stderr):
//   "Saved N changed file(s) in DIR; waiting for the demo to save the binary tracks."
//   "Saved N changed file(s) in DIR; the demo saved the binary tracks."
//   "Saved N changed file(s) in DIR; the demo left before saving the binary
//    tracks, so the editor wrote M binary track file(s) as BASE_*.track."
//   (... "the demo did not save the binary tracks within 2 s", "the demo
//    asked for no track", "the demo had not saved the binary tracks when the
//    editor quit" ...)
//   "Saved N changed file(s) in DIR and M binary track file(s) as BASE_*.track."  (no demo)
// A file that could not be written takes the line's place (summary), and
// the model stays modified.
//
// Ownership: plain values; the caller's model, server, guard and watch are
// borrowed for each call. Threads: the editor's one thread.
#ifndef QUILLMERE_EDITOR_EDITOR_SAVE_H
#define QUILLMERE_EDITOR_EDITOR_SAVE_H

#include "model.h"
#include "save_guard.h"
#include "server.h"
#include "text_watch.h"

#include <functional>
#include <string>
#include <vector>

// Seconds the editor waits for a connected demo's binary files.
const double demo_save_seconds = 2.0;

// One line for the status line out of a list of problems: `done` when there
// are none, else the first and how many more (every problem goes to stderr).
std::string save_summary(const std::string& done, const std::vector<std::string>& problems);

// Ctrl+S and the save it may leave pending; see the top of this file.
class EditorSave {
public:
    // Ctrl+S at `now` (seconds) on the tracks folder `dir`: the status line.
    // With a demo connected the save stays pending until tick() or finish()
    // ends it; a new Ctrl+S meanwhile starts over.
    std::string save(const std::string& dir, double now, EditorModel* model, EditorServer* server,
                     SaveGuard* guard, TextWatch* watch);
    // True while the demo's binary files are awaited.
    bool pending() const { return pending_; }
    // Once a frame: looks at the demo's files, and ends a pending save that
    // is confirmed, whose demo left, or whose time passed; the status line
    // when it ended, else "".
    std::string tick(double now, EditorModel* model, const EditorServer& server);
    // Ends a pending save now (the editor quits): the editor writes the
    // binary files unless the demo's are there. The line, "" when none.
    std::string finish(EditorModel* model);

    // For tests: called with each track just before the save's last look
    // at its text file and the replace, as a hand edit at that moment.
    std::function<void(int t)> before_replace;

private:
    bool demo_saved();
    // Writes the binary files as saved; `problems` holds the text files'
    // when the save ends at once.
    std::string write_binaries(EditorModel* model, const std::string& why, std::vector<std::string> problems = {});
    std::string end(EditorModel* model, const std::string& line, const std::vector<std::string>& problems);

    bool pending_ = false;
    double deadline_ = 0.0;
    std::string dir_;
    std::string done_;                // "Saved N changed file(s) in DIR"
    bool texts_ok_ = true;            // every text file was saved
    unsigned long state_ = 0;         // the model's keys_state() that was saved
    std::vector<EditorTrack> saved_;  // the keys as saved, every track
    std::vector<bool> skip_;          // tracks in conflict at the save
    std::vector<int> asked_;          // the demo's tracks (model indices) whose files are awaited
    std::vector<bool> seen_;          // by asked_ entry: its file holds the saved keys
};

#endif
