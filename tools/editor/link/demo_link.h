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
//                           (not once the editor has paused it: a report
//                           still on its way then is late, and dropped)
//   LOOP_READY              (0x80, one byte) the demo wraps at the loop by
//                           itself; only after the editor's offer, once
// Anything else ends the connection: receive() returns false and error()
// says why, in words for the status line ("wrong greeting", "unknown command
// 0x07", "bad GET_TRACK (name length 0)", "more than 65536 GET_TRACKs").
//
// A track the editor cannot hold is refused, and the connection goes on:
// a name track_name_refusal() refuses (one that could reach outside the
// tracks folder, or whose file name would be cut), and any new track past
// max_editor_tracks. The track keeps its index in the demo's list, but the
// editor sends nothing for it, so the demo plays it as it has it (empty).
// Each refusal is a line ("Track 'a/b' refused: it holds a path separator
// ('/').") for take_refusals(); the first max_logged_refusals of a
// connection are kept, then one line says more were refused, and the rest
// are only counted (refused_tracks()).
//
// The editor's side: send_changes() sends the current key of each changed
// cell (SET_KEY, or DELETE_KEY when the cell is empty) for the tracks the
// demo has asked for; send_row(), send_pause() and send_save() send SET_ROW,
// PAUSE and SAVE_TRACKS. Nothing is sent before the greeting is answered.
//
// The loop extension (lib/protocol.cpp tells it whole). An editor that
// loops by seeking a demo back once its report has passed the loop's end
// is a round trip late, so the demo plays on past the end; a demo of ours
// can wrap by itself. start() offers it to a new demo with PAUSE whose flag
// is loop_offer: to a demo that knows nothing of it, any non-zero flag is
// a plain pause, and start() pauses the demo anyway (then moves it to the
// cursor, and plays it when the editor plays). A demo that knows it answers
// LOOP_READY; only then does set_loop() reach it, as SET_LOOP (0x81, first
// row, last row) or CLEAR_LOOP (0x82), and demo_loops() says the editor
// need not seek it back. A LOOP_READY that answers no offer, or a second
// one, is an unknown command, so a demo that speaks only the protocol never
// receives a byte it does not know, and an editor never needs to.
//
// A zero-filled (default) link waits for a greeting. No I/O, no threads; the
// fuzz target drives receive() directly.
#ifndef QUILLMERE_EDITOR_DEMO_LINK_H
#define QUILLMERE_EDITOR_DEMO_LINK_H

#include "model.h"

#include <cstddef>
#include <string>
#include <vector>

// Longest GET_TRACK name the protocol reads; a longer one ends the
// connection. (Names whose text file name would pass max_text_file_name,
// 251 bytes at most, are refused as tracks; track_names.h.)
const unsigned max_track_name = 4096;

// Most GET_TRACKs of one connection; one more ends it (the tracks past
// max_editor_tracks are refused before, but still counted).
const int max_demo_tracks = 65536;

// Refusal lines kept for take_refusals() in one connection.
const int max_logged_refusals = 16;

// The PAUSE flag that offers the loop extension ('Q'); a pause to any demo.
const unsigned char loop_offer = 0x51;

// One demo connection's protocol state; see the top of this file.
class DemoLink {
public:
    // Handles the bytes received; false when the demo broke the protocol.
    bool receive(const void* data, size_t len, EditorModel* model);
    // True once the greeting was answered.
    bool greeted() const { return greeted_; }
    // True once after the greeting was answered.
    bool take_greeted();
    // Number of tracks the demo has asked for, refused ones included.
    int demo_tracks() const { return demo_tracks_; }
    // The model's indices of the tracks served to the demo, ascending.
    std::vector<int> served_tracks() const;
    // Number of tracks refused in this connection.
    int refused_tracks() const { return refused_; }
    // The names of the first max_logged_refusals tracks refused, in order:
    // the demo saves them too, without keys.
    const std::vector<std::string>& refused_names() const { return refused_names_; }
    // The refusal lines since the last call, oldest first.
    std::vector<std::string> take_refusals();
    // The last refused track and why ("'a/b': it holds a path separator
    // ('/')"); "" when none was.
    const std::string& last_refusal() const { return last_refusal_; }
    // Why the demo was refused ("" when it was not).
    const std::string& error() const { return error_; }
    // True while a message has begun but not ended.
    bool mid_message() const { return !pending_.empty(); }
    // Messages (the greeting included) received whole so far.
    unsigned long messages() const { return messages_; }
    // True while the editor's last PAUSE told the demo to play.
    bool playing() const { return playing_; }
    // Row reports received since the editor last told the demo to play.
    unsigned long rows_since_play() const { return rows_since_play_; }
    // Key messages (SET_KEY, DELETE_KEY) queued so far.
    unsigned long keys_queued() const { return keys_queued_; }
    // The last key message queued, in words ("SET_KEY for its track 2, row
    // 96, value 1.5"); "" before the first.
    std::string last_key_sent() const;

    // Sends the current key of each changed cell of an asked-for track.
    void send_changes(const EditorModel& model, const std::vector<CellChange>& changes);
    // Sends SET_ROW.
    void send_row(int row);
    // Sends PAUSE: true pauses the demo, false plays it.
    void send_pause(bool pause);
    // Pauses the demo at `row` (the cursor's, which is the last row the
    // demo reported): PAUSE, then SET_ROW, so that both stop on the row
    // whose picture the user saw, whatever the demo played meanwhile.
    void pause_at(int row);
    // Sends SAVE_TRACKS.
    void send_save();
    // A new demo's start: offers the loop extension with its pause, moves
    // the demo to `row`, and plays it when `playing`.
    void start(bool playing, int row);
    // The loop the demo should keep (none when `end` < 0, `start` < 0 or
    // `end` < `start`); it goes out, when it changed, once the demo has
    // taken the offer.
    void set_loop(int start, int end);
    // True once the demo said it wraps at the loop by itself.
    bool demo_loops() const { return demo_loops_; }

    // Bytes waiting to be sent to the demo; the server erases what it sent.
    std::string& outgoing() { return out_; }

private:
    bool handle(const char* p, size_t size, EditorModel* model, size_t* used);
    void get_track(const std::string& name, EditorModel* model);
    void send_key(int demo_index, int row, const track_key* k);

    void send_loop();

    bool greeted_ = false;
    bool offered_ = false;                          // start() offered the loop extension
    bool demo_loops_ = false;                       // the demo took it (LOOP_READY)
    int loop_start_ = 0, loop_end_ = -1;            // the loop wanted (end -1: none)
    int loop_sent_start_ = 0, loop_sent_end_ = -1;  // the loop the demo holds
    bool just_greeted_ = false;
    bool paused_ = false;   // the editor paused the demo: row reports are late
    bool playing_ = false;  // the editor's last PAUSE sent played the demo
    unsigned long rows_since_play_ = 0;
    std::string pending_;             // a message not yet complete
    int demo_tracks_ = 0;             // GET_TRACKs so far
    std::vector<int> model_to_demo_;  // the model's track index -> the demo's, -1
    int refused_ = 0;                 // tracks refused
    std::vector<std::string> refusals_;
    std::vector<std::string> refused_names_;
    std::string last_refusal_;
    unsigned long messages_ = 0;
    // The last key message queued: SET_KEY or DELETE_KEY (-1: none), and
    // its fields.
    unsigned long keys_queued_ = 0;
    int last_cmd_ = -1;
    int last_track_ = 0, last_row_ = 0;
    float last_value_ = 0.0f;
    std::string out_;
    std::string error_;
};

#endif
