// loopback_editor.h: a sync editor for tests, on loopback.
//
// TestEditor listens on 127.0.0.1 at a port the system picks. A thread of
// its own accepts every connection and counts it; what it does next depends
// on the mode at that moment:
//   HANG_UP  closes the connection at once, so the device's greeting fails;
//   SERVE    reads the 19-byte greeting, answers "hello, demo!" and hands the
//            socket to the test (take_session).
// Everything after the greeting happens on the test's thread, through an
// EditorSession: reading what the device sends (GET_TRACK, SET_ROW) and
// sending the editor's commands, big-endian as on the wire.
//
// Every wait has a deadline, so a device that misbehaves fails the test
// instead of hanging it.
#ifndef QUILLMERE_SUPPORT_LOOPBACK_EDITOR_H
#define QUILLMERE_SUPPORT_LOOPBACK_EDITOR_H

#include "editor_wire.h"
#include "sockets.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace support {

// Milliseconds left until `deadline`, at least 0.
inline int ms_left(std::chrono::steady_clock::time_point deadline)
{
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads exactly n bytes before `timeout_s`; false on timeout, error or close.
inline bool read_exact(socket_handle fd, void* dst, size_t n, double timeout_s)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(timeout_s));
    auto* p = static_cast<unsigned char*>(dst);
    size_t got = 0;
    while (got < n) {
        pollfd pfd = {fd, POLLIN, 0};
        if (poll_sockets(&pfd, 1, ms_left(deadline)) <= 0)
            return false;
        int r = recv(fd, reinterpret_cast<char*>(p + got), static_cast<int>(n - got), 0);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Sends all of `bytes`; false on error.
inline bool send_all(socket_handle fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        int r = send(fd, bytes.data() + sent, static_cast<int>(bytes.size() - sent), kSendFlags);
        if (r <= 0)
            return false;
        sent += static_cast<size_t>(r);
    }
    return true;
}

// One greeted connection, seen from the editor's side. Owns the socket.
class EditorSession {
public:
    explicit EditorSession(socket_handle fd = kNoSocket) : fd_(fd) {}
    EditorSession(const EditorSession&) = delete;
    EditorSession& operator=(const EditorSession&) = delete;
    EditorSession(EditorSession&& o) noexcept : fd_(o.fd_) { o.fd_ = kNoSocket; }
    EditorSession& operator=(EditorSession&& o) noexcept
    {
        if (this != &o) {
            hang_up();
            fd_ = o.fd_;
            o.fd_ = kNoSocket;
        }
        return *this;
    }
    ~EditorSession() { hang_up(); }

    bool open() const { return fd_ != kNoSocket; }

    // Closes the connection, as an editor that quits.
    void hang_up()
    {
        if (fd_ != kNoSocket)
            close_socket(fd_);
        fd_ = kNoSocket;
    }

    // The name of the next GET_TRACK; empty with `ok` false when something
    // else (or nothing) arrives in time.
    std::string read_get_track(bool* ok, double timeout_s = 10.0)
    {
        *ok = false;
        unsigned char head[5];
        if (!read_exact(fd_, head, 5, timeout_s) || head[0] != 2)
            return std::string();
        uint32_t len = wire::get_be32(head + 1);
        if (len > 4096)
            return std::string();
        std::string name(len, '\0');
        if (len > 0 && !read_exact(fd_, &name[0], len, timeout_s))
            return std::string();
        *ok = true;
        return name;
    }

    // The next SET_ROW report; false when something else (or nothing)
    // arrives in time.
    bool read_row(int* row, double timeout_s = 10.0)
    {
        unsigned char msg[5];
        if (!read_exact(fd_, msg, 5, timeout_s) || msg[0] != 3)
            return false;
        *row = static_cast<int>(static_cast<int32_t>(wire::get_be32(msg + 1)));
        return true;
    }

    // True when the device has sent nothing within `wait_s`.
    bool quiet(double wait_s = 0.2)
    {
        pollfd pfd = {fd_, POLLIN, 0};
        return poll_sockets(&pfd, 1, static_cast<int>(wait_s * 1000)) == 0;
    }

    // Reads and returns whatever the device sent, until it has been quiet
    // for `quiet_s`.
    std::string drain(double quiet_s = 0.1)
    {
        std::string got;
        char buf[512];
        for (;;) {
            pollfd pfd = {fd_, POLLIN, 0};
            if (poll_sockets(&pfd, 1, static_cast<int>(quiet_s * 1000)) <= 0)
                return got;
            int r = recv(fd_, buf, sizeof(buf), 0);
            if (r <= 0)
                return got;
            got.append(buf, static_cast<size_t>(r));
        }
    }

