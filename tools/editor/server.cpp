// server.cpp: see server.h.
#include "server.h"

#include "listen_socket.h"

EditorServer::~EditorServer()
{
    conn_close(sock_);
    conn_close(listener_);
}

bool EditorServer::listen(const std::string& addr, int port)
{
    std::string err;
    listener_ = listen_open(addr, port, &err);
    if (listener_ < 0) {
        status_ = err + ".";
        return false;
    }
    port_ = listen_port(listener_);
    where_ = addr + ":" + std::to_string(port_);
    status_ = "Listening on " + where_ + ".";
    return true;
}

// Closes the demo's socket and resets link_ so the next demo starts with a fresh greeting. An
// empty reason gives the plain "disconnected" line.
void EditorServer::drop(std::string reason)
{
    conn_close(sock_);
    sock_ = -1;
    link_ = DemoLink();
    status_ = reason.empty() ? "Demo disconnected; listening on " + where_ + "."
                             : "Demo dropped: " + reason + "; listening on " + where_ + ".";
}

// Sends what the link has queued until the socket takes no more, then keeps only the unsent tail.
// A tail over max_outgoing (16 MiB) means the demo is not reading, and it is dropped.
void EditorServer::flush()
{
    std::string& out = link_.outgoing();
    size_t sent = 0;
    while (sent < out.size()) {
        long n = conn_send(sock_, out.data() + sent, out.size() - sent);
        if (n == CONN_ERROR) {
            drop("connection lost");
            return;
        }
        // Any other non-positive result ends this round. The unsent rest stays in `out` for a
        // later flush.
        if (n <= 0) break;
        sent += (size_t)n;
    }
    out.erase(0, sent);
    if (out.size() > max_outgoing) drop("it does not read what the editor sends");
}

void EditorServer::poll(EditorModel* model)
{
    if (listener_ < 0) return;
    std::string peer;
    // Drains every waiting connection this frame. While a demo is served, each newcomer is closed
    // at once and only the status line records it.
    for (int fresh; (fresh = listen_accept(listener_, &peer)) >= 0;) {
        if (sock_ >= 0) {
            conn_close(fresh);
            status_ = "Another demo from " + peer + " was turned away: one is connected.";
            continue;
        }
        sock_ = fresh;
        link_ = DemoLink();
        status_ = "Demo connected from " + peer + ".";
    }
    if (sock_ < 0) return;
    // A bounded number of reads a frame, so a flooding demo cannot hold the
    // window still; what is left waits for the next frame.
    char buf[16384];
    // At most 64 reads of 16384 bytes, which is 1 MiB a frame.
    for (int reads = 0; reads < 64 && sock_ >= 0; reads++) {
        long n = conn_recv(sock_, buf, sizeof(buf));
        if (n == CONN_WOULD_BLOCK) break;
        if (n == CONN_CLOSED) {
            drop(!link_.greeted()      ? "connection closed during the greeting"
                 : link_.mid_message() ? "connection closed in the middle of a message"
                                       : "");
            return;
        }
        if (n == CONN_ERROR) {
            drop("connection lost");
            return;
        }
        // Receiving can queue replies, so they are flushed after each read rather than piling up
        // across all 64.
        if (!link_.receive(buf, (size_t)n, model)) {
            drop(link_.error());
            return;
        }
        flush();
    }
    // Also sends commands the program queued through link() on frames with nothing to read.
    if (sock_ >= 0) flush();
}
