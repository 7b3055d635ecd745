// net.cpp: the part of the socket layer both platforms share: resolving a
// name, walking the list and copying an address out of it, over the same
// getaddrinfo on POSIX and on WinSock 2.
#include "net.h"

#include <string.h>

// The one include that differs: both declare getaddrinfo and struct addrinfo.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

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

int net_copy_address(const struct addrinfo *a, struct net_address *out)
{
    if (!a->ai_addr || a->ai_addrlen == 0 || a->ai_addrlen > sizeof(out->addr))
        return -1;
    out->family = a->ai_family;
    out->len = (int)a->ai_addrlen;
    memcpy(out->addr, a->ai_addr, a->ai_addrlen);
    return 0;
}
