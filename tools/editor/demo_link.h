// demo_link.h: the editor's side of the sync protocol, as bytes in and out.
//
// One DemoLink serves one connection of a demo. Bytes from the demo go in
// through receive(), in whatever pieces the network delivers them; every
// complete message is handled at once and a partial one waits for the rest.
// Bytes for the demo collect in outgoing(); the server sends them.
//
// What the demo says, and the answers:
//   "hello, synctracker!"   the greeting; answered with "hello, demo!"
//   GET_TRACK name          the next track of the demo's list: the model
//                           adds it if new, and its keys go out as SET_KEY
//                           with the track's index in this connection
//   SET_ROW row             the demo's row while it plays: the cursor follows
// Anything else ends the connection: receive() returns false and error()
// says why, in words for the status line ("wrong greeting", "unknown command
// 0x07", "bad GET_TRACK (name length 0)").
//
// The editor's side: send_changes() sends the current key of each changed
// cell (SET_KEY, or DELETE_KEY when the cell is empty) for the tracks the
// demo has asked for; send_row(), send_pause() and send_save() send SET_ROW,
// PAUSE and SAVE_TRACKS. Nothing is sent before the greeting is answered.
//
// A zero-filled (default) link waits for a greeting. No I/O, no threads; the
// fuzz target drives receive() directly.
#ifndef QUILLMERE_EDITOR_DEMO_LINK_H
#define QUILLMERE_EDITOR_DEMO_LINK_H

#include "model.h"

#include <cstddef>
#include <string>
#include <vector>

// Longest track name a demo may ask for.
const unsigned max_track_name = 4096;

// One demo connection's protocol state; see the top of this file.
class DemoLink {
public:
    // Handles the bytes received; false when the demo broke the protocol.
    bool receive(const void* data, size_t len, EditorModel* model);
    // True once the greeting was answered.
    bool greeted() const { return greeted_; }
    // True once after the greeting was answered.
    bool take_greeted();
    // Number of tracks the demo has asked for.
    int demo_tracks() const { return (int)demo_to_model_.size(); }
    // Why the demo was refused ("" when it was not).
    const std::string& error() const { return error_; }
    // True while a message has begun but not ended.
    bool mid_message() const { return !pending_.empty(); }

    // Sends the current key of each changed cell of an asked-for track.
    void send_changes(const EditorModel& model, const std::vector<CellChange>& changes);
    // Sends SET_ROW.
    void send_row(int row);
    // Sends PAUSE: true pauses the demo, false plays it.
    void send_pause(bool pause);
    // Sends SAVE_TRACKS.
    void send_save();

    // Bytes waiting to be sent to the demo; the server erases what it sent.
    std::string& outgoing() { return out_; }

private:
    bool handle(const char* p, size_t size, EditorModel* model, size_t* used);
    void send_key(int demo_index, int row, const track_key* k);

    bool greeted_ = false;
    bool just_greeted_ = false;
    std::string pending_;             // a message not yet complete
    std::vector<int> demo_to_model_;  // the demo's track index -> the model's
    std::vector<int> model_to_demo_;  // the model's track index -> the demo's, -1
    std::string out_;
    std::string error_;
};

#endif
