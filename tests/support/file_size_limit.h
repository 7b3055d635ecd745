// file_size_limit.h: makes writes fail half-way, for tests of what a failed
// save leaves behind. While a FileSizeLimit lives, a write that would grow
// a file past its size fails with EFBIG (POSIX's RLIMIT_FSIZE, with SIGXFSZ
// ignored so the process lives on). Windows has no such per-process limit:
// there active() is false and the test skips.
#ifndef QUILLMERE_SUPPORT_FILE_SIZE_LIMIT_H
#define QUILLMERE_SUPPORT_FILE_SIZE_LIMIT_H

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

namespace support {

// The limit, from construction to destruction.
class FileSizeLimit {
public:
    explicit FileSizeLimit(long bytes)
    {
#ifndef _WIN32
        if (getrlimit(RLIMIT_FSIZE, &old_) != 0)
            return;
        struct rlimit limit = old_;
        limit.rlim_cur = (rlim_t)bytes;
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        active_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
        if (!active_)
            signal(SIGXFSZ, old_handler_);
#else
        (void)bytes;
#endif
    }
    ~FileSizeLimit()
    {
#ifndef _WIN32
        if (active_) {
            setrlimit(RLIMIT_FSIZE, &old_);
            signal(SIGXFSZ, old_handler_);
        }
#endif
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    // True when writes past the size fail now.
    bool active() const
    {
        return active_;
    }

private:
    bool active_ = false;
#ifndef _WIN32
    struct rlimit old_;
    void (*old_handler_)(int) = SIG_DFL;
#endif
};

}  // namespace support

#endif
