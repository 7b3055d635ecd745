// server.h: the editor's listening socket and its one demo.
//
// The server listens on an address and port (127.0.0.1:1338 by default) and
// serves one demo at a time through a DemoLink (demo_link.h). poll(), called
// once a frame, accepts a waiting demo, receives what it sent, handles it,
// and sends what is queued; it never waits. A second demo that connects
// while one is served is turned away at once (closed), so it does not sit
// waiting for a greeting. A demo in a browser connects over WebSocket on
// the same port (websocket.h): the same protocol bytes, in binary messages.
//
// When the demo leaves or breaks the protocol, the connection is closed, the
// status line says why, and the server listens again; the model keeps its
// keys and serves them to the next demo. A demo that has not finished its
// greeting, or a message it began, within stall_seconds (3 s) is dropped,
// so a silent connection cannot hold the only slot.
//
// A demo refuses a key message it cannot take by closing the connection,
// and the protocol carries no reason. When the connection ends within
// blame_seconds of the last key message the editor sent, the status line
// names that message, so the user can tell what the demo may have refused.
//
// Status lines (status()):
//   "Listening on ADDR:PORT."
//   "Demo connected from PEER."
//   "Demo connected from PEER; N track(s) refused, the last 'NAME': WHY."
//   "Demo disconnected; listening on ADDR:PORT."
//   "Demo dropped: REASON; listening on ADDR:PORT."
//   "Another demo from PEER was turned away: one is connected."
// REASON is the link's error ("wrong greeting", "unknown command 0x07", ...),
// "connection closed during the greeting", "connection closed in the middle
// of a message", "connection lost (SYSTEM'S REASON)", "no greeting within
// 3 s", "a message left incomplete for 3 s", "it does not read what the
// editor sends", or, within blame_seconds of a key message sent, "it closed
// the connection right after the editor's SET_KEY for its track 2, row 96,
// value 1.5: the demo may have refused it" ("connection lost (...) right
// after ..." when it was reset). The refusal
// lines of tracks (demo_link.h) are also kept for take_log(), which the
// program prints on stderr.
//
// Ownership: the server owns its sockets and closes them when destroyed.
// Threads: one.
#ifndef QUILLMERE_EDITOR_SERVER_H
#define QUILLMERE_EDITOR_SERVER_H

#include "demo_link.h"
#include "websocket.h"

#include <string>
#include <vector>

// Most bytes queued for a demo that does not read before it is dropped.
const size_t max_outgoing = 16u << 20;

// Seconds after the editor's last key message within which a connection
// that ends is said to have ended right after it.
const double blame_seconds = 1.0;

// The listening editor; see the top of this file.
class EditorServer {
public:
    EditorServer() = default;
    EditorServer(const EditorServer&) = delete;
    EditorServer& operator=(const EditorServer&) = delete;
    ~EditorServer();

    // Starts listening; false with status() saying why.
    bool listen(const std::string& addr, int port);
    // The port listened on (the system's pick for port 0).
    int port() const { return port_; }
    // Accepts, receives, handles and sends; never waits.
    void poll(EditorModel* model);
    // True while a demo is connected and greeted.
    bool connected() const { return sock_ >= 0 && link_.greeted(); }
    // True once after a demo's greeting was answered.
    bool take_connected() { return sock_ >= 0 && link_.take_greeted(); }
    // The demo's link, to queue commands; they go out at the next poll().
    DemoLink& link() { return link_; }
    // The status line.
    const std::string& status() const { return status_; }
    // Lines for the log since the last call (refused tracks), oldest first.
    std::vector<std::string> take_log();

    // Seconds a greeting, or a message begun, may take before the demo is
    // dropped (tests shorten it).
    double stall_seconds = 3.0;

private:
    void drop(std::string reason);
    void lost(const std::string& how);
    void flush();
    void check_stall(double now);
    void note_refusals();

    int listener_ = -1;
    int sock_ = -1;
    int port_ = 0;
    std::string where_;
    std::string peer_;
    DemoLink link_;
    WebSocketLayer web_;  // the connection's framing: plain TCP or WebSocket
    std::string status_;
    std::vector<std::string> log_;
    int refusals_shown_ = 0;           // the link's refused tracks in status_
    double waiting_since_ = -1.0;      // the greeting's or a message's start; -1: none
    unsigned long messages_seen_ = 0;  // the link's messages() at the last check
    unsigned long keys_seen_ = 0;      // the link's keys_queued() when last all sent
    double key_sent_at_ = -1.0;        // when the last key message went out; -1: none
};

#endif
