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
// Limits: a handshake request of at most max_websocket_request bytes, a frame
// of at most max_websocket_frame bytes. Frames from the demo must be masked
// (as every browser's are); pings are answered, a close message ends the
// connection.
//
// Ownership: a plain value, one per connection. Threads: one.
// Failures: receive answers false and error() says why, e.g. "not a
// WebSocket upgrade request", "a WebSocket frame of 5000000 bytes".
#ifndef QUILLMERE_EDITOR_WEBSOCKET_H
#define QUILLMERE_EDITOR_WEBSOCKET_H

#include <stddef.h>

#include <string>

// Largest upgrade request taken, in bytes.
const size_t max_websocket_request = 8192;
// Largest frame payload taken, in bytes.
const size_t max_websocket_frame = 1u << 20;

// One connection's framing; see the top of this file.
class WebSocketLayer {
public:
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
    // Why receive last failed.
    const std::string& error() const { return error_; }

private:
    enum class Mode { undecided, plain, handshake, frames };
    bool handshake();
    bool frames(std::string* payload);
    void frame(unsigned char opcode, const std::string& payload);

    Mode mode_ = Mode::undecided;
    std::string in_;  // received bytes not yet used
    std::string out_;
    std::string error_;
    bool closed_ = false;
};

// The Sec-WebSocket-Accept value for a request's Sec-WebSocket-Key.
std::string websocket_accept(const std::string& key);

#endif
