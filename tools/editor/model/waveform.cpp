// waveform.cpp: see waveform.h.
#include "waveform.h"

#include <miniaudio.h>

#include <algorithm>
#include <cmath>

Waveform::~Waveform()
{
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void Waveform::start(const std::string& path)
{
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    stop_ = false;
    path_ = path;
    peaks_.clear();
    cache_.clear();
    if (path.empty()) {
        state_ = NONE;
        return;
    }
    state_ = DECODING;
    thread_ = std::thread(&Waveform::decode, this);
}

void Waveform::wait()
{
    if (thread_.joinable()) thread_.join();
}

void Waveform::decode()
{
    ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 1, 0);
    ma_decoder decoder;
    if (ma_decoder_init_file(path_.c_str(), &config, &decoder) != MA_SUCCESS) {
        state_ = FAILED;
        return;
    }
    const ma_uint32 rate = decoder.outputSampleRate;
    const double per_peak = (double)rate / waveform_peaks_per_second;
    const ma_uint64 max_frames = (ma_uint64)(max_waveform_seconds * rate);
    std::vector<float> peaks;
    float chunk[4096];
    ma_uint64 done = 0;
    float peak = 0.0f;
    size_t index = 0;  // the peak being gathered
    while (!stop_ && done < max_frames) {
        ma_uint64 got = 0;
        if (ma_decoder_read_pcm_frames(&decoder, chunk, 4096, &got) != MA_SUCCESS || got == 0) break;
        for (ma_uint64 i = 0; i < got; i++) {
            const size_t at = (size_t)((double)(done + i) / per_peak);
            if (at != index) {
                peaks.push_back(peak);
                peak = 0.0f;
                index = at;
            }
            peak = std::max(peak, std::fabs(chunk[i]));
        }
        done += got;
    }
    if (done > 0) peaks.push_back(peak);
    ma_decoder_uninit(&decoder);
    if (stop_) return;
    peaks_.swap(peaks);
    state_ = done > 0 ? READY : FAILED;
}

std::string Waveform::status() const
{
    switch (state_.load()) {
    case DECODING:
        return "Decoding " + path_ + "...";
    case FAILED:
        return "No soundtrack: cannot decode " + path_ + ".";
    case NONE:
        return "No soundtrack (--audio PATH).";
    default:
        return "";
    }
}

double Waveform::seconds() const
{
    return ready() ? (double)peaks_.size() / waveform_peaks_per_second : 0.0;
}

const std::vector<float>& Waveform::lines(double seconds_per_line)
{
    static const std::vector<float> none;
    if (!ready() || !(seconds_per_line > 0.0)) return none;
    auto it = cache_.find(seconds_per_line);
    if (it != cache_.end()) return it->second;
    // Each line takes the peaks whose millisecond starts within it.
    const double per_line = seconds_per_line * waveform_peaks_per_second;
    const size_t count = (size_t)std::ceil((double)peaks_.size() / per_line);
    std::vector<float> out(count, 0.0f);
    for (size_t i = 0; i < peaks_.size(); i++) {
        const size_t line = std::min(count - 1, (size_t)((double)i / per_line));
        out[line] = std::max(out[line], peaks_[i]);
    }
    return cache_.emplace(seconds_per_line, std::move(out)).first->second;
}
