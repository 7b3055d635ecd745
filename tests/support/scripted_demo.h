// scripted_demo.h: the demo's end of a loopback connection to the sync
// editor's server, for tests: a plain socket that sends what the test
// scripts, byte for byte, and reads what the editor sends, each wait with a
// deadline. POSIX sockets only (the editor's server units do not run on
// Windows, see tests/tools/editor/CMakeLists.txt). Owns its socket.
#ifndef QUILLMERE_SUPPORT_SCRIPTED_DEMO_H
#define QUILLMERE_SUPPORT_SCRIPTED_DEMO_H

#include "loopback_editor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace support {

// The demo's end of a loopback connection to the editor.
class ScriptedDemo {
public:
    explicit ScriptedDemo(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons((uint16_t)port);
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~ScriptedDemo() { hang_up(); }
    bool ok() const { return fd_ >= 0; }
    bool send(const std::string& bytes) { return send_all(fd_, bytes); }
    // The next `n` bytes from the editor; shorter on timeout or close.
    std::string read(size_t n, double timeout_s = 5.0)
    {
        std::string s(n, '\0');
        return read_exact(fd_, &s[0], n, timeout_s) ? s : std::string();
    }
    // True when the editor closes the connection within `timeout_s`.
    bool closed_by_editor(double timeout_s = 5.0)
    {
        char buf[256];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd pfd = {fd_, POLLIN, 0};
            if (::poll(&pfd, 1, 20) > 0) {
                ssize_t r = recv(fd_, buf, sizeof(buf), 0);
                if (r <= 0)
                    return true;
            }
        }
        return false;
    }
    // True when the editor has sent something (or closed) not yet read.
    bool readable()
    {
        pollfd pfd = {fd_, POLLIN, 0};
        return ::poll(&pfd, 1, 0) > 0;
    }
    // Reads what the editor sent until it is quiet, so that closing sends
    // an orderly end rather than a reset.
    void drain()
    {
        char buf[256];
        pollfd pfd = {fd_, POLLIN, 0};
        while (::poll(&pfd, 1, 50) > 0 && recv(fd_, buf, sizeof(buf), 0) > 0) {}
    }
    void hang_up()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    // Closes with a reset instead of an orderly end.
    void reset()
    {
        linger l = {1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        hang_up();
    }

private:
    int fd_ = -1;
};

}  // namespace support

#endif
