// save_gate.h: a track-file save hook for tests (the `save` of a
// sync_io_cb) that records every write, with the thread it ran on, and
// holds the writes made on other threads while the test keeps the gate
// closed, as a slow disk would. The writes still go to the files, through the library's default.
// One gate per process (the hook has no parameter); each test resets it.
#ifndef QUILLMERE_SUPPORT_SAVE_GATE_H
#define QUILLMERE_SUPPORT_SAVE_GATE_H

#include "sync.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace support {

class SaveGate {
public:
    // One write, as it began.
    struct Write {
        std::string path;
        size_t size;
        std::thread::id thread;
    };

    // Opens the gate and forgets the writes; `fail_with` non-zero makes
    // every write fail with that errno value instead.
    void reset(int fail_with = 0)
    {
        std::lock_guard<std::mutex> hold(m_);
        open_ = true;
        fail_with_ = fail_with;
        writes_.clear();
    }

    // Writes that begin from now on wait until open(), except on this
    // thread, which would never open it then.
    void close()
    {
        std::lock_guard<std::mutex> hold(m_);
        open_ = false;
        closer_ = std::this_thread::get_id();
    }

    void open()
    {
        {
            std::lock_guard<std::mutex> hold(m_);
            open_ = true;
        }
        cv_.notify_all();
    }

    // Waits until `n` writes have begun; false after `timeout_s`.
    bool wait_for_writes(size_t n, double timeout_s = 10.0)
    {
        std::unique_lock<std::mutex> hold(m_);
        return cv_.wait_for(hold, std::chrono::duration<double>(timeout_s),
                            [&] { return writes_.size() >= n; });
    }

    std::vector<Write> writes()
    {
        std::lock_guard<std::mutex> hold(m_);
        return writes_;
    }

    // The hook: records the write, waits (10 s at most) while the gate is
    // closed, then writes (or fails as reset() asked).
    static int save(const char *path, const void *data, size_t size)
    {
        SaveGate &g = instance();
        int fail_with;
        {
            std::unique_lock<std::mutex> hold(g.m_);
            g.writes_.push_back({path, size, std::this_thread::get_id()});
            g.cv_.notify_all();
            if (std::this_thread::get_id() != g.closer_)
                g.cv_.wait_for(hold, std::chrono::seconds(10), [&] { return g.open_; });
            fail_with = g.fail_with_;
        }
        return fail_with ? fail_with : sync_stdio_io.save(path, data, size);
    }

    // The io callbacks with this hook as `save`.
    static sync_io_cb io()
    {
        sync_io_cb io = sync_stdio_io;
        io.save = save;
        return io;
    }

    static SaveGate &instance()
    {
        static SaveGate gate;
        return gate;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = true;
    std::thread::id closer_;  // the thread that closed the gate
    int fail_with_ = 0;
    std::vector<Write> writes_;
};

}  // namespace support

#endif
