// net_posix.cpp: the socket layer on POSIX systems.
#include "net.h"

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

int net_resolve(const char *host, const char *port, struct addrinfo **out)
{
    *out = NULL;
    return getaddrinfo(host, port, NULL, out) == 0 ? 0 : -1;
}

const struct addrinfo *net_next(const struct addrinfo *a)
{
    return a->ai_next;
}

void net_free(struct addrinfo *list)
{
    if (list)
        freeaddrinfo(list);
}

net_socket net_connect(const struct addrinfo *a)
{
    int fd = socket(a->ai_family, SOCK_STREAM, 0);
    if (fd < 0)
        return NET_INVALID;
    // select() cannot watch a descriptor this high.
    if (fd >= FD_SETSIZE || connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
        close(fd);
        return NET_INVALID;
    }
    int flag = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &flag, sizeof(flag));
    return (net_socket)fd;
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
    return (int)send((int)s, buf, (size_t)len, SEND_FLAGS);
}

int net_recv(net_socket s, void *buf, int len)
{
    return (int)recv((int)s, buf, (size_t)len, MSG_WAITALL);
}

void net_close(net_socket s)
{
    close((int)s);
}
