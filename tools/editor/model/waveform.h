// waveform.h: the soundtrack's loudness, row by row, for the editor's
// waveform column, and where its kicks fall.
//
// start() decodes the soundtrack (any file miniaudio reads: MP3, WAV, FLAC)
// on a thread of its own, mixed to one channel, into two measures a
// millisecond: the largest absolute sample (the peaks), and the mean square
// of the kick band (50 to 400 Hz: a kick's body, and its attack sweeping
// down from a few hundred hertz; the bass's sub octave, claps and hats left
// out). The window keeps drawing meanwhile (busy() is true, so it redraws
// until they are in). lines() then gives one value for every line of the
// whole soundtrack at a zoom (seconds a line), in one of two views, computed
// once per zoom and view and cached, so scrolling costs a lookup:
//
//   WAVE_PEAKS  the line's peak (0..1): how loud it is. Over a limited
//               master every line of a dense mix is nearly as loud.
//   WAVE_KICKS  how much the kick band's RMS rises from the line before
//               (0 where it falls): a kick's onset stands out even under a
//               bass line as loud as the kick itself. The view scales it
//               to what it shows.
//
// Without a soundtrack (no path, or a file that cannot be decoded) the
// column says so (status()) and nothing else changes. The soundtrack is
// opened as the player opens it (audio_file): only a regular file, so a
// folder, a pipe or a device is refused at once ("not a file"), never
// waited on or decoded without end.
//
// Ownership: the decoding thread shares one record with the object (held by
// both), writes only its measures and hands them over once done (an atomic
// state). Stopping (a new start(), the destructor) sets the record's stop
// flag, which the decoding loop checks every chunk, and waits a moment for
// the thread; one still not done then (a read the system holds up) is
// detached, not joined, so that quitting never hangs on it: it keeps only
// its record alive, and ends with the process. Threads: every call but the
// thread's own work is for the window's thread. Memory: 8 bytes a
// millisecond (about 2.4 MB for five minutes), and the soundtrack's length
// is capped at an hour.
#ifndef QUILLMERE_EDITOR_WAVEFORM_H
#define QUILLMERE_EDITOR_WAVEFORM_H

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Longest soundtrack taken, in seconds; the rest is left out.
const double max_waveform_seconds = 3600.0;

// Peaks per second of the decoded soundtrack.
const int waveform_peaks_per_second = 1000;

// What the waveform column shows of each line (see the top).
enum WaveView { WAVE_PEAKS, WAVE_KICKS };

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
    // Asks the decoding to stop and waits at most `seconds` for it; a thread
    // still running then is left to end by itself (detached). True when the
    // thread ended within the wait (or there was none).
    bool stop(double seconds);
    // True while decoding.
    bool busy() const { return job_ && job_->state.load() == DECODING; }
    // True once the peaks are in.
    bool ready() const { return job_ && job_->state.load() == READY; }
    // What the column says when it has no peaks: "Decoding PATH...",
    // "No soundtrack (--audio PATH).", "No soundtrack: cannot decode PATH.",
    // "No soundtrack: not a file: PATH.".
    std::string status() const;
    // The soundtrack's length in seconds (0 until ready).
    double seconds() const;
    // The value in `view` of each line of `seconds_per_line` over the whole
    // soundtrack, line 0 starting at second 0; empty until ready. Cached
    // per zoom and view.
    const std::vector<float>& lines(double seconds_per_line, WaveView view = WAVE_PEAKS);
    // Seconds the decoding thread spent measuring the samples, the decoding
    // itself left out (0 until ready): what the measures cost.
    double analysis_seconds() const;

private:
    enum { DECODING, READY, FAILED, NOT_A_FILE };
    // What the decoding thread and the object share.
    struct Job {
        std::string path;
        std::atomic<bool> stop{false};      // set by the window's thread
        std::atomic<int> state{DECODING};   // set by the decoding thread
        std::atomic<bool> finished{false};  // the thread's last write
        std::vector<float> peaks;           // one a millisecond; the thread's until READY
        std::vector<float> kick_band;       // the kick band's mean square a millisecond; likewise
        double analysis_seconds = 0;        // likewise
    };
    static void decode(std::shared_ptr<Job> job);

    std::shared_ptr<Job> job_;  // null: no soundtrack
    std::thread thread_;
    std::map<std::pair<double, WaveView>, std::vector<float>> cache_;
};

#endif
