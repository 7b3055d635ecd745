// tcp.cpp: the TCP transport between a sync device and the sync editor.
//
// sync_tcp_connect resolves the editor's host, keeps a copy of each distinct
// address (at most kMaxAddresses, in the resolver's order), starts a
// non-blocking connection to the first that does not refuse at once, turns
// off Nagle's algorithm and attaches the connection to the device through
// the four transport callbacks below; the device then greets the editor.
// From then on the device owns the sync_tcp record and releases it through
// sync_tcp_close.
//
// Nothing here waits. A connection still under way (a far host, or one
// that drops packets) is finished in a later call: until then poll reports
// nothing and send takes nothing. Each address gets kConnectSeconds; one
// that fails or stays silent that long is given up for the next, so that a
// black-holed address (an IPv6 route that goes nowhere, say) does not keep
// the next one from its turn. When every address has had its turn, the
// next transfer fails. Transfers move what the socket takes or holds now
// (maybe part of what was asked); the device keeps the rest for later
// calls. Sends never raise SIGPIPE. The platform's sockets are behind the
// socket layer (net.h).
//
// Threads: the caller's. Failures: sync_tcp_connect returns -1 with nothing
// left open or allocated. Nothing here prints. Name resolution is the one
// call that may wait (the system's resolver); a numeric address never does.
#include "net.h"
#include "sync.h"

#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Seconds an address may take to connect before the next one is tried.
static const double kConnectSeconds = 3.0;
// Distinct addresses of one host tried at most.
enum { kMaxAddresses = 16 };

// One connection's context.
struct sync_tcp {
    net_socket sock;  // the stream socket; NET_INVALID once every address failed
    int connecting;   // 1 while its connection is still under way
    double started;   // when the attempt on the current address began
    int next;         // the address to try after the current one
    int count;        // addresses resolved
    struct net_address addrs[kMaxAddresses];  // in the resolver's order
};

// Seconds on a clock that never steps back.
static double now_seconds(void)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Non-zero if `a` is among the first `n` addresses of `tcp`. Without hints
// the resolver lists each address once per socket type.
static int seen_address(const struct sync_tcp *tcp, int n, const struct net_address *a)
{
    for (int i = 0; i < n; i++) {
        const struct net_address *b = &tcp->addrs[i];
        if (b->family == a->family && b->len == a->len &&
            memcmp(b->addr, a->addr, (size_t)a->len) == 0)
            return 1;
    }
    return 0;
}

// Keeps the distinct addresses of `host` on port `nport`; the number kept.
static int resolve(struct sync_tcp *tcp, const char *host, unsigned short nport)
{
    char port[6];
    snprintf(port, sizeof(port), "%u", (unsigned)nport);
    struct addrinfo *list = NULL;
    if (net_resolve(host, port, &list) != 0)
        return 0;
    int n = 0;
    for (const struct addrinfo *a = list; a && n < kMaxAddresses; a = net_next(a))
        if (net_copy_address(a, &tcp->addrs[n]) == 0 && !seen_address(tcp, n, &tcp->addrs[n]))
            n++;
    net_free(list);
    return n;
}

// Starts a connection to the next address that does not refuse at once; 0,
// or -1 (no socket) when none is left.
static int start_next(struct sync_tcp *tcp)
{
    while (tcp->next < tcp->count) {
        net_socket sock = net_connect(&tcp->addrs[tcp->next++]);
        if (sock == NET_INVALID)
            continue;
        // A refusal on the local machine is known by now: try the next one.
        const int state = net_connected(sock);
        if (state < 0) {
            net_close(sock);
            continue;
        }
        tcp->sock = sock;
        tcp->connecting = state == 0;
        tcp->started = now_seconds();
        return 0;
    }
    tcp->sock = NET_INVALID;
    return -1;
}

// 1 once the connection is made (finishing it if it just completed), 0
// while under way, -1 when every address failed. An address that failed
// or had its time makes way for the next.
static int tcp_ready(struct sync_tcp *tcp)
{
    if (tcp->sock == NET_INVALID)
        return -1;
    if (!tcp->connecting)
        return 1;
    const int state = net_connected(tcp->sock);
    if (state > 0) {
        tcp->connecting = 0;
        return 1;
    }
    if (state == 0 && now_seconds() - tcp->started <= kConnectSeconds)
        return 0;
    net_close(tcp->sock);
    if (start_next(tcp) != 0)
        return -1;
    return tcp->connecting ? 0 : 1;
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
    if (tcp->sock != NET_INVALID)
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
    if (!d || !host || net_start() != 0)
        return -1;

    struct sync_tcp *tcp = (struct sync_tcp *)calloc(1, sizeof(*tcp));
    if (!tcp)
        return -1;
    tcp->count = resolve(tcp, host, port);
    if (start_next(tcp) != 0) {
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
