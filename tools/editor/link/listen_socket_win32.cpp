// listen_socket_win32.cpp: listen_socket.h over WinSock 2.
//
// SOCKET handles fit in an int on Windows (they are kernel handles, small
// numbers in practice); one that would not is closed and refused. WinSock is
// started by the first listen_open (the library's net_start) and stays up.
#include "listen_socket.h"
#include "listen_socket_shared.h"

#include "net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

namespace {

// The text for a WinSock error code: the POSIX wording for the errors an
// editor meets (so its status lines read the same everywhere), else the
// system's text without its line break.
std::string error_text(int code)
{
    static const struct {
        int code;
        const char* text;
    } posix_words[] = {
        {WSAEADDRINUSE, "Address already in use"},
        {WSAEADDRNOTAVAIL, "Cannot assign requested address"},
        {WSAEACCES, "Permission denied"},
        {WSAECONNRESET, "Connection reset by peer"},
        {WSAECONNABORTED, "Software caused connection abort"},
        {WSAETIMEDOUT, "Connection timed out"},
        {WSAENETDOWN, "Network is down"},
        {WSAEMFILE, "Too many open files"},
    };
    for (const auto& w : posix_words)
        if (w.code == code) return w.text;
    char text[256] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, (DWORD)code,
                             MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), text, sizeof(text), nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.'))
        text[--n] = '\0';
    if (n == 0) return "WinSock error " + std::to_string(code);
    return text;
}

bool set_nonblocking(SOCKET sock)
{
    u_long on = 1;
    return ioctlsocket(sock, FIONBIO, &on) == 0;
}

// The SOCKET as this layer's int; -1 (and the socket closed) if it does not fit.
int as_int(SOCKET sock)
{
    if (sock == INVALID_SOCKET) return -1;
    if ((unsigned long long)sock > (unsigned long long)INT_MAX) {
        closesocket(sock);
        return -1;
    }
    return (int)sock;
}

bool would_block(int code)
{
    return code == WSAEWOULDBLOCK || code == WSAEINTR || code == WSAEINPROGRESS;
}

}  // namespace

int listen_open(const std::string& addr, int port, std::string* err)
{
    std::string where = addr + ":" + std::to_string(port);
    if (net_start() != 0) {
        *err = "cannot listen on " + where + ": " + error_text(WSAGetLastError());
        return -1;
    }
    sockaddr_storage ss = {};
    int len = 0;
    if (!listen_address(addr, port, &ss, &len, err)) return -1;
    SOCKET sock = socket(ss.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (sock == INVALID_SOCKET) {
        *err = "cannot listen on " + where + ": " + error_text(WSAGetLastError());
        return -1;
    }
    // Windows lets SO_REUSEADDR take a port another program listens on; this
    // one keeps the port to itself, so a second editor is refused as on POSIX.
    BOOL one = TRUE;
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof(one));
    if (bind(sock, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(sock, 4) != 0 || !set_nonblocking(sock)) {
        *err = "cannot listen on " + where + ": " + error_text(WSAGetLastError());
        closesocket(sock);
        return -1;
    }
    int fd = as_int(sock);
    if (fd < 0) *err = "cannot listen on " + where + ": socket handle out of range";
    return fd;
}

int listen_port(int sock)
{
    sockaddr_storage ss = {};
    int len = sizeof(ss);
    if (getsockname((SOCKET)sock, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    return address_port(ss);
}

int listen_accept(int listener, std::string* peer, std::string* local)
{
    sockaddr_storage ss = {};
    int len = sizeof(ss);
    SOCKET sock = accept((SOCKET)listener, reinterpret_cast<sockaddr*>(&ss), &len);
    if (sock == INVALID_SOCKET) return -1;
    // An accepted socket inherits the listener's non-blocking mode; set it anyway.
    if (!set_nonblocking(sock)) {
        closesocket(sock);
        return -1;
    }
    // Small messages go out at once: the demo reads each one as it comes.
    BOOL one = TRUE;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
    int fd = as_int(sock);
    if (fd < 0) return fd;
    *peer = address_text(ss);
    if (local) {
        sockaddr_storage own = {};
        int own_len = sizeof(own);
        *local = getsockname(sock, reinterpret_cast<sockaddr*>(&own), &own_len) == 0 ? address_text(own) : "?";
    }
    return fd;
}

long conn_recv(int sock, void* buf, size_t len, std::string* why)
{
    int want = len > (size_t)INT_MAX ? INT_MAX : (int)len;
    int r = recv((SOCKET)sock, static_cast<char*>(buf), want, 0);
    if (r > 0) return (long)r;
    if (r == 0) return CONN_CLOSED;
    int code = WSAGetLastError();
    if (would_block(code)) return CONN_WOULD_BLOCK;
    if (why) *why = error_text(code);
    return CONN_ERROR;
}

long conn_send(int sock, const void* buf, size_t len, std::string* why)
{
    int want = len > (size_t)INT_MAX ? INT_MAX : (int)len;
    int r = send((SOCKET)sock, static_cast<const char*>(buf), want, 0);
    if (r >= 0) return (long)r;
    int code = WSAGetLastError();
    if (would_block(code)) return CONN_WOULD_BLOCK;
    if (why) *why = error_text(code);
    return CONN_ERROR;
}

void conn_close(int sock)
{
    if (sock >= 0) closesocket((SOCKET)sock);
}
