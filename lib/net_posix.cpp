// net_posix.cpp: the socket layer on POSIX systems.
#include "net.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

// Linux and others say "no SIGPIPE" per call; elsewhere the flag is absent
// and the host must ignore the signal itself.
#ifdef MSG_NOSIGNAL
#define SEND_FLAGS MSG_NOSIGNAL
#else
#define SEND_FLAGS 0
#endif

int net_start(void)
{
    return 0;
}

net_socket net_connect(const struct net_address *a)
{
    int fd = socket(a->family, SOCK_STREAM, 0);
    if (fd < 0)
        return NET_INVALID;
    // select() cannot watch a descriptor this high.
    const int flags = fd < FD_SETSIZE ? fcntl(fd, F_GETFL, 0) : -1;
    // The socket is made non-blocking before connect, so connect returns at once with EINPROGRESS
    // instead of waiting; on any failure the descriptor is closed, so the caller gets NET_INVALID
    // and nothing open.
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
        (connect(fd, (const struct sockaddr *)a->addr, (socklen_t)a->len) != 0 &&
         errno != EINPROGRESS)) {
        close(fd);
        return NET_INVALID;
    }
    // A failure to turn Nagle off is ignored: the connection still works, only small writes may be
    // batched.
    int flag = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &flag, sizeof(flag));
    return (net_socket)fd;
}

int net_connected(net_socket s)
{
    int writeable = 0;
    // Writeable means the connection attempt has ended, well or badly; SO_ERROR then tells which
    // (0 connected, a refusal non-zero).
    if (net_poll(s, NULL, &writeable) < 0)
        return -1;
    if (!writeable)
        return 0;
    int err = 0;
    socklen_t len = sizeof(err);
    if (getsockopt((int)s, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
        return -1;
    return 1;
}

int net_poll(net_socket s, int *readable, int *writeable)
{
    int fd = (int)s;
    struct timeval to = {0, 0};
    fd_set rfds, wfds;
    FD_ZERO(&rfds);
    FD_ZERO(&wfds);
    if (readable)
        FD_SET(fd, &rfds);
    if (writeable)
        FD_SET(fd, &wfds);
    // select's first argument is the highest descriptor plus one (fd 7 gives 8); a zero time-out
    // makes it return at once. On 0 or -1 the flags are left as the caller set them.
    int ret = select(fd + 1, readable ? &rfds : NULL, writeable ? &wfds : NULL, NULL, &to);
    if (ret > 0) {
        if (readable)
            *readable = FD_ISSET(fd, &rfds) ? 1 : 0;
        if (writeable)
            *writeable = FD_ISSET(fd, &wfds) ? 1 : 0;
    }
    return ret;
}

int net_send(net_socket s, const void *buf, int len)
{
    const ssize_t n = send((int)s, buf, (size_t)len, SEND_FLAGS);
    if (n < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? NET_AGAIN : -1;
    return (int)n;
}

int net_recv(net_socket s, void *buf, int len)
{
    const ssize_t n = recv((int)s, buf, (size_t)len, 0);
    if (n < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? NET_AGAIN : -1;
    // A result of 0 passes through unchanged: the peer has closed.
    return (int)n;
}

void net_close(net_socket s)
{
    close((int)s);
}
