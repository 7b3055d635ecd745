// poll_until.h: a test's polling loop, with a deadline.
//
// poll_until runs `step` (the code under test doing its share of work: a
// server's poll) and then asks `done`, every millisecond, until `done` holds
// or five seconds have gone by; a fault then fails the test instead of
// hanging it. The deadline only bounds the wait: no case measures time.
//
// Threads: the caller's.
#ifndef QUILLMERE_SUPPORT_POLL_UNTIL_H
#define QUILLMERE_SUPPORT_POLL_UNTIL_H

#include <chrono>
#include <functional>
#include <thread>

namespace support {

// True once `done` holds after a `step`; false after five seconds.
inline bool poll_until(const std::function<void()>& step, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        step();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace support

#endif
