// net.h: the socket layer under the TCP transport (internal to the library).
//
// What a blocking TCP client needs from the platform: a once-per-process
// start-up (WinSock's WSAStartup; nothing on POSIX), name resolution to an
// ordered list of addresses, connecting a stream socket with Nagle's
// algorithm off, a readiness test that never waits, whole-length receives,
// sends that never raise SIGPIPE, and close. net_posix.cpp and net_win32.cpp
// are the two bodies; tcp.cpp holds no platform test.
//
// Threads: the caller's; the start-up flag is an unguarded process-wide
// value (the library is used from one thread). Failures: as each call says;
// nothing here prints.
#ifndef QUILLMERE_NET_H
#define QUILLMERE_NET_H

#include <stdint.h>

struct addrinfo;

// A socket handle, wide enough for WinSock's SOCKET.
typedef uintptr_t net_socket;

// The handle of no socket (WinSock's INVALID_SOCKET, POSIX's -1).
#define NET_INVALID ((net_socket)-1)

// Starts the network layer once per process; 0, or -1 (tried again next time).
int net_start(void);

// Resolves `host` and the decimal `port` with no hints; 0 with the list in
// *out (release it with net_free), -1 on failure.
int net_resolve(const char *host, const char *port, struct addrinfo **out);

// The entry after `a` in a resolved list, or null.
const struct addrinfo *net_next(const struct addrinfo *a);

// Releases a resolved list.
void net_free(struct addrinfo *list);

// A stream socket connected to entry `a`, with TCP_NODELAY on, or NET_INVALID
// (nothing left open) when it cannot be made, watched or connected.
net_socket net_connect(const struct addrinfo *a);

// select() with a zero time-out: its result; on a positive result each given
// flag says whether that condition holds.
int net_poll(net_socket s, int *readable, int *writeable);

// One send call without SIGPIPE: the bytes sent, or a negative value.
int net_send(net_socket s, const void *buf, int len);

// One receive call that waits for all `len` bytes: the bytes received (fewer
// only when the peer closed or failed mid-way), 0 when the peer has closed,
// or a negative value.
int net_recv(net_socket s, void *buf, int len);

// Closes the socket.
void net_close(net_socket s);

#endif
