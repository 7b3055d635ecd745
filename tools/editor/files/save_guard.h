// save_guard.h: whether Ctrl+S saves, says there is nothing to save, or
// asks first.
//
// A save writes the text files and tells the demo to write its own, every
// track it asked for. So that keys are never replaced with nothing by
// accident:
//   - with no edits since the last save (or since loading), Ctrl+S sends
//     nothing: "Nothing to save: no edits since the last save."
//   - when the save would leave tracks without keys where keys may stand
//     (tracks_emptied_by_save(), track_files.h), the first Ctrl+S only says
//     so, "Ctrl+S again within 5 s to save: it would leave 2 track(s)
//     without keys: post:a, post:b.", and a second Ctrl+S within
//     confirm_seconds, naming the same tracks, saves. Tracks accepted once
//     are not asked about again while they stay without keys.
// The tracks a demo asked for and the editor refused (demo_link.h) count
// among them: the demo saves them too, and the editor sent them no keys.
//
// Pure: the caller gives the clock and what the save would do. Threads: one.
#ifndef QUILLMERE_EDITOR_SAVE_GUARD_H
#define QUILLMERE_EDITOR_SAVE_GUARD_H

#include <set>
#include <string>
#include <vector>

// Seconds within which a second Ctrl+S confirms a save that empties tracks.
const double confirm_seconds = 5.0;

// Track names listed in the question at most; the rest are counted.
const int max_listed_emptied = 4;

// What to do with one Ctrl+S.
enum SaveVerdict {
    SAVE_NOTHING,  // no edits: nothing is written or sent
    SAVE_ASK,      // ask first: message() says what would be emptied
    SAVE_NOW       // save
};

// Remembers a question asked, and the tracks accepted; see the top of this file.
class SaveGuard {
public:
    // Decides on a Ctrl+S at `now` (seconds), with `modified` the model's
    // edits flag, `emptied` the tracks the save would leave without keys,
    // and `unnamed` more such tracks known only by their number (a demo's
    // refused tracks past those it names); these are asked about each time.
    SaveVerdict request(double now, bool modified, const std::vector<std::string>& emptied, int unnamed = 0);
    // The status line for the last verdict ("" for SAVE_NOW).
    const std::string& message() const { return message_; }

private:
    std::set<std::string> accepted_;  // emptied tracks the user confirmed once
    std::vector<std::string> asked_;  // the tracks of the pending question
    int asked_unnamed_ = 0;           // and its unnamed ones
    double asked_at_ = -1.0;          // when it was asked; -1: none pending
    std::string message_;
};

#endif
