// listen_socket_posix.cpp: listen_socket.h over POSIX sockets.
#include "listen_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool set_nonblocking(int sock)
{
    int flags = fcntl(sock, F_GETFL, 0);
    return flags >= 0 && fcntl(sock, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The numeric address of `ss`; "?" for another family.
std::string address_text(const sockaddr_storage& ss)
{
    char text[INET6_ADDRSTRLEN] = "?";
    if (ss.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr, text, sizeof(text));
    else if (ss.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr, text, sizeof(text));
    return text;
}

}  // namespace

int listen_open(const std::string& addr, int port, std::string* err)
{
    std::string where = addr + ":" + std::to_string(port);
    sockaddr_storage ss = {};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (port < 0 || port > 65535) {
        *err = "cannot listen on " + where + ": bad port";
        return -1;
    }
    if (inet_pton(AF_INET, addr.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons((uint16_t)port);
        len = sizeof(*v4);
    } else if (inet_pton(AF_INET6, addr.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons((uint16_t)port);
        len = sizeof(*v6);
    } else {
        *err = "cannot listen on " + where + ": not a numeric address";
        return -1;
    }
    int sock = socket(ss.ss_family, SOCK_STREAM, 0);
    if (sock < 0) {
        *err = "cannot listen on " + where + ": " + std::strerror(errno);
        return -1;
    }
    int one = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (bind(sock, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(sock, 4) != 0 || !set_nonblocking(sock)) {
        *err = "cannot listen on " + where + ": " + std::strerror(errno);
        close(sock);
        return -1;
    }
    return sock;
}

int listen_port(int sock)
{
    sockaddr_storage ss = {};
    socklen_t len = sizeof(ss);
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return 0;
}

int listen_accept(int listener, std::string* peer, std::string* local)
{
    sockaddr_storage ss = {};
    socklen_t len = sizeof(ss);
    int sock = accept(listener, reinterpret_cast<sockaddr*>(&ss), &len);
    if (sock < 0) return -1;
    if (!set_nonblocking(sock)) {
        close(sock);
        return -1;
    }
    // Small messages go out at once: the demo reads each one as it comes.
    int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    *peer = address_text(ss);
    if (local) {
        sockaddr_storage own = {};
        socklen_t own_len = sizeof(own);
        *local = getsockname(sock, reinterpret_cast<sockaddr*>(&own), &own_len) == 0 ? address_text(own) : "?";
    }
    return sock;
}

long conn_recv(int sock, void* buf, size_t len, std::string* why)
{
    ssize_t r = recv(sock, buf, len, 0);
    if (r > 0) return (long)r;
    if (r == 0) return CONN_CLOSED;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return CONN_WOULD_BLOCK;
    if (why) *why = std::strerror(errno);
    return CONN_ERROR;
}

long conn_send(int sock, const void* buf, size_t len, std::string* why)
{
    ssize_t r = send(sock, buf, len, MSG_NOSIGNAL);
    if (r >= 0) return (long)r;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return CONN_WOULD_BLOCK;
    if (why) *why = std::strerror(errno);
    return CONN_ERROR;
}

void conn_close(int sock)
{
    if (sock >= 0) close(sock);
}
