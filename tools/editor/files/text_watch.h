// text_watch.h: the editor keeps an eye on its tracks' text files.
//
// People edit the text files by hand while the editor is open. TextWatch
// remembers, for each track, the file as the editor last read or wrote it
// (its size, time and a hash of its bytes) and the keys it held then. check(),
// called about once a second and before every save, looks at each track's
// file again (it reads a file only when its size or time changed):
//
//   - a file changed on disk whose track has no edits since: its keys are
//     taken into the model (one undo step, so the demo gets them and undo
//     brings the editor's back); "Reloaded NAME: its file changed on disk."
//   - a file changed on disk whose track has edits too: nothing is taken or
//     written; the track is in conflict until the user chooses:
//     "NAME changed on disk and in the editor: Ctrl+R takes the file's
//     keys, Ctrl+Shift+R keeps the editor's." take_files() takes the
//     file's keys (one undo step, so the editor's can come back); keep_ours()
//     lets the next save write the editor's keys over the file.
//   - a changed file that does not parse is left alone, and so is the track
//     ("PATH:LINE: WHY: changed on disk but does not parse; the editor's keys
//     are kept and the file is not saved over.").
//
// A conflicted track is never saved (save_text_tracks' `skip`). A save also
// asks unchanged() just before it replaces each file, so that a hand edit
// made after the last look, even while the save runs, becomes a conflict
// too instead of being written over. After a save, saved() takes the files
// as they are now.
//
// Ownership: plain values. Threads: the editor's one thread. Files are read
// as track_files.h reads them (regular files only, at most 64 MiB).
#ifndef QUILLMERE_EDITOR_TEXT_WATCH_H
#define QUILLMERE_EDITOR_TEXT_WATCH_H

#include "model.h"

#include <cstdint>
#include <string>
#include <vector>

// The tracks' text files as the editor last saw them; see the top of this file.
class TextWatch {
public:
    // Takes every track's file and keys as they are now (after loading).
    void start(const std::string& dir, const EditorModel& model);
    // Looks at the files again; reloads or marks conflicts. The lines for
    // the status line and stderr, one per track that changed on disk.
    std::vector<std::string> check(const std::string& dir, EditorModel* model);
    // True when track `t` is in conflict: its file and its keys both changed.
    bool conflicted(int t) const;
    // Per track: true for the tracks a save must leave alone.
    std::vector<bool> skip() const;
    // Just before a save replaces track `t`'s file: true when the file is
    // as the last look saw it (or is not there); otherwise the track is put
    // in conflict, as check() does when both sides changed, and false.
    bool unchanged(const std::string& dir, const EditorModel& model, int t);
    // Number of tracks in conflict.
    int conflicts() const;
    // Takes the files' keys into the conflicted tracks; a line saying so.
    std::string take_files(const std::string& dir, EditorModel* model);
    // Lets the next save write the editor's keys over the conflicted files.
    std::string keep_ours();
    // Takes the files as they are after a save, and the keys as saved.
    void saved(const std::string& dir, const EditorModel& model);

private:
    struct Seen {
        bool exists = false;          // a file stood there
        uint64_t size = 0;            // its size
        long long time = 0;           // its modification time, in the system's ticks
        uint64_t hash = 0;            // a hash of its bytes
        std::vector<track_key> base;  // the track's keys when the file was seen
        bool conflict = false;        // changed on disk and in the editor
        std::string pending;          // a conflicted file's text, kept for take_files
    };
    void see(const std::string& dir, const EditorModel& model, int t);
    std::vector<Seen> seen_;
};

#endif
