// listen_socket.cpp: the part of listen_socket.h both bodies share
// (listen_socket_shared.h): inet_pton, inet_ntop and the address records are
// the same calls on POSIX and on WinSock 2.
#include "listen_socket_shared.h"

// The one include that differs: both declare the address records and calls.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>

bool listen_address(const std::string& addr, int port, sockaddr_storage* ss, int* len, std::string* err)
{
    const std::string where = addr + ":" + std::to_string(port);
    *ss = {};
    *len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(ss);
    if (port < 0 || port > 65535) {
        *err = "cannot listen on " + where + ": bad port";
        return false;
    }
    if (inet_pton(AF_INET, addr.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons((uint16_t)port);
        *len = sizeof(*v4);
    } else if (inet_pton(AF_INET6, addr.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons((uint16_t)port);
        *len = sizeof(*v6);
    } else {
        *err = "cannot listen on " + where + ": not a numeric address";
        return false;
    }
    return true;
}

std::string address_text(const sockaddr_storage& ss)
{
    char text[INET6_ADDRSTRLEN] = "?";
    if (ss.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr, text, sizeof(text));
    else if (ss.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr, text, sizeof(text));
    return text;
}

int address_port(const sockaddr_storage& ss)
{
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
    return 0;
}
