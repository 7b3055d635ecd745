// waveform.h: the soundtrack's loudness, row by row, for the editor's
// waveform column.
//
// start() decodes the soundtrack (any file miniaudio reads: MP3, WAV, FLAC)
// on a thread of its own, mixed to one channel, into peaks: the largest
// absolute sample of each millisecond. The window keeps drawing meanwhile
// (busy() is true, so it redraws until the peaks are in). lines() then
// gives the peak of every line of the whole soundtrack at a zoom (seconds a
// line), computed once per zoom and cached, so scrolling costs a lookup.
//
// Without a soundtrack (no path, or a file that cannot be decoded) the
// column says so (status()) and nothing else changes.
//
// Ownership: the decoding thread writes only the object's private buffer and
// hands it over once done (an atomic state); the destructor stops and joins
// it. Threads: every call but the thread's own work is for the window's
// thread. Memory: 4 bytes a millisecond (about 1.2 MB for five minutes),
// and the soundtrack's length is capped at an hour.
#ifndef QUILLMERE_EDITOR_WAVEFORM_H
#define QUILLMERE_EDITOR_WAVEFORM_H

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

// Longest soundtrack taken, in seconds; the rest is left out.
const double max_waveform_seconds = 3600.0;

// Peaks per second of the decoded soundtrack.
const int waveform_peaks_per_second = 1000;

// The soundtrack's peaks; see the top of this file.
class Waveform {
public:
    Waveform() = default;
    Waveform(const Waveform&) = delete;
    Waveform& operator=(const Waveform&) = delete;
    ~Waveform();

    // Starts decoding `path` ("" : no soundtrack).
    void start(const std::string& path);
    // Waits until the decoding ended (tests, the benchmark).
    void wait();
    // True while decoding.
    bool busy() const { return state_.load() == DECODING; }
    // True once the peaks are in.
    bool ready() const { return state_.load() == READY; }
    // What the column says when it has no peaks: "Decoding PATH...",
    // "No soundtrack (--audio PATH).", "No soundtrack: cannot decode PATH.".
    std::string status() const;
    // The soundtrack's length in seconds (0 until ready).
    double seconds() const;
    // The peak (0..1) of each line of `seconds_per_line` over the whole
    // soundtrack, line 0 starting at second 0; empty until ready. Cached
    // per zoom.
    const std::vector<float>& lines(double seconds_per_line);

private:
    enum { NONE, DECODING, READY, FAILED };
    void decode();

    std::string path_;
    std::atomic<int> state_{NONE};
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<float> peaks_;  // one a millisecond; the thread's until READY
    std::map<double, std::vector<float>> cache_;
};

#endif
