// net_win32.cpp: the socket layer on Windows, over WinSock 2.
#include "net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

// Set until WinSock has been started once; it is never shut down.
static int need_init = 1;

int net_start(void)
{
    if (need_init) {
        WSADATA wsa;
        if (WSAStartup(MAKEWORD(2, 0), &wsa) != 0)
            return -1;
        need_init = 0;
    }
    return 0;
}

net_socket net_connect(const struct net_address *a)
{
    // A WinSock fd_set lists sockets by handle, so any handle can be
    // watched: no FD_SETSIZE limit on the value as on POSIX.
    SOCKET s = socket(a->family, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        return NET_INVALID;
    u_long nonblocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonblocking) != 0 ||
        (connect(s, (const struct sockaddr *)a->addr, a->len) == SOCKET_ERROR &&
         WSAGetLastError() != WSAEWOULDBLOCK && WSAGetLastError() != WSAEINPROGRESS)) {
        closesocket(s);
        return NET_INVALID;
    }
    BOOL flag = TRUE;
    (void)setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char *)&flag, sizeof(flag));
    return (net_socket)s;
}

int net_connected(net_socket s)
{
    // WinSock reports a failed connection in the exception set, not as
    // writeable with an error.
    SOCKET sock = (SOCKET)s;
    struct timeval to = {0, 0};
    fd_set wfds, efds;
    FD_ZERO(&wfds);
    FD_ZERO(&efds);
    FD_SET(sock, &wfds);
    FD_SET(sock, &efds);
    if (select(0, NULL, &wfds, &efds, &to) == SOCKET_ERROR || FD_ISSET(sock, &efds))
        return -1;
    return FD_ISSET(sock, &wfds) ? 1 : 0;
}

int net_poll(net_socket s, int *readable, int *writeable)
{
    SOCKET sock = (SOCKET)s;
    struct timeval to = {0, 0};
    fd_set rfds, wfds;
    FD_ZERO(&rfds);
    FD_ZERO(&wfds);
    if (readable)
        FD_SET(sock, &rfds);
    if (writeable)
        FD_SET(sock, &wfds);
    // The first argument is ignored by WinSock; SOCKET_ERROR is -1.
    int ret = select(0, readable ? &rfds : NULL, writeable ? &wfds : NULL, NULL, &to);
    if (ret > 0) {
        if (readable)
            *readable = FD_ISSET(sock, &rfds) ? 1 : 0;
        if (writeable)
            *writeable = FD_ISSET(sock, &wfds) ? 1 : 0;
    }
    return ret;
}

// NET_AGAIN for WinSock's "not now", -1 for any other error.
static int again_or_failed(void)
{
    const int err = WSAGetLastError();
    return (err == WSAEWOULDBLOCK || err == WSAEINPROGRESS || err == WSAEINTR) ? NET_AGAIN : -1;
}

int net_send(net_socket s, const void *buf, int len)
{
    // WinSock raises no signal on a closed peer: no flag needed.
    const int n = send((SOCKET)s, (const char *)buf, len, 0);
    return n == SOCKET_ERROR ? again_or_failed() : n;
}

int net_recv(net_socket s, void *buf, int len)
{
    const int n = recv((SOCKET)s, (char *)buf, len, 0);
    return n == SOCKET_ERROR ? again_or_failed() : n;
}

void net_close(net_socket s)
{
    closesocket((SOCKET)s);
}
