// waveform.cpp: see waveform.h.
#include "waveform.h"

#include "audio_file.h"

#include <miniaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>

// How long stopping waits for the decoding thread: far more than a chunk
// takes, far less than a maker notices at quit.
static const double kStopWaitSeconds = 1.0;

// The kick band. Above 50 Hz: the bass's sub octave (27.5 Hz under A1)
// swells with every note, a kick's body (50 to 60 Hz) passes. Below 400 Hz:
// a synthesised kick starts a few octaves up and sweeps down within 50 ms,
// and that sweep is what sets it apart from a bass note on the same pitch;
// claps, snares and hats lie above it.
static const double kKickBandLowHz = 50.0;
static const double kKickBandHighHz = 400.0;

namespace {

// A second-order Butterworth section (a biquad, transposed direct form II,
// in double: at a corner this far below the rate, float coefficients would
// misplace the poles).
struct Biquad {
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;
    Biquad(double hz, double rate, bool high_pass)
    {
        const double w = 2.0 * 3.14159265358979323846 * hz / rate;
        const double alpha = std::sin(w) / (2.0 * std::sqrt(0.5)), c = std::cos(w), a0 = 1.0 + alpha;
        b0 = (high_pass ? 1.0 + c : 1.0 - c) * 0.5 / a0;
        b1 = (high_pass ? -(1.0 + c) : 1.0 - c) / a0;
        b2 = b0;
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
    }
    double run(double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// The kick band: two sections at each edge (24 dB an octave), so that
// broadband noise as loud as the kick leaves little in it.
struct KickBand {
    Biquad lo1, lo2, hi1, hi2;
    explicit KickBand(double rate)
        : lo1(kKickBandLowHz, rate, true), lo2(kKickBandLowHz, rate, true), hi1(kKickBandHighHz, rate, false),
          hi2(kKickBandHighHz, rate, false)
    {
    }
    double run(double x) { return hi2.run(hi1.run(lo2.run(lo1.run(x)))); }
};

}  // namespace

Waveform::~Waveform()
{
    (void)stop(kStopWaitSeconds);
}

bool Waveform::stop(double seconds)
{
    if (!thread_.joinable()) return true;
    job_->stop = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!job_->finished.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!job_->finished.load()) {
        thread_.detach();  // it holds its own reference to the job
        return false;
    }
    thread_.join();
    return true;
}

void Waveform::start(const std::string& path)
{
    (void)stop(kStopWaitSeconds);
    job_.reset();
    cache_.clear();
    if (path.empty()) return;
    job_ = std::make_shared<Job>();
    job_->path = path;
    thread_ = std::thread(&Waveform::decode, job_);
}

void Waveform::wait()
{
    if (thread_.joinable()) thread_.join();
}

void Waveform::decode(std::shared_ptr<Job> job)
{
    ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 1, 0);
    AudioFileVfs file;
    audio_file_vfs_init(&file);
    ma_decoder decoder;
    if (audio_file_open_decoder(&file, job->path.c_str(), &config, &decoder) != MA_SUCCESS) {
        job->state = file.not_a_file ? NOT_A_FILE : FAILED;
        job->finished = true;
        return;
    }
    const ma_uint32 rate = decoder.outputSampleRate;
    const double per_peak = (double)rate / waveform_peaks_per_second;
    const ma_uint64 max_frames = (ma_uint64)(max_waveform_seconds * rate);
    std::vector<float> peaks, kick_band;
    KickBand band((double)rate);
    float chunk[4096];
    ma_uint64 done = 0;
    float peak = 0.0f;
    double energy = 0.0;  // the kick band's, over the millisecond being gathered
    int samples = 0;      // of that millisecond
    double spent = 0.0;   // seconds spent measuring
    size_t index = 0;     // the millisecond being gathered
    while (!job->stop && done < max_frames) {
        ma_uint64 got = 0;
        if (ma_decoder_read_pcm_frames(&decoder, chunk, 4096, &got) != MA_SUCCESS || got == 0) break;
        const auto began = std::chrono::steady_clock::now();
        for (ma_uint64 i = 0; i < got; i++) {
            const size_t at = (size_t)((double)(done + i) / per_peak);
            if (at != index) {
                peaks.push_back(peak);
                kick_band.push_back((float)(energy / samples));
                peak = 0.0f;
                energy = 0.0;
                samples = 0;
                index = at;
            }
            peak = std::max(peak, std::fabs(chunk[i]));
            const double low = band.run(chunk[i]);
            energy += low * low;
            samples++;
        }
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        done += got;
    }
    if (done > 0) {
        peaks.push_back(peak);
        kick_band.push_back((float)(energy / samples));
    }
    ma_decoder_uninit(&decoder);
    if (!job->stop) {
        job->peaks.swap(peaks);
        job->kick_band.swap(kick_band);
        job->analysis_seconds = spent;
        job->state = done > 0 ? READY : FAILED;
    }
    job->finished = true;
}

std::string Waveform::status() const
{
    if (!job_) return "No soundtrack (--audio PATH).";
    switch (job_->state.load()) {
    case DECODING:
        return "Decoding " + job_->path + "...";
    case FAILED:
        return "No soundtrack: cannot decode " + job_->path + ".";
    case NOT_A_FILE:
        return "No soundtrack: not a file: " + job_->path + ".";
    default:
        return "";
    }
}

double Waveform::seconds() const
{
    return ready() ? (double)job_->peaks.size() / waveform_peaks_per_second : 0.0;
}

double Waveform::analysis_seconds() const
{
    return ready() ? job_->analysis_seconds : 0.0;
}

const std::vector<float>& Waveform::lines(double seconds_per_line, WaveView view)
{
    static const std::vector<float> none;
    if (!ready() || !(seconds_per_line > 0.0)) return none;
    auto it = cache_.find({seconds_per_line, view});
    if (it != cache_.end()) return it->second;
    // Each line takes the milliseconds that start within it.
    const double per_line = seconds_per_line * waveform_peaks_per_second;
    const std::vector<float>& ms = view == WAVE_PEAKS ? job_->peaks : job_->kick_band;
    const size_t count = (size_t)std::ceil((double)ms.size() / per_line);
    std::vector<float> out(count, 0.0f);
    std::vector<int> taken(view == WAVE_KICKS ? count : 0, 0);
    for (size_t i = 0; i < ms.size(); i++) {
        const size_t line = std::min(count - 1, (size_t)((double)i / per_line));
        if (view == WAVE_PEAKS) {
            out[line] = std::max(out[line], ms[i]);
        } else {
            out[line] += ms[i];
            taken[line]++;
        }
    }
    if (view == WAVE_KICKS) {
        // The band's RMS over each line, then its rise from the line before.
        float before = 0.0f;
        for (size_t line = 0; line < count; line++) {
            const float rms = std::sqrt(out[line] / (float)std::max(1, taken[line]));
            out[line] = std::max(0.0f, rms - before);
            before = rms;
        }
    }
    return cache_.emplace(std::make_pair(seconds_per_line, view), std::move(out)).first->second;
}
