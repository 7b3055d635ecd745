// vanterra_synth: renders the soundtrack's score to a WAV file, or prints
// the score's timing table for the choreography.
//
//   vanterra_synth SCORE OUT.wav      render (44.1 kHz, 16-bit stereo)
//   vanterra_synth --from BAR --to BAR SCORE OUT.wav
//                                     render bars BAR..BAR only (either
//                                     option alone: from bar 1, to the end)
//   vanterra_synth --sections SCORE   tempo, meter and the section table
//
// OUT.wav is written to a temporary file beside it and renamed over it once
// complete, so a failed or interrupted render leaves the old file whole; an
// OUT.wav that is SCORE itself is refused ("OUT is the same file as SCORE").
//
// Exit codes: 0 done, 1 the score or the output failed, 2 bad arguments.
#include "dsp.h"
#include "score.h"
#include "synth.h"
#include "wav.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double ROWS_PER_SECOND = 24.0;  // the sync tracks' row rate

void usage(FILE* f)
{
    std::fprintf(f,
                 "usage: vanterra_synth [--from BAR] [--to BAR] SCORE OUT.wav\n"
                 "                                        render the score (bars BAR..BAR) to a WAV file\n"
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
        std::printf("section %s %d %d %.3f %.3f %.2f %.2f\n", sec.name.c_str(), sec.first_bar, sec.last_bar, t0,
                    t1, t0 * ROWS_PER_SECOND, t1 * ROWS_PER_SECOND);
    }
}

// Peak and sum of squares of one section's samples.
struct SectionLevel {
    long first, end;  // frames [first, end) of the section
    double peak, sum;
};

// Where the rendered blocks go: the WAV file, and the levels of each
// section for a quick listening check.
struct Output {
    WavWriter wav;
    std::vector<SectionLevel> levels;
    bool write_failed;  // the error is the file's, not the score's
};

void open_levels(const Score* s, long frames, std::vector<SectionLevel>* levels)
{
    for (const ScoreSection& sec : s->sections) {
        long a = std::lround(score_bar_start(s, sec.first_bar) * s->rate);
        long b = std::lround(score_bar_start(s, sec.last_bar + 1) * s->rate);
        levels->push_back(SectionLevel{a, b > frames ? frames : b, 0.0, 0.0});
    }
}

int write_block(void* user, const float* samples, long first, long frames, std::string* error)
{
    Output* out = static_cast<Output*>(user);
    for (SectionLevel& lv : out->levels) {
        const long a = lv.first > first ? lv.first : first;
        const long b = lv.end < first + frames ? lv.end : first + frames;
        for (long i = 2 * a; i < 2 * b; ++i) {
            double v = samples[i - 2 * first];
            if (std::fabs(v) > lv.peak) lv.peak = std::fabs(v);
            lv.sum += v * v;
        }
    }
    if (wav_writer_write(&out->wav, samples, frames, error)) return 1;
    out->write_failed = true;
    return 0;
}

void print_levels(const Score* s, const std::vector<SectionLevel>& levels)
{
    for (size_t k = 0; k < levels.size(); ++k) {
        const SectionLevel& lv = levels[k];
        double rms = lv.end > lv.first ? std::sqrt(lv.sum / (2.0 * static_cast<double>(lv.end - lv.first))) : 0.0;
        std::printf("  %-8s peak %6.2f dBFS  rms %6.2f dBFS\n", s->sections[k].name.c_str(), dsp_level_db(lv.peak),
                    dsp_level_db(rms));
    }
}

// Renders the score into the WAV file, streaming; 1 on success, 0 after
// printing the failure.
int render(const Score* score, const char* score_path, const char* wav_path)
{
    const long frames = score_length_frames(score);
    Output out{};
    std::string error;
    open_levels(score, frames, &out.levels);
    if (!wav_writer_open(&out.wav, wav_path, frames, 2, score->rate, &error)) {
        wav_writer_close(&out.wav, &error);
        std::fprintf(stderr, "vanterra_synth: %s\n", error.c_str());
        return 0;
    }
    SynthStats stats;
    if (!synth_render_stream(score, write_block, &out, &stats, &error)) {
        std::string ignored;
        wav_writer_close(&out.wav, &ignored);  // drops the temporary: the old file stays
        std::fprintf(stderr, "%s: %s\n", out.write_failed ? "vanterra_synth" : score_path, error.c_str());
        return 0;
    }
    if (!wav_writer_close(&out.wav, &error)) {
        std::fprintf(stderr, "vanterra_synth: %s\n", error.c_str());
        return 0;
    }
    std::printf(
        "wrote %s: %.3f s, %d notes, mix peak %.2f dBFS, limiter %.2f dB on %.2f%% of frames, "
        "output peak %.2f dBFS\n",
        wav_path, static_cast<double>(stats.frames) / score->rate, stats.notes, stats.mix_peak_db,
        stats.max_reduction_db, stats.limited_percent, stats.out_peak_db);
    print_levels(score, out.levels);
    return 1;
}

// A bar number of --from or --to: 1..SCORE_MAX_BARS; 0 when not one.
int parse_bar(const char* text)
{
    char* end = nullptr;
    errno = 0;
    const long bar = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || bar < 1 || bar > SCORE_MAX_BARS) return 0;
    return static_cast<int>(bar);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    Score score;
    std::string error;
    if (argc == 3 && std::strcmp(argv[1], "--sections") == 0) {
        if (!score_load(argv[2], &score, &error)) {
            std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
            return 1;
        }
        print_sections(&score);
        return 0;
    }
    int from = 0, to = 0;  // 0: not given
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        int* bar = std::strcmp(argv[i], "--from") == 0 ? &from : std::strcmp(argv[i], "--to") == 0 ? &to : nullptr;
        if (!bar || *bar != 0) {
            usage(stderr);
            return 2;
        }
        *bar = parse_bar(argv[i + 1]);
        if (*bar == 0) {
            std::fprintf(stderr, "vanterra_synth: %s takes a bar number from 1 to %d, not '%s'\n", argv[i],
                         SCORE_MAX_BARS, argv[i + 1]);
            return 2;
        }
    }
    if (argc - i != 2 || argv[i][0] == '-') {
        usage(stderr);
        return 2;
    }
    const char* score_path = argv[i];
    if (sync_same_file(score_path, argv[i + 1])) {
        std::fprintf(stderr, "vanterra_synth: %s is the same file as %s\n", argv[i + 1], score_path);
        return 2;
    }
    if (!score_load(score_path, &score, &error)) {
        std::fprintf(stderr, "%s: %s\n", score_path, error.c_str());
        return 1;
    }
    if ((from != 0 || to != 0) && !score_cut(&score, from ? from : 1, to ? to : score_bar_count(&score), &error)) {
        std::fprintf(stderr, "%s: %s\n", score_path, error.c_str());
        return 1;
    }
    return render(&score, score_path, argv[i + 1]) ? 0 : 1;
}
