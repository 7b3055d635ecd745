// Rendering a score: same score, same bytes, block by block as in one
// piece; the WAV's header and length follow the score's tempo, meter and
// bars; notes land on their bars; the output never passes its ceiling and
// ends on silence; the streamed output and the WAV writer stop on failure.
#include "score.h"
#include "synth.h"
#include "wav.h"

#include "files.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A short score that uses every source of variation: unison with random
// phases, noise, filters, pitch and filter sweeps, the sidechain, the reverb
// and the echo.
const char* const BUSY_SCORE =
    "tempo 140\n"
    "meter 4/4\n"
    "tail 0.3\n"
    "section a 1 1\n"
    "reverb size=0.8 damp=0.5 level=1\n"
    "delay beats=0.75 feedback=0.4 tone=3000 level=0.8\n"
    "instrument kick wave=sine note=A1 pitch=36 pdecay=0.03 decay=0.3 sustain=0 noise=0.3 ndecay=0.01 "
    "drive=1\n"
    "instrument pad wave=saw voices=5 detune=15 spread=0.8 filter=lp cutoff=1500 fenv=1 attack=0.05 "
    "release=0.2 reverb=0.5 delay=0.3 duck=0.6\n"
    "instrument hat wave=noise filter=hp cutoff=8000 decay=0.05 sustain=0 spread=0.5\n"
    "instrument rise wave=saw voices=3 detune=20 sweep=12 fsweep=2 swell=1 filter=bp cutoff=400 vib=20\n"
    "sidechain kick release=0.15\n"
    "pattern four 4\n| x x x x\n"
    "pattern hats 8\n| . x . x . x . x\n"
    "pattern chord 1\n| A3+C4+E4\n"
    "play 1 1 kick four\n"
    "play 1 1 pad chord\n"
    "play 1 1 hat hats\n"
    "play 1 1 rise chord\n";

std::vector<uint8_t> render(const std::string& text, std::vector<float>* samples = nullptr)
{
    Score s;
    std::string error;
    EXPECT_EQ(score_parse(text.data(), text.size(), &s, &error), 1) << error;
    std::vector<float> out;
    SynthStats stats;
    EXPECT_EQ(synth_render(&s, &out, &stats, &error), 1) << error;
    if (samples)
        *samples = out;
    return wav_encode(out.data(), stats.frames, 2, s.rate);
}

