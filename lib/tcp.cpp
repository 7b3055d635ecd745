// tcp.cpp: the TCP transport between a sync device and the sync editor.
//
// sync_tcp_connect resolves the editor's host, starts a non-blocking
// connection to the first address that does not refuse at once, turns off
// Nagle's algorithm and attaches the connection to the device through the
// four transport callbacks below; the device then greets the editor. From
// then on the device owns the sync_tcp record and releases it through
// sync_tcp_close.
//
// Nothing here waits. A connection still under way (a far host, or one
// that drops packets) is finished in a later call: until then poll reports
// nothing and send takes nothing, and a failure shows as a failed send or
// receive. The device gives up on an editor whose greeting does not come
// within its stall limit, which bounds a connection that never completes.
// Transfers move what the socket takes or holds now (maybe part of what was
// asked); the device keeps the rest for later calls. Sends never raise
// SIGPIPE. The platform's sockets are behind the socket layer (net.h).
//
// Threads: the caller's. Failures: sync_tcp_connect returns -1 with nothing
// left open or allocated. Nothing here prints. Name resolution is the one
// call that may wait (the system's resolver); a numeric address never does.
#include "net.h"
#include "sync.h"

#include <stdio.h>
#include <stdlib.h>

// One connection's context.
struct sync_tcp {
    net_socket sock;  // the stream socket
    int connecting;   // 1 while its connection is still under way
};

// A socket whose connection to `host` on port `nport` has started and not
// failed yet, or NET_INVALID; *connecting says whether it is still under way.
static net_socket server_connect(const char *host, unsigned short nport, int *connecting)
{
    if (net_start() != 0)
        return NET_INVALID;

    char port[6];
    snprintf(port, sizeof(port), "%u", (unsigned)nport);
    struct addrinfo *addr = NULL;
    if (net_resolve(host, port, &addr) != 0)
        return NET_INVALID;

    net_socket sock = NET_INVALID;
    for (const struct addrinfo *curr = addr; curr && sock == NET_INVALID; curr = net_next(curr)) {
        sock = net_connect(curr);
        if (sock == NET_INVALID)
            continue;
        // A refusal on the local machine is known by now: try the next one.
        const int state = net_connected(sock);
        if (state < 0) {
            net_close(sock);
            sock = NET_INVALID;
            continue;
        }
        *connecting = state == 0;
    }
    net_free(addr);
    return sock;
}

// 1 once the connection is made (finishing it if it just completed), 0
// while under way, -1 when it failed.
static int tcp_ready(struct sync_tcp *tcp)
{
    if (!tcp->connecting)
        return 1;
    const int state = net_connected(tcp->sock);
    if (state > 0)
        tcp->connecting = 0;
    return state;
}

static int sync_tcp_poll(void *ctxt, int *readable, int *writeable)
{
    struct sync_tcp *tcp = (struct sync_tcp *)ctxt;
    const int state = tcp_ready(tcp);
    if (state == 0)
        return 0;
    if (state < 0) {
        // Ready to tell of the failure: the next transfer reports it.
        if (readable)
            *readable = 1;
        if (writeable)
            *writeable = 1;
        return 1;
    }
    return net_poll(tcp->sock, readable, writeable);
}

static int sync_tcp_send(void *ctxt, const void *buf, int len)
{
    struct sync_tcp *tcp = (struct sync_tcp *)ctxt;
    const int state = tcp_ready(tcp);
    if (state <= 0)
        return state;
    const int n = net_send(tcp->sock, buf, len);
    return n == NET_AGAIN ? 0 : n;
}

static int sync_tcp_recv(void *ctxt, void *buf, int len)
{
    struct sync_tcp *tcp = (struct sync_tcp *)ctxt;
    const int state = tcp_ready(tcp);
    if (state < 0)
        return -1;
    if (state == 0)
        return SYNC_IO_AGAIN;
    const int n = net_recv(tcp->sock, buf, len);
    return n == NET_AGAIN ? SYNC_IO_AGAIN : n;
}

// Closes the socket and releases the context.
static void sync_tcp_close(void *ctxt)
{
    struct sync_tcp *tcp = (struct sync_tcp *)ctxt;
    net_close(tcp->sock);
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

    tcp->connecting = 0;
    tcp->sock = server_connect(host, port, &tcp->connecting);
    if (tcp->sock == NET_INVALID) {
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

void sync_tcp_device_dtor(void) {}
