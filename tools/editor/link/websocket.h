// websocket.h: the editor's WebSocket framing layer.
//
// A demo running in a browser cannot open TCP connections: emscripten carries
// its sockets over WebSocket instead. So every connection the server accepts
// goes through a WebSocketLayer. A connection whose first byte is 'G' (an
// HTTP "GET" upgrade request) is a WebSocket: the layer answers the handshake
// (101, Sec-WebSocket-Accept, the "binary" subprotocol when asked for), then
// unwraps the demo's binary messages into the protocol's bytes and wraps the
// editor's bytes into binary messages. Any other connection (a demo's
// greeting starts with 'h') is plain TCP and its bytes pass unchanged. The
// protocol's bytes are the same either way: message boundaries mean nothing.
//
// Who may upgrade. Any page open in the maker's browser can ask for a
// WebSocket to 127.0.0.1, so the request's Origin and Host are checked
// before the 101 (WebSocketPolicy holds what they are checked against):
//   - Origin: none (a native client, which no page can be), a loopback page
//     (http:// or https:// with the host 127.0.0.1, localhost or [::1], any
//     port or none; the scheme compared exactly, the host without regard
//     to case), or one of the origins the maker named (--allow-origin,
//     compared whole, without regard to case). Anything else, "null" (a
//     file or a sandboxed frame) included, is refused.
//   - Host: required, and it must name the address the connection arrived
//     at (the --listen address; for a listen on 0.0.0.0 or ::, the local
//     address the peer reached, as a number) or, when that address is a
//     loopback one, 127.0.0.1, localhost or [::1]; with the port listened
//     on (no port is port 80). So a page on a name that a hostile DNS
//     points at 127.0.0.1 (DNS rebinding) is refused even if it could
//     pass the Origin check.
// A refused upgrade is answered "HTTP/1.1 403 Forbidden" (Content-Length 0,
// Connection: close); receive answers false, refused() is true and error()
// says why, e.g. "origin https://evil.example is not allowed (only loopback
// pages are; --allow-origin https://evil.example allows it)" or "Host
// evil.example:1338 does not name this editor (127.0.0.1:1338)". The texts
// hold printable bytes only: any other byte of the peer's shows as \xHH.
//
// Limits: a handshake request of at most max_websocket_request bytes, a frame
// of at most max_websocket_frame bytes. Frames from the demo must be masked
// (as every browser's are); pings are answered, a close message ends the
// connection.
//
// Ownership: a plain value, one per connection. Threads: one.
// Failures: receive answers false and error() says why, e.g. "not a
// WebSocket upgrade request", "a WebSocket frame of 5000000 bytes"; a
// refusal (above) leaves the 403 in outgoing() to send before closing.
#ifndef QUILLMERE_EDITOR_WEBSOCKET_H
#define QUILLMERE_EDITOR_WEBSOCKET_H

#include <stddef.h>

#include <string>
#include <utility>
#include <vector>

// Largest upgrade request taken, in bytes.
const size_t max_websocket_request = 8192;
// Largest frame payload taken, in bytes.
const size_t max_websocket_frame = 1u << 20;

// What an upgrade's Origin and Host are checked against; see the top of
// this file. The defaults are the editor's own: 127.0.0.1:1338.
struct WebSocketPolicy {
    std::string address = "127.0.0.1";  // where the connection arrived (numeric)
    int port = 1338;                    // the port listened on
    std::vector<std::string> origins;   // allowed besides loopback pages (--allow-origin)
};

// Why an upgrade whose Origin is `origin` (null: no Origin) is refused; ""
// when it is allowed.
std::string websocket_origin_refusal(const WebSocketPolicy& policy, const std::string* origin);

// Why an upgrade whose Host is `host` (null: no Host) is refused; "" when
// it names this editor.
std::string websocket_host_refusal(const WebSocketPolicy& policy, const std::string* host);

// One connection's framing; see the top of this file.
class WebSocketLayer {
public:
    WebSocketLayer() = default;
    explicit WebSocketLayer(WebSocketPolicy policy) : policy_(std::move(policy)) {}

    // Takes `n` received bytes and appends the protocol bytes they carry to
    // *payload. false on a bad request or frame (error() says why).
    bool receive(const char* data, size_t n, std::string* payload);
    // Moves the protocol bytes in *bytes to outgoing(), as one binary message
    // on a WebSocket, unchanged otherwise; *bytes is left empty.
    void send(std::string* bytes);
    // Bytes to send on the socket; the caller erases what went out.
    std::string& outgoing() { return out_; }
    // True once the demo's close message came.
    bool closed() const { return closed_; }
    // True once the connection is known to be a WebSocket.
    bool websocket() const { return mode_ == Mode::handshake || mode_ == Mode::frames; }
    // True once the connection is known to be plain TCP, or a WebSocket
    // whose upgrade was answered.
    bool decided() const { return mode_ == Mode::plain || mode_ == Mode::frames; }
    // True when receive failed on an upgrade it refused (403).
    bool refused() const { return refused_; }
    // The accepted upgrade's Origin as shown (printable bytes); "" when it
    // had none.
    const std::string& origin() const { return origin_; }
    // Why receive last failed.
    const std::string& error() const { return error_; }

private:
    enum class Mode { undecided, plain, handshake, frames };
    bool handshake();
    bool frames(std::string* payload);
    void frame(unsigned char opcode, const std::string& payload);

    WebSocketPolicy policy_;
    Mode mode_ = Mode::undecided;
    std::string in_;  // received bytes not yet used
    std::string out_;
    std::string error_;
    std::string origin_;
    bool closed_ = false;
    bool refused_ = false;
};

// The Sec-WebSocket-Accept value for a request's Sec-WebSocket-Key.
std::string websocket_accept(const std::string& key);

#endif
