// listen_socket.h: the few socket operations the editor's server needs, never waiting.
//
// A thin platform layer (listen_socket_posix.cpp, listen_socket_win32.cpp, sharing listen_socket.cpp): a listening TCP socket on one
// address and port, non-blocking accept, receive, send and close. Sockets are
// plain ints; -1 is "no socket". Every socket made here is non-blocking, so
// no call waits. Nothing prints; failures come back as results and, for
// listening, as a message.
//
// Threads: any, one socket per thread at a time.
#ifndef QUILLMERE_EDITOR_LISTEN_SOCKET_H
#define QUILLMERE_EDITOR_LISTEN_SOCKET_H

#include <cstddef>
#include <string>

// What a receive or send gave.
enum ConnResult {
    CONN_WOULD_BLOCK = -1,  // nothing to do right now
    CONN_CLOSED = -2,       // the peer closed the connection (receive)
    CONN_ERROR = -3         // the connection failed
};

// A listening socket on `addr` (numeric IPv4 or IPv6) and `port`; -1 with
// `err` set ("cannot listen on 127.0.0.1:1338: Address already in use").
int listen_open(const std::string& addr, int port, std::string* err);

// The port a listening socket is bound to (useful after port 0); 0 if unknown.
int listen_port(int sock);

// A new connection, or -1 when none waits; `peer` gets its address, and
// `local` (if given) the address it reached on this machine (for a listen
// on 0.0.0.0, the interface's own), both numeric.
int listen_accept(int listener, std::string* peer, std::string* local = nullptr);

// Bytes received (more than 0), or a ConnResult; on CONN_ERROR, `why` (if
// given) gets the system's reason ("Connection reset by peer").
long conn_recv(int sock, void* buf, size_t len, std::string* why = nullptr);

// Bytes sent (0 or more), or CONN_WOULD_BLOCK / CONN_ERROR (with `why` as
// above).
long conn_send(int sock, const void* buf, size_t len, std::string* why = nullptr);

// Closes a socket; -1 is ignored.
void conn_close(int sock);

#endif
