// server.h: the editor's listening socket and its one demo.
//
// The server listens on an address and port (127.0.0.1:1338 by default) and
// serves one demo at a time through a DemoLink (demo_link.h). poll(), called
// once a frame, accepts a waiting demo, receives what it sent, handles it,
// and sends what is queued; it never waits. A second demo that connects
// while one is served is turned away at once (closed), so it does not sit
// waiting for a greeting.
//
// When the demo leaves or breaks the protocol, the connection is closed, the
// status line says why, and the server listens again; the model keeps its
// keys and serves them to the next demo.
//
// Status lines (status()):
//   "Listening on ADDR:PORT."
//   "Demo connected from PEER."
//   "Demo disconnected; listening on ADDR:PORT."
//   "Demo dropped: REASON; listening on ADDR:PORT."
//   "Another demo from PEER was turned away: one is connected."
// REASON is the link's error ("wrong greeting", "unknown command 0x07", ...),
// "connection closed during the greeting", "connection closed in the middle
// of a message", "connection lost" or "it does not read what the editor sends".
//
// Ownership: the server owns its sockets and closes them when destroyed.
// Threads: one.
#ifndef QUILLMERE_EDITOR_SERVER_H
#define QUILLMERE_EDITOR_SERVER_H

#include "demo_link.h"

#include <string>

// Most bytes queued for a demo that does not read before it is dropped.
const size_t max_outgoing = 16u << 20;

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

private:
    void drop(std::string reason);
    void flush();

    int listener_ = -1;
    int sock_ = -1;
    int port_ = 0;
    std::string where_;
    DemoLink link_;
    std::string status_;
};

#endif
