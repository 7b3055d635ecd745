// tcp.cpp: the TCP transport between a sync device and the sync editor.
//
// sync_tcp_connect resolves the editor's host, connects a blocking stream
// socket to the first address that accepts, turns off Nagle's algorithm and
// attaches the connection to the device through the four transport callbacks
// below; the device then greets the editor. From then on the device owns the
// sync_tcp record and releases it through sync_tcp_close.
//
// Every transfer is one send or recv call; the device treats anything short
// of the full length as a lost connection. TCP is a byte stream and may hand
// a message over in pieces, so receives wait for the whole length
// (MSG_WAITALL) instead of failing on the first piece. Sends never raise
// SIGPIPE: a peer that has gone away shows up as a failed send.
//
// Threads: the caller's. The network start-up flag (Windows only) is an
// unguarded process-wide value; the library is used from one thread.
// Failures: sync_tcp_connect returns -1 with nothing left open or allocated.
// Nothing here prints.
#include "sync.h"

#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
typedef SOCKET sock_t;
#define SEND_FLAGS 0
#else
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
typedef int sock_t;
#define INVALID_SOCKET (-1)
#define closesocket close
#ifdef MSG_NOSIGNAL
#define SEND_FLAGS MSG_NOSIGNAL
#else
#define SEND_FLAGS 0
#endif
#endif

// One connection's context.
struct sync_tcp {
    sock_t sock;  // the connected stream socket
};

#ifdef _WIN32
// Set until the network layer has been started once; never shut down.
static int need_init = 1;
#endif

// A connected socket to `host` on port `nport`, or INVALID_SOCKET.
static sock_t server_connect(const char *host, unsigned short nport)
{
    sock_t sock = INVALID_SOCKET;
    char port[6];
    struct addrinfo *addr = NULL, *curr;

#ifdef _WIN32
    if (need_init) {
        WSADATA wsa;
        if (WSAStartup(MAKEWORD(2, 0), &wsa) != 0)
            return INVALID_SOCKET;
        need_init = 0;
    }
#endif

    snprintf(port, sizeof(port), "%u", (unsigned)nport);
    if (getaddrinfo(host, port, NULL, &addr) != 0)
        return INVALID_SOCKET;

    for (curr = addr; curr; curr = curr->ai_next) {
        sock = socket(curr->ai_family, SOCK_STREAM, 0);
        if (sock == INVALID_SOCKET)
            continue;
#ifndef _WIN32
        // select() cannot watch a descriptor this high.
        if (sock >= FD_SETSIZE) {
            closesocket(sock);
            sock = INVALID_SOCKET;
            continue;
        }
#endif
        if (connect(sock, curr->ai_addr, (int)curr->ai_addrlen) != 0) {
            closesocket(sock);
            sock = INVALID_SOCKET;
            continue;
        }
        int flag = 1;
        (void)setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, (const char *)&flag, sizeof(flag));
        break;
    }

    freeaddrinfo(addr);
    return sock;
}

// Readiness of the socket, without waiting: select's result; on a positive
// result each given flag says whether that condition holds.
static int sync_tcp_poll(void *ctxt, int *readable, int *writeable)
{
    struct sync_tcp *tcp = (struct sync_tcp *)ctxt;
    struct timeval to = {0, 0};
    fd_set rfds, wfds;
    FD_ZERO(&rfds);
    FD_ZERO(&wfds);
    if (readable)
        FD_SET(tcp->sock, &rfds);
    if (writeable)
        FD_SET(tcp->sock, &wfds);

    int ret = select((int)tcp->sock + 1, readable ? &rfds : NULL, writeable ? &wfds : NULL, NULL, &to);
    if (ret > 0) {
        if (readable)
            *readable = FD_ISSET(tcp->sock, &rfds) ? 1 : 0;
        if (writeable)
            *writeable = FD_ISSET(tcp->sock, &wfds) ? 1 : 0;
    }
    return ret;
}

// One send call; the bytes sent, or the platform's error value.
static int sync_tcp_send(void *ctxt, const void *buf, int len)
{
    struct sync_tcp *tcp = (struct sync_tcp *)ctxt;
    return (int)send(tcp->sock, (const char *)buf, len, SEND_FLAGS);
}

// One recv call that waits for all `len` bytes; the bytes received (fewer
// only when the peer closed or failed mid-message), 0 when the peer has
// closed, or the platform's error value.
static int sync_tcp_recv(void *ctxt, void *buf, int len)
{
    struct sync_tcp *tcp = (struct sync_tcp *)ctxt;
    return (int)recv(tcp->sock, (char *)buf, len, MSG_WAITALL);
}

// Closes the socket and releases the context.
static void sync_tcp_close(void *ctxt)
{
    struct sync_tcp *tcp = (struct sync_tcp *)ctxt;
    closesocket(tcp->sock);
    free(tcp);
}

// The callbacks shared by every TCP connection.
static const struct sync_sockio_cb sync_tcp_sockio = {
    sync_tcp_poll,
    sync_tcp_send,
    sync_tcp_recv,
    sync_tcp_close,
};

int sync_tcp_connect(struct sync_device *d, const char *host, unsigned short port)
{
    if (!d || !host)
        return -1;

    struct sync_tcp *tcp = (struct sync_tcp *)malloc(sizeof(*tcp));
    if (!tcp)
        return -1;

    tcp->sock = server_connect(host, port);
    if (tcp->sock == INVALID_SOCKET) {
        free(tcp);
        return -1;
    }

    // On failure the device has closed the socket and released the record.
    return sync_set_sockio_cb(d, &sync_tcp_sockio, tcp);
}

int sync_connect(struct sync_device *d, const char *host, unsigned short port)
{
    return sync_tcp_connect(d, host, port);
}

void sync_tcp_device_dtor(void)
{
}
