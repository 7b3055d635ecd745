// vanterra_synth: renders the soundtrack's score to a WAV file, or prints
// the score's timing table for the choreography.
//
//   vanterra_synth SCORE OUT.wav      render (44.1 kHz, 16-bit stereo)
//   vanterra_synth --sections SCORE   tempo, meter and the section table
//
// Exit codes: 0 done, 1 the score or the output failed, 2 bad arguments.
#include "dsp.h"
#include "score.h"
#include "synth.h"
#include "wav.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr double ROWS_PER_SECOND = 24.0;  // the sync tracks' row rate

void usage(FILE* f)
{
    std::fprintf(f,
                 "usage: vanterra_synth SCORE OUT.wav     render the score to a WAV file\n"
                 "       vanterra_synth --sections SCORE  print tempo, meter and sections\n");
}

void print_sections(const Score* s)
{
    std::printf("# times in seconds; rows at %.0f per second\n", ROWS_PER_SECOND);
    std::printf("bpm %g\n", s->bpm);
    std::printf("meter %d/%d\n", s->beats_per_bar, s->beat_unit);
    std::printf("beat_seconds %.6f\n", score_beat_seconds(s));
    std::printf("bar_seconds %.6f\n", score_bar_seconds(s));
    std::printf("beat_rows %.4f\n", score_beat_seconds(s) * ROWS_PER_SECOND);
    std::printf("bars %d\n", score_bar_count(s));
    std::printf("music_end_seconds %.3f\n", score_bar_start(s, score_bar_count(s) + 1));
    std::printf("length_seconds %.3f\n", score_length_seconds(s));
    std::printf("# section name first_bar last_bar start_seconds end_seconds start_row end_row\n");
    for (const ScoreSection& sec : s->sections) {
        double t0 = score_bar_start(s, sec.first_bar), t1 = score_bar_start(s, sec.last_bar + 1);
        std::printf("section %s %d %d %.3f %.3f %.2f %.2f\n", sec.name.c_str(), sec.first_bar, sec.last_bar, t0, t1,
                    t0 * ROWS_PER_SECOND, t1 * ROWS_PER_SECOND);
    }
}

// Peak and RMS of each section, for a quick listening check.
void print_levels(const Score* s, const std::vector<float>& samples)
{
    const long frames = static_cast<long>(samples.size() / 2);
    for (const ScoreSection& sec : s->sections) {
        long a = std::lround(score_bar_start(s, sec.first_bar) * s->rate);
        long b = std::lround(score_bar_start(s, sec.last_bar + 1) * s->rate);
        if (b > frames) b = frames;
        double peak = 0.0, sum = 0.0;
        for (long i = 2 * a; i < 2 * b; ++i) {
            double v = samples[static_cast<size_t>(i)];
            if (std::fabs(v) > peak) peak = std::fabs(v);
            sum += v * v;
        }
        double rms = b > a ? std::sqrt(sum / (2.0 * static_cast<double>(b - a))) : 0.0;
        std::printf("  %-8s peak %6.2f dBFS  rms %6.2f dBFS\n", sec.name.c_str(), dsp_level_db(peak), dsp_level_db(rms));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc != 3) {
        usage(stderr);
        return 2;
    }
    Score score;
    std::string error;
    if (std::strcmp(argv[1], "--sections") == 0) {
        if (!score_load(argv[2], &score, &error)) {
            std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
            return 1;
        }
        print_sections(&score);
        return 0;
    }
    if (argv[1][0] == '-') {
        usage(stderr);
        return 2;
    }
    if (!score_load(argv[1], &score, &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::vector<float> samples;
    SynthStats stats;
    if (!synth_render(&score, &samples, &stats, &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes = wav_encode(samples.data(), stats.frames, 2, score.rate);
    if (!wav_write_file(argv[2], bytes, &error)) {
        std::fprintf(stderr, "vanterra_synth: %s\n", error.c_str());
        return 1;
    }
    std::printf("wrote %s: %.3f s, %d notes, mix peak %.2f dBFS, limiter %.2f dB on %.2f%% of frames, "
                "output peak %.2f dBFS\n",
                argv[2], static_cast<double>(stats.frames) / score.rate, stats.notes, stats.mix_peak_db,
                stats.max_reduction_db, stats.limited_percent, stats.out_peak_db);
    print_levels(&score, samples);
    return 0;
}
