// listen_socket_posix.cpp: listen_socket.h over POSIX sockets.
#include "listen_socket.h"
#include "listen_socket_shared.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Keeps the socket's other status flags and adds O_NONBLOCK; false when either fcntl call fails.
bool set_nonblocking(int sock)
{
    int flags = fcntl(sock, F_GETFL, 0);
    return flags >= 0 && fcntl(sock, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

int listen_open(const std::string& addr, int port, std::string* err)
{
    std::string where = addr + ":" + std::to_string(port);
    sockaddr_storage ss = {};
    int len = 0;
    // listen_address words its own error ("bad port", "not a numeric address"), so nothing is
    // added here.
    if (!listen_address(addr, port, &ss, &len, err)) return -1;
    int sock = socket(ss.ss_family, SOCK_STREAM, 0);
    if (sock < 0) {
        *err = "cannot listen on " + where + ": " + std::strerror(errno);
        return -1;
    }
    int one = 1;
    // Lets the editor bind its port again at once after a restart, while old connections on it
    // still linger; a failure here is ignored.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // Any failing step leaves errno set; the message is built before close() so that close cannot
    // change it, and the socket is closed so none is left open.
    if (bind(sock, reinterpret_cast<sockaddr*>(&ss), (socklen_t)len) != 0 || listen(sock, 4) != 0 ||
        !set_nonblocking(sock)) {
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
    return address_port(ss);
}

int listen_accept(int listener, std::string* peer, std::string* local)
{
    sockaddr_storage ss = {};
    socklen_t len = sizeof(ss);
    int sock = accept(listener, reinterpret_cast<sockaddr*>(&ss), &len);
    // The listener is non-blocking, so -1 usually means no connection waits; any other accept
    // failure reads the same.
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
    // EINTR counts as "nothing now": the server simply reads again on its next poll.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return CONN_WOULD_BLOCK;
    if (why) *why = std::strerror(errno);
    return CONN_ERROR;
}

long conn_send(int sock, const void* buf, size_t len, std::string* why)
{
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the editor.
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
