// server.cpp: see server.h.
#include "server.h"

#include "listen_socket.h"

#include <chrono>
#include <cstdio>

double editor_clock_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

// "3 s", "0.25 s".
std::string seconds_text(double s)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%g s", s);
    return buf;
}

}  // namespace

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

std::vector<std::string> EditorServer::take_log()
{
    std::vector<std::string> lines;
    lines.swap(log_);
    return lines;
}

bool EditorServer::take_stopped_playing()
{
    const bool stopped = stopped_playing_;
    stopped_playing_ = false;
    return stopped;
}

// The peer and, once its first bytes told, the connection's kind.
std::string EditorServer::who() const
{
    if (!web_.decided()) return peer_;
    if (!web_.websocket()) return peer_ + " (TCP)";
    return peer_ +
           (web_.origin().empty() ? " (WebSocket, no origin)" : " (WebSocket, origin " + web_.origin() + ")");
}

// Answers a refused upgrade (the 403 the layer queued, as far as the socket
// takes it at once) and closes.
void EditorServer::refuse()
{
    const std::string& answer = web_.outgoing();
    conn_send(sock_, answer.data(), answer.size());
    drop("");
    status_ = "Demo refused (403): " + web_.error() + "; listening on " + where_ + ".";
    if (status_ != last_refusal_logged_) log_.push_back(status_);
    last_refusal_logged_ = status_;
}

void EditorServer::drop(std::string reason)
{
    note_refusals();
    conn_close(sock_);
    sock_ = -1;
    link_ = DemoLink();
    status_ = reason.empty() ? "Demo disconnected; listening on " + where_ + "."
                             : "Demo dropped: " + reason + "; listening on " + where_ + ".";
}

// The connection ended: closed by the demo (`how` empty) or failed (`how` is
// the system's reason). Names the editor's last message when it went out
// just before.
void EditorServer::lost(const std::string& how)
{
    std::string reason = how.empty() ? "" : "connection lost (" + how + ")";
    if (!link_.greeted())
        reason = how.empty() ? "connection closed during the greeting" : reason;
    else if (link_.mid_message())
        reason = how.empty() ? "connection closed in the middle of a message" : reason;
    else if (key_sent_at_ >= 0.0 && clock() - key_sent_at_ <= blame_seconds)
        reason = (how.empty() ? std::string("it closed the connection") : reason) + " right after the editor's " +
                 link_.last_key_sent() + ": the demo may have refused it";
    drop(reason);
}

void EditorServer::flush()
{
    web_.send(&link_.outgoing());
    std::string& out = web_.outgoing();
    size_t sent = 0;
    std::string why;
    while (sent < out.size()) {
        long n = conn_send(sock_, out.data() + sent, out.size() - sent, &why);
        if (n == CONN_ERROR) {
            lost(why);
            return;
        }
        if (n <= 0) break;
        sent += (size_t)n;
    }
    out.erase(0, sent);
    if (out.empty() && link_.keys_queued() != keys_seen_) {
        keys_seen_ = link_.keys_queued();
        key_sent_at_ = clock();
    }
    if (out.size() > max_outgoing) drop("it does not read what the editor sends");
}

// Puts the link's new refused tracks in the log and the status line.
void EditorServer::note_refusals()
{
    for (std::string& line : link_.take_refusals()) log_.push_back(std::move(line));
    if (link_.refused_tracks() == refusals_shown_) return;
    refusals_shown_ = link_.refused_tracks();
    status_ = "Demo connected from " + who() + "; " + std::to_string(refusals_shown_) +
              " track(s) refused, the last " + link_.last_refusal() + ".";
}

// Drops a demo whose greeting, or a message it began, takes too long. The
// clock runs while a message waits for its rest and no other has come
// whole since. Then a greeted demo that asks for no track, or a playing one
// that falls silent; see the top of server.h.
void EditorServer::check_stall(double now)
{
    const bool came = link_.messages() != messages_seen_;
    messages_seen_ = link_.messages();
    if (link_.greeted() && !link_.mid_message()) {
        waiting_since_ = -1.0;
    } else if (link_.greeted() && (waiting_since_ < 0.0 || came)) {
        waiting_since_ = now;
    } else if (now - waiting_since_ > stall_seconds) {
        drop(link_.greeted() ? "a message left incomplete for " + seconds_text(stall_seconds)
                             : "no greeting within " + seconds_text(stall_seconds));
        return;
    }
    if (!link_.greeted()) return;
    if (greeted_at_ < 0.0) greeted_at_ = now;
    if (link_.demo_tracks() == 0 && now - greeted_at_ > stall_seconds) {
        drop("it asked for no track within " + seconds_text(stall_seconds) + " of the greeting");
        return;
    }
    if (!link_.playing() || link_.rows_since_play() == 0) {
        quiet_since_ = -1.0;
    } else if (quiet_since_ < 0.0 || came) {
        quiet_since_ = now;
    } else if (now - quiet_since_ > row_silence_seconds) {
        drop("it reported no row for " + seconds_text(row_silence_seconds) +
             " while playing (the editor has paused)");
        stopped_playing_ = true;
    }
}

void EditorServer::poll(EditorModel* model)
{
    if (listener_ < 0) return;
    std::string peer;
    std::string local;
    for (int fresh; (fresh = listen_accept(listener_, &peer, &local)) >= 0;) {
        if (sock_ >= 0) {
            conn_close(fresh);
            status_ = "Another demo from " + peer + " was turned away: one is connected.";
            continue;
        }
        sock_ = fresh;
        peer_ = peer;
        link_ = DemoLink();
        WebSocketPolicy policy;
        policy.address = local;
        policy.port = port_;
        policy.origins = allowed_origins;
        web_ = WebSocketLayer(policy);
        refusals_shown_ = 0;
        waiting_since_ = clock();
        messages_seen_ = 0;
        greeted_at_ = -1.0;
        quiet_since_ = -1.0;
        announced_ = false;
        keys_seen_ = 0;
        key_sent_at_ = -1.0;
        status_ = "Demo connected from " + peer + ".";
    }
    if (sock_ < 0) return;
    // A bounded number of reads a frame, so a flooding demo cannot hold the
    // window still; what is left waits for the next frame.
    char buf[16384];
    std::string why;
    for (int reads = 0; reads < 64 && sock_ >= 0; reads++) {
        long n = conn_recv(sock_, buf, sizeof(buf), &why);
        if (n == CONN_WOULD_BLOCK) break;
        if (n == CONN_CLOSED || n == CONN_ERROR) {
            lost(n == CONN_ERROR ? why : "");
            return;
        }
        std::string bytes;
        if (!web_.receive(buf, (size_t)n, &bytes)) {
            if (web_.refused())
                refuse();
            else
                drop(web_.error());
            return;
        }
        if (!announced_ && web_.decided()) {
            announced_ = true;
            status_ = "Demo connected from " + who() + ".";
        }
        if (!bytes.empty() && !link_.receive(bytes.data(), bytes.size(), model)) {
            drop(link_.error());
            return;
        }
        note_refusals();
        flush();
        if (sock_ >= 0 && web_.closed()) {
            lost("");
            return;
        }
    }
    if (sock_ >= 0) flush();
    if (sock_ >= 0) check_stall(clock());
}
