// sockets.h: the few socket calls the loopback editor (loopback_editor.h)
// makes, on POSIX and on WinSock (the Windows build, run under wine, where
// the sockets are the host's). Everything else about sockets is the same
// BSD interface on both.
#ifndef QUILLMERE_SUPPORT_SOCKETS_H
#define QUILLMERE_SUPPORT_SOCKETS_H

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace support {

#ifdef _WIN32
typedef SOCKET socket_handle;                    // a socket
typedef int socket_length;                       // an address length
const socket_handle kNoSocket = INVALID_SOCKET;  // no socket
const int kSendFlags = 0;                        // WinSock never raises SIGPIPE

// Starts WinSock once per process; false when it cannot start.
inline bool sockets_ready()
{
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

// Closes the socket.
inline void close_socket(socket_handle s)
{
    closesocket(s);
}

// poll(): waits up to `timeout_ms` for the events asked for.
inline int poll_sockets(pollfd* fds, unsigned long n, int timeout_ms)
{
    return WSAPoll(fds, n, timeout_ms);
}
#else
typedef int socket_handle;            // a socket
typedef socklen_t socket_length;      // an address length
const socket_handle kNoSocket = -1;   // no socket
const int kSendFlags = MSG_NOSIGNAL;  // a closed peer fails the send, no SIGPIPE

// Nothing to start on POSIX.
inline bool sockets_ready()
{
    return true;
}

// Closes the socket.
inline void close_socket(socket_handle s)
{
    close(s);
}

// poll(): waits up to `timeout_ms` for the events asked for.
inline int poll_sockets(pollfd* fds, unsigned long n, int timeout_ms)
{
    return poll(fds, n, timeout_ms);
}
#endif

}  // namespace support

#endif