    // True when the device closes the connection within `timeout_s`,
    // having sent nothing more.
    bool closed_by_peer(double timeout_s = 10.0)
    {
        pollfd pfd = {fd_, POLLIN, 0};
        if (poll_sockets(&pfd, 1, static_cast<int>(timeout_s * 1000)) <= 0)
            return false;
        char byte;
        return recv(fd_, &byte, 1, 0) == 0;
    }

    bool set_key(uint32_t track, int32_t row, float value, uint8_t type)
    {
        return send_all(fd_, wire::set_key(track, row, value, type));
    }

    bool delete_key(uint32_t track, int32_t row) { return send_all(fd_, wire::del_key(track, row)); }

    bool set_row(int32_t row) { return send_all(fd_, wire::set_row(row)); }

    bool pause(uint8_t flag) { return send_all(fd_, wire::pause(flag)); }

    bool save_tracks() { return send_all(fd_, wire::save_tracks()); }

private:
    socket_handle fd_;
};

// The listening editor; see the top of this file.
class TestEditor {
public:
    enum Mode { HANG_UP, SERVE };

    explicit TestEditor(Mode mode) : mode_(mode)
    {
        listen_fd_ = sockets_ready() ? socket(AF_INET, SOCK_STREAM, 0) : kNoSocket;
        int one = 1;
        setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof(one));
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            listen(listen_fd_, 8) != 0) {
            close_socket(listen_fd_);
            listen_fd_ = kNoSocket;
            return;
        }
        socket_length len = sizeof(addr);
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }

    ~TestEditor()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listen_fd_ != kNoSocket)
            close_socket(listen_fd_);
        for (socket_handle fd : sessions_)
            close_socket(fd);
    }

    // 0 when the socket could not be set up.
    unsigned short port() const { return port_; }

    // Connections accepted so far, whatever became of them.
    int attempts() const { return attempts_.load(); }

    // Greeting replies given so far.
    int greetings() const { return greetings_.load(); }

    void set_mode(Mode mode) { mode_ = mode; }

    // The next greeted connection; a closed session if none comes in time.
    EditorSession take_session(double timeout_s = 10.0)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!ready_.wait_for(lock, std::chrono::duration<double>(timeout_s),
                             [this] { return !sessions_.empty(); }))
            return EditorSession();
        socket_handle fd = sessions_.front();
        sessions_.pop_front();
        return EditorSession(fd);
    }

private:
    void run()
    {
        while (!stop_) {
            pollfd pfd = {listen_fd_, POLLIN, 0};
            if (poll_sockets(&pfd, 1, 20) <= 0)
                continue;
            socket_handle fd = accept(listen_fd_, nullptr, nullptr);
            if (fd == kNoSocket)
                continue;
            ++attempts_;
            if (mode_ == HANG_UP) {
                close_socket(fd);
                continue;
            }
            char hello[19];
            if (!read_exact(fd, hello, sizeof(hello), 10.0) ||
                std::memcmp(hello, wire::kGreeting.data(), 19) != 0 || !send_all(fd, wire::kReply)) {
                close_socket(fd);
                continue;
            }
            ++greetings_;
            std::lock_guard<std::mutex> lock(mutex_);
            sessions_.push_back(fd);
            ready_.notify_all();
        }
    }

    socket_handle listen_fd_ = kNoSocket;
    unsigned short port_ = 0;
    std::atomic<Mode> mode_;
    std::atomic<bool> stop_{false};
    std::atomic<int> attempts_{0};
    std::atomic<int> greetings_{0};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<socket_handle> sessions_;
    std::thread thread_;
};

// A port on loopback where nothing listens: bound, never listening, so no
// one else can take it while the holder lives; connections are refused.
class RefusingPort {
public:
    RefusingPort()
    {
        fd_ = sockets_ready() ? socket(AF_INET, SOCK_STREAM, 0) : kNoSocket;
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
            socket_length len = sizeof(addr);
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
            port_ = ntohs(addr.sin_port);
        }
    }
    ~RefusingPort()
    {
        if (fd_ != kNoSocket)
            close_socket(fd_);
    }
    unsigned short port() const { return port_; }

private:
    socket_handle fd_ = kNoSocket;
    unsigned short port_ = 0;
};

}  // namespace support

#endif
