// stderr_capture.h: what a piece of code writes to stderr.
//
// stderr_of runs `fn` with the standard error descriptor itself redirected
// (GoogleTest's capture), so the lines that C libraries write straight to
// descriptor 2 (ALSA's, say) are caught as well as the program's own. One
// capture at a time, as GoogleTest allows.
#ifndef QUILLMERE_SUPPORT_STDERR_CAPTURE_H
#define QUILLMERE_SUPPORT_STDERR_CAPTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace support {

// Everything written to stderr while `fn` runs.
inline std::string stderr_of(const std::function<void()> &fn)
{
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

}  // namespace support

#endif
