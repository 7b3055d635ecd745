// net.h: the socket layer under the TCP transport (internal to the library).
//
// What a TCP client that must never hold up its caller needs from the
// platform: a once-per-process start-up (WinSock's WSAStartup; nothing on
// POSIX), name resolution to an ordered list of addresses, copied out of
// the list one by one (so that they can be tried after it is gone), a non-blocking
// stream socket whose connection is started, then checked without waiting,
// with Nagle's algorithm off, a readiness test that never waits, sends and
// receives that take what is there and never wait (nor raise SIGPIPE), and
// close. net.cpp holds what both platforms share (resolving, walking and
// copying the list: getaddrinfo is the same call on both); net_posix.cpp
// (fcntl O_NONBLOCK, EAGAIN, EINPROGRESS) and net_win32.cpp (ioctlsocket
// FIONBIO, WSAEWOULDBLOCK, WSAEINPROGRESS) are the two bodies; tcp.cpp holds
// no platform test.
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

// One resolved address, a copy that owes nothing to its list.
struct net_address {
    int family;         // the address family
    int len;            // bytes of `addr` in use
    uint64_t addr[16];  // the socket address (128 bytes, as a sockaddr_storage)
};

// Copies entry `a` of a resolved list into *out; -1 if it does not fit.
int net_copy_address(const struct addrinfo *a, struct net_address *out);

// A non-blocking stream socket whose connection to `a` has started (or
// already finished), with TCP_NODELAY on; NET_INVALID (nothing left open)
// when it cannot be made or watched, or the connection failed at once.
net_socket net_connect(const struct net_address *a);

// How the connection started by net_connect stands, without waiting: 1
// connected, 0 still under way, -1 failed (refused, unreachable...).
int net_connected(net_socket s);

// select() with a zero time-out: its result; on a positive result each given
// flag says whether that condition holds.
int net_poll(net_socket s, int *readable, int *writeable);

// Returned by net_send and net_recv when nothing can move now.
#define NET_AGAIN (-2)

// One send call that never waits, without SIGPIPE: the bytes sent (maybe
// fewer than `len`), NET_AGAIN when none can go now, or -1.
int net_send(net_socket s, const void *buf, int len);

// One receive call that never waits: the bytes received (maybe fewer than
// `len`), 0 when the peer has closed, NET_AGAIN when nothing has arrived, or
// -1.
int net_recv(net_socket s, void *buf, int len);

// Closes the socket.
void net_close(net_socket s);

#endif
