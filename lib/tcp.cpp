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
// a message over in pieces, so receives wait for the whole length instead of
// failing on the first piece. Sends never raise SIGPIPE: a peer that has
// gone away shows up as a failed send. The platform's sockets are behind the
// socket layer (net.h).
//
// Threads: the caller's. Failures: sync_tcp_connect returns -1 with nothing
// left open or allocated. Nothing here prints.
#include "net.h"
#include "sync.h"

#include <stdio.h>
#include <stdlib.h>

// One connection's context.
struct sync_tcp {
    net_socket sock;  // the connected stream socket
};

// A connected socket to `host` on port `nport`, or NET_INVALID.
static net_socket server_connect(const char *host, unsigned short nport)
{
    if (net_start() != 0)
        return NET_INVALID;

    char port[6];
    snprintf(port, sizeof(port), "%u", (unsigned)nport);
    struct addrinfo *addr = NULL;
    if (net_resolve(host, port, &addr) != 0)
        return NET_INVALID;

    net_socket sock = NET_INVALID;
    for (const struct addrinfo *curr = addr; curr && sock == NET_INVALID; curr = net_next(curr))
        sock = net_connect(curr);
    net_free(addr);
    return sock;
}

static int sync_tcp_poll(void *ctxt, int *readable, int *writeable)
{
    return net_poll(((struct sync_tcp *)ctxt)->sock, readable, writeable);
}

static int sync_tcp_send(void *ctxt, const void *buf, int len)
{
    return net_send(((struct sync_tcp *)ctxt)->sock, buf, len);
}

static int sync_tcp_recv(void *ctxt, void *buf, int len)
{
    return net_recv(((struct sync_tcp *)ctxt)->sock, buf, len);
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

    tcp->sock = server_connect(host, port);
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
