// wav.h: 16-bit PCM WAV files (a sine tone, or any samples), for tests of
// the soundtrack.
#ifndef QUILLMERE_SUPPORT_WAV_H
#define QUILLMERE_SUPPORT_WAV_H

#include "files.h"

#include <math.h>
#include <stdint.h>

#include <string>

namespace support {

// The bytes of a 16-bit PCM WAV file of `frames` frames at `rate`, each
// frame's sample (clipped to -1..1) given by `sample(i)` on every channel.
template <class Sample>
inline std::string pcm_wav(int rate, int channels, uint32_t frames, Sample sample)
{
    const uint32_t data_bytes = frames * (uint32_t)channels * 2;
    std::string b;
    auto le = [&b](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b.push_back((char)((v >> (8 * i)) & 0xFF));
    };
    b += "RIFF";
    le(36 + data_bytes, 4);
    b += "WAVEfmt ";
    le(16, 4);
    le(1, 2);  // PCM
    le((uint32_t)channels, 2);
    le((uint32_t)rate, 4);
    le((uint32_t)(rate * channels * 2), 4);
    le((uint32_t)(channels * 2), 2);
    le(16, 2);
    b += "data";
    le(data_bytes, 4);
    b.reserve(b.size() + data_bytes);
    for (uint32_t i = 0; i < frames; ++i) {
        const double s = fmin(1.0, fmax(-1.0, (double)sample(i)));
        const uint16_t v = (uint16_t)(int16_t)lround(s * 32767);
        for (int c = 0; c < channels; ++c)
            le(v, 2);
    }
    return b;
}

// The bytes of a WAV file of `seconds`: a sine of `hz` at half scale from
// second `from` until second `to`, silence elsewhere; the same sample on
// every channel.
inline std::string sine_burst_wav(int rate, int channels, double seconds, double from, double to, double hz)
{
    return pcm_wav(rate, channels, (uint32_t)lround(seconds * rate), [&](uint32_t i) {
        const double t = (double)i / rate;
        return t >= from && t < to ? 0.5 * sin(2.0 * 3.14159265358979323846 * hz * i / rate) : 0.0;
    });
}

// The bytes of a WAV file: `seconds` of a sine of `hz` at half scale.
inline std::string sine_wav(int rate, int channels, double seconds, double hz)
{
    return sine_burst_wav(rate, channels, seconds, 0.0, seconds, hz);
}

// Writes sine_wav(...) to `path`; false when it cannot be written.
inline bool write_sine_wav(const std::string &path, int rate, int channels, double seconds, double hz)
{
    return write_file(path, sine_wav(rate, channels, seconds, hz));
}

}  // namespace support

#endif
