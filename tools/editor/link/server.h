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
// Who may connect: plain TCP from anywhere the address is reachable (a
// page cannot speak it: a browser offers pages only HTTP and WebSocket).
// A WebSocket upgrade is refused (403) unless its Origin is none, a
// loopback page or one named in allowed_origins (--allow-origin), and its
// Host names the address the connection arrived at (or a loopback name,
// for a loopback address) with the port listened on: the rules are at the
// top of websocket.h. A refusal is a status line, and once on the log.
//
// When the demo leaves or breaks the protocol, the connection is closed, the
// status line says why, and the server listens again; the model keeps its
// keys and serves them to the next demo. A demo that has not finished its
// greeting, or a message it began, within stall_seconds (3 s) is dropped,
// so a silent connection cannot hold the only slot. So is a greeted demo
// that sends nothing while the editor waits on it:
//   - a demo asks for its tracks (GET_TRACK) as soon as it reads the
//     answer to its greeting: one that has asked for none stall_seconds
//     after the answer is dropped;
//   - a playing demo reports its row (SET_ROW) whenever it changes, many
//     times a second: once the editor has told it to play and it has
//     reported a row since, row_silence_seconds (5 s) without a message
//     drop it, and take_stopped_playing() tells the editor to pause. A demo
//     that stops by itself (at the end of its soundtrack, or paused in its
//     own window) is dropped that way too; it reconnects by itself within
//     a second and is then served paused, at the last row it reported. A
//     demo that reports no row at all after PLAY (one without a soundtrack
//     plays nothing) and a paused demo are idle, and kept however long.
//
// A demo refuses a key message it cannot take by closing the connection,
// and the protocol carries no reason. When the connection ends within
// blame_seconds of the last key message the editor sent, the status line
// names that message, so the user can tell what the demo may have refused.
//
// Status lines (status()); KIND is "TCP", "WebSocket, origin ORIGIN" or
// "WebSocket, no origin" once the connection's first bytes tell:
//   "Listening on ADDR:PORT."
//   "Demo connected from PEER." (before its first bytes)
//   "Demo connected from PEER (KIND)."
//   "Demo connected from PEER (KIND); N track(s) refused, the last 'NAME': WHY."
//   "Demo disconnected; listening on ADDR:PORT."
//   "Demo dropped: REASON; listening on ADDR:PORT."
//   "Demo refused (403): WHY; listening on ADDR:PORT."
//   "Another demo from PEER was turned away: one is connected."
// REASON is the link's error ("wrong greeting", "unknown command 0x07", ...),
// "connection closed during the greeting", "connection closed in the middle
// of a message", "connection lost (SYSTEM'S REASON)", "no greeting within
// 3 s", "a message left incomplete for 3 s", "it asked for no track within
// 3 s of the greeting", "it reported no row for 5 s while playing (the
// editor has paused)", "it does not read what the editor sends", or, within
// blame_seconds of a key message sent, "it closed
// the connection right after the editor's SET_KEY for its track 2, row 96,
// value 1.5: the demo may have refused it" ("connection lost (...) right
// after ..." when it was reset). WHY is the WebSocket layer's refusal
// ("origin https://evil.example is not allowed (only loopback pages are;
// --allow-origin https://evil.example allows it)", "Host
// evil.example:1338 does not name this editor (127.0.0.1:1338)"). The
// refusal lines of tracks (demo_link.h) are also kept for take_log(), which
// the program prints on stderr.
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

// Seconds on a clock that never steps back: the server's own clock.
double editor_clock_seconds();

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
    // Lines for the log since the last call (refused tracks, refused
    // upgrades), oldest first.
    std::vector<std::string> take_log();
    // True once after a playing demo was dropped for reporting no row: the
    // editor pauses.
    bool take_stopped_playing();

    // Origins allowed to upgrade besides loopback pages (--allow-origin);
    // set before the first poll().
    std::vector<std::string> allowed_origins;
    // Seconds a greeting, a message begun, or the first GET_TRACK after the
    // greeting may take before the demo is dropped.
    double stall_seconds = 3.0;
    // Seconds a demo told to play, that has reported a row since, may send
    // nothing before it is dropped.
    double row_silence_seconds = 5.0;
    // The clock (tests set their own).
    double (*clock)() = editor_clock_seconds;

private:
    void drop(std::string reason);
    void refuse();
    std::string who() const;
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
    double greeted_at_ = -1.0;         // when the greeting was seen answered; -1: not yet
    double quiet_since_ = -1.0;        // a playing demo's last message; -1: not watched
    bool announced_ = false;           // the status line names the connection's kind
    bool stopped_playing_ = false;     // for take_stopped_playing()
    std::string last_refusal_logged_;  // a refused upgrade's line, logged once in a row
    unsigned long keys_seen_ = 0;      // the link's keys_queued() when last all sent
    double key_sent_at_ = -1.0;        // when the last key message went out; -1: none
};

#endif
