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
    std::vector<float> peaks;
    float chunk[4096];
    ma_uint64 done = 0;
    float peak = 0.0f;
    size_t index = 0;  // the peak being gathered
    while (!job->stop && done < max_frames) {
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
    if (!job->stop) {
        job->peaks.swap(peaks);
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

const std::vector<float>& Waveform::lines(double seconds_per_line)
{
    static const std::vector<float> none;
    if (!ready() || !(seconds_per_line > 0.0)) return none;
    auto it = cache_.find(seconds_per_line);
    if (it != cache_.end()) return it->second;
    // Each line takes the peaks whose millisecond starts within it.
    const double per_line = seconds_per_line * waveform_peaks_per_second;
    const size_t count = (size_t)std::ceil((double)job_->peaks.size() / per_line);
    std::vector<float> out(count, 0.0f);
    for (size_t i = 0; i < job_->peaks.size(); i++) {
        const size_t line = std::min(count - 1, (size_t)((double)i / per_line));
        out[line] = std::max(out[line], job_->peaks[i]);
    }
    return cache_.emplace(seconds_per_line, std::move(out)).first->second;
}