uint32_t u32(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

uint16_t u16(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

int16_t sample(const std::vector<uint8_t>& b, size_t index)
{
    return static_cast<int16_t>(u16(b, WAV_HEADER_BYTES + 2 * index));
}

TEST(Synth, SameScoreRendersToIdenticalBytes)
{
    std::vector<uint8_t> first = render(BUSY_SCORE);
    std::vector<uint8_t> second = render(BUSY_SCORE);
    ASSERT_GT(first.size(), WAV_HEADER_BYTES);
    EXPECT_TRUE(first == second);

    // Not trivially equal: the loudest sample sits at the -1 dBFS ceiling.
    int peak = 0;
    for (size_t i = 0; i < (first.size() - WAV_HEADER_BYTES) / 2; ++i) {
        int v = std::abs(static_cast<int>(sample(first, i)));
        if (v > peak)
            peak = v;
    }
    EXPECT_NEAR(peak, 29204, 1);  // 32767 * 10^(-1/20)
}

uint64_t fnv1a(const std::vector<uint8_t>& bytes)
{
    uint64_t h = 1469598103934665603ULL;
    for (uint8_t c : bytes) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

TEST(Synth, BlocksRenderTheBytesOfTheWholePieceAtOnce)
{
    // The renderer once held the whole piece in memory and ran each stage
    // over all of it; these are the bytes it gave for the busy score. Its
    // held chord, echo, reverb and limiter cross every block boundary of
    // the streaming renderer, which must give the very same bytes.
    std::vector<uint8_t> b = render(BUSY_SCORE);
    EXPECT_EQ(b.size(), 355364u);
    EXPECT_EQ(fnv1a(b), 0x9350e338239fb562ULL);
}

// A writer that keeps the blocks, checks that they follow each other, and
// fails once it holds `fail_after` frames (never when negative).
struct Collector {
    std::vector<float> samples;
    long fail_after;
    bool out_of_order;
};

int collect(void* user, const float* samples, long first, long frames, std::string* error)
{
    Collector* c = static_cast<Collector*>(user);
    if (first != static_cast<long>(c->samples.size() / 2))
        c->out_of_order = true;
    c->samples.insert(c->samples.end(), samples, samples + 2 * frames);
    if (c->fail_after >= 0 && static_cast<long>(c->samples.size() / 2) >= c->fail_after) {
        *error = "disk full";
        return 0;
    }
    return 1;
}

TEST(Synth, StreamedBlocksFollowEachOtherAndAWriterFailureStopsThem)
{
    Score s;
    std::string error;
    ASSERT_EQ(score_parse(BUSY_SCORE, std::strlen(BUSY_SCORE), &s, &error), 1) << error;
    std::vector<float> whole;
    SynthStats stats;
    ASSERT_EQ(synth_render(&s, &whole, &stats, &error), 1) << error;

    struct Case {
        long fail_after;  // frames
        int result;
    };
    const Case cases[] = {{-1, 1}, {1, 0}, {20000, 0}};
    for (const Case& c : cases) {
        Collector col{{}, c.fail_after, false};
        error.clear();
        EXPECT_EQ(synth_render_stream(&s, collect, &col, &stats, &error), c.result) << c.fail_after;
        EXPECT_FALSE(col.out_of_order);
        if (c.result) {
            EXPECT_TRUE(col.samples == whole);
            EXPECT_EQ(error, "");
        } else {
            // The first failing block is the last one handed over.
            EXPECT_EQ(error, "disk full");
            EXPECT_GE(static_cast<long>(col.samples.size() / 2), c.fail_after);
            EXPECT_LT(static_cast<long>(col.samples.size() / 2), c.fail_after + 8192);
            EXPECT_TRUE(std::equal(col.samples.begin(), col.samples.end(), whole.begin()));
        }
    }
}

TEST(Synth, WavWriterWritesTheEncodedBytesAndHoldsToItsHeader)
{
    const float samples[8] = {0.0f, 1.0f, -1.0f, 0.5f, -0.25f, 2.0f, -3.0f, 0.001f};
    support::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir / "out.wav";
    struct Case {
        const char* what;
        long announced;            // frames in the header
        std::vector<long> blocks;  // frames per write
        const char* write_error;   // after "cannot write PATH"; "" for none
        const char* close_error;
    };
    const Case cases[] = {
        {"in two blocks", 4, {1, 3}, "", ""},
        {"one block too many",
         3,
         {2, 2},
         ": more frames than its header announces",
         ": fewer frames than its header announces"},
        {"stopped short", 4, {3}, "", ": fewer frames than its header announces"},
    };
    auto message = [&](const char* tail) { return *tail ? "cannot write " + path + tail : std::string(); };
    for (const Case& c : cases) {
        WavWriter w{};
        std::string error;
        ASSERT_EQ(wav_writer_open(&w, path.c_str(), c.announced, 2, 44100, &error), 1) << error;
        std::string write_error;
        long at = 0;
        for (long frames : c.blocks) {
            if (!wav_writer_write(&w, samples + 2 * at, frames, &error) && write_error.empty())
                write_error = error;
            at += frames;
        }
        EXPECT_EQ(write_error, message(c.write_error)) << c.what;
        error.clear();
        EXPECT_EQ(wav_writer_close(&w, &error), *c.close_error ? 0 : 1) << c.what;
        EXPECT_EQ(error, message(c.close_error)) << c.what;
        if (!*c.write_error && !*c.close_error) {
            std::vector<uint8_t> want = wav_encode(samples, c.announced, 2, 44100);
            EXPECT_EQ(support::read_file(path), std::string(want.begin(), want.end())) << c.what;
        }
    }

    // A folder that cannot be: its parent is a regular file.
    const std::string no_folder = dir / "plain.txt";
    ASSERT_TRUE(support::write_file(no_folder, "x"));
    WavWriter w{};
    std::string error;
    EXPECT_EQ(wav_writer_open(&w, (no_folder + "/out.wav").c_str(), 1, 2, 44100, &error), 0);
    EXPECT_EQ(error, "cannot create " + no_folder + "/out.wav: Not a directory");
    EXPECT_EQ(wav_writer_close(&w, &error), 1);  // safe on a writer that never opened
}

TEST(Synth, WavWriterLeavesTheOldFileWholeUntilItIsComplete)
{
    const float samples[4] = {0.5f, -0.5f, 0.25f, -0.25f};
    support::TempDir dir;
    const std::string path = dir / "out.wav";
    const std::string old = "the old render";
    struct {
        const char* what;
        long written;  // of 2 announced frames
        bool replaced;
    } cases[] = {
        {"stopped after the header", 0, false},
        {"stopped short", 1, false},
        {"complete", 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(support::write_file(path, old));
        WavWriter w{};
        std::string error;
        ASSERT_EQ(wav_writer_open(&w, path.c_str(), 2, 2, 44100, &error), 1) << error;
        if (c.written > 0) {
            ASSERT_EQ(wav_writer_write(&w, samples, c.written, &error), 1) << error;
        }
        EXPECT_EQ(support::read_file(path), old) << "nothing is written in place";
        EXPECT_EQ(wav_writer_close(&w, &error), c.replaced ? 1 : 0);
        const std::vector<uint8_t> want = wav_encode(samples, 2, 2, 44100);
        EXPECT_EQ(support::read_file(path), c.replaced ? std::string(want.begin(), want.end()) : old);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
            << "no temporary file is left behind";
    }
}

TEST(Synth, WavHeaderAndLengthFollowTempoMeterAndBars)
{
    struct Case {
        const char* head;
        double seconds;
    };
    const Case cases[] = {
        {"tempo 120\nmeter 4/4\ntail 0.5\nsection a 1 2\n", 4.5},
        {"tempo 90\nmeter 3/4\nsection a 1 1\nsection b 2 3\n", 6.0},
        {"tempo 150\nmeter 7/8\ntail 1\nsection a 1 2\n", 6.6},
    };
    for (const Case& c : cases) {
        std::string text = std::string(c.head) + "instrument i\npattern p 4\n| C4 E4 G4 C5\nplay 1 1 i p\n";
        std::vector<uint8_t> b = render(text);
        const uint32_t frames = static_cast<uint32_t>(std::lround(c.seconds * 44100.0));
        ASSERT_EQ(b.size(), WAV_HEADER_BYTES + 4u * frames) << c.head;
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
        EXPECT_EQ(u32(b, 4), 36u + 4u * frames);
        EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(u32(b, 16), 16u);
        EXPECT_EQ(u16(b, 20), 1u);  // PCM
        EXPECT_EQ(u16(b, 22), 2u);  // stereo
        EXPECT_EQ(u32(b, 24), 44100u);
        EXPECT_EQ(u32(b, 28), 44100u * 4u);
        EXPECT_EQ(u16(b, 32), 4u);
        EXPECT_EQ(u16(b, 34), 16u);
        EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
        EXPECT_EQ(u32(b, 40), 4u * frames);
    }
}

TEST(Synth, NoteHeldPastTheEndFadesToSilence)
{
    // A chord still held when the rendering stops must not end on a step.
    const char* text =
        "tempo 120\nmeter 4/4\nsection a 1 1\n"
        "instrument pad wave=saw voices=4 detune=10 sustain=1 release=2\n"
        "pattern c 1\n| A3+C4+E4\nplay 1 1 pad c\n";
    std::vector<uint8_t> b = render(text);
    const size_t frames = (b.size() - WAV_HEADER_BYTES) / 4;
    ASSERT_EQ(frames, 88200u);
    int late = 0;
    for (size_t i = 2 * (frames - 1500); i < 2 * (frames - 1000); ++i)
        late = std::max(late, std::abs(static_cast<int>(sample(b, i))));
    EXPECT_GT(late, 3000);  // still loud 25 ms before the end
    EXPECT_EQ(sample(b, 2 * frames - 2), 0);
    EXPECT_EQ(sample(b, 2 * frames - 1), 0);
}

TEST(Synth, NoteSoundsFromTheStartOfItsBar)
{
    // One hit on beat 1 of bar 2 at 120 BPM: silence before 2.0 s, sound
    // within the first 5 ms after it.
    const char* text =
        "tempo 120\nmeter 4/4\nsection a 1 2\n"
        "instrument k wave=sine note=A2 decay=0.3 sustain=0\n"
        "pattern hit 1\n| x\npattern rest 1\n| .\n"
        "play 1 1 k rest\nplay 2 2 k hit\n";
    std::vector<float> out;
    render(text, &out);
    const size_t onset = 2 * 88200;  // interleaved index of 2.0 s
    ASSERT_GT(out.size(), onset + 2 * 441);
    float before = 0.0f, after = 0.0f;
    for (size_t i = 0; i < onset; ++i)
        before = std::max(before, std::fabs(out[i]));
    for (size_t i = onset; i < onset + 2 * 221; ++i)
        after = std::max(after, std::fabs(out[i]));
    EXPECT_EQ(before, 0.0f);
    EXPECT_GT(after, 0.05f);
}

TEST(Synth, LoudMixIsLimitedBelowTheCeiling)
{
    // Eight stacked full-level saws driven into the bus at 16x gain.
    const char* text =
        "tempo 120\nmeter 4/4\nsection a 1 1\nmaster gain=16 ceiling=-3\n"
        "instrument w wave=saw voices=8 detune=30 vol=4 sustain=1\n"
        "pattern c 1\n| A2+C3+E3+A3+C4+E4+A4+C5\nplay 1 1 w c\n";
    Score s;
    std::string error;
    ASSERT_EQ(score_parse(text, std::strlen(text), &s, &error), 1) << error;
    std::vector<float> out;
    SynthStats stats;
    ASSERT_EQ(synth_render(&s, &out, &stats, &error), 1) << error;
    float peak = 0.0f;
    for (float v : out)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(stats.max_reduction_db, 6.0);  // the limiter really worked
    EXPECT_NEAR(peak, 0.70794578f, 1e-5f);   // 10^(-3/20)
}

}  // namespace
