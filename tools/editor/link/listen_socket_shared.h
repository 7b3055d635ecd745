// listen_socket_shared.h: what the two bodies of listen_socket.h share
// (listen_socket.cpp), for listen_socket_posix.cpp and listen_socket_win32.cpp
// only: reading the numeric address to listen on, and the text and port of
// an address. The socket calls stay in the bodies.
//
// Threads: any. Failures: listen_address says why in `err`, as listen_open
// words it; nothing prints.
#ifndef QUILLMERE_EDITOR_LISTEN_SOCKET_SHARED_H
#define QUILLMERE_EDITOR_LISTEN_SOCKET_SHARED_H

#include <string>

struct sockaddr_storage;

// `addr` (numeric IPv4 or IPv6) and `port` as a socket address in *ss, of
// *len bytes; false with `err` set ("cannot listen on 127.0.0.1:70000: bad
// port", "...: not a numeric address").
bool listen_address(const std::string& addr, int port, sockaddr_storage* ss, int* len, std::string* err);

// The numeric address of `ss`; "?" for another family.
std::string address_text(const sockaddr_storage& ss);

// The port of `ss`; 0 for another family.
int address_port(const sockaddr_storage& ss);

#endif
