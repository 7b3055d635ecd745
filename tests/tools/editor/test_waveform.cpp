// The soundtrack's peaks row by row, from a tone fixture whose loud part is
// known to the millisecond; the kick view, on kicks under loud noise and on
// Vanterra's drop; and what the column says without a soundtrack.
#include "waveform.h"

#include "temp_dir.h"
#include "wav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

TEST(Waveform, PeaksFollowTheToneRowByRowAtEveryZoom)
{
    // Three seconds at 8 kHz: a 440 Hz tone at half scale from 1 s to 2 s.
    support::TempDir dir;
    const std::string path = dir / "tone.wav";
    ASSERT_TRUE(support::write_file(path, support::sine_burst_wav(8000, 2, 3.0, 1.0, 2.0, 440.0)));
    Waveform w;
    w.start(path);
    w.wait();
    ASSERT_TRUE(w.ready()) << w.status();
    EXPECT_NEAR(w.seconds(), 3.0, 0.002);
    EXPECT_EQ(w.status(), "");

    struct {
        double rows_per_line;    // the zoom: rows of one line, at 24 rows a second
        int loud_from, loud_to;  // the lines of the tone
    } zooms[] = {{1, 24, 48}, {2, 12, 24}, {0.5, 48, 96}, {3, 8, 16}};
    for (const auto& z : zooms) {
        SCOPED_TRACE(z.rows_per_line);
        const std::vector<float>& lines = w.lines(z.rows_per_line / 24.0);
        ASSERT_EQ(lines.size(), (size_t)(72 / z.rows_per_line));
        for (size_t i = 0; i < lines.size(); i++) {
            const bool loud = (int)i >= z.loud_from && (int)i < z.loud_to;
            if (loud)
                EXPECT_NEAR(lines[i], 0.5, 0.01) << "line " << i;
            else
                EXPECT_EQ(lines[i], 0.0f) << "line " << i;
        }
        EXPECT_EQ(&w.lines(z.rows_per_line / 24.0), &lines) << "cached per zoom";
    }
}

namespace {

// The median of `v`.
float median(std::vector<float> v)
{
    std::nth_element(v.begin(), v.begin() + (long)v.size() / 2, v.end());
    return v[v.size() / 2];
}

}  // namespace

TEST(Waveform, TheKickViewShowsKicksThatThePeaksHide)
{
    // Eight seconds at 22050 Hz, rows of 1/24 s: a kick (55 Hz, dying away
    // over a tenth of a second) every 24 rows from row 12, under white noise
    // and hats (noise bursts) on every third row, the kick's rows included,
    // loud enough that every row's peak is about the same (clipped, as a
    // limited master is).
    const int rate = 22050;
    std::mt19937 random(27);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    support::TempDir dir;
    const std::string path = dir / "kicks.wav";
    ASSERT_TRUE(support::write_file(
        path, support::pcm_wav(rate, 1, 8 * rate, [&](uint32_t i) {
            const double t = (double)i / rate, row_time = 1.0 / 24;
            const double since_kick = std::fmod(t + 12 * row_time, 24 * row_time);
            const double since_hat = std::fmod(t, 3 * row_time);
            const double kick = t >= 12 * row_time
                                    ? 0.45 * std::sin(2.0 * 3.14159265358979 * 55.0 * since_kick) *
                                          std::exp(-since_kick / 0.1)
                                    : 0.0;
            return kick + noise(random) * (0.8 + 0.4 * std::exp(-since_hat / 0.02));
        })));
    Waveform w;
    w.start(path);
    w.wait();
    ASSERT_TRUE(w.ready()) << w.status();

    const std::vector<float>& peaks = w.lines(1.0 / 24);
    const std::vector<float>& kicks = w.lines(1.0 / 24, WAVE_KICKS);
    ASSERT_EQ(kicks.size(), 192u);
    ASSERT_EQ(peaks.size(), 192u);
    auto split = [](const std::vector<float>& lines, float* weakest_kick, float* median_rest) {
        std::vector<float> rest;
        *weakest_kick = 1e9f;
        for (size_t row = 0; row < lines.size(); row++)
            if (row % 24 == 12)
                *weakest_kick = std::min(*weakest_kick, lines[row]);
            else
                rest.push_back(lines[row]);
        *median_rest = median(rest);
    };
    float kick, rest;
    split(peaks, &kick, &rest);
    EXPECT_LT(kick, rest * 1.5f) << "the fixture's kicks hide among the peaks";
    split(kicks, &kick, &rest);
    EXPECT_GT(kick, rest * 5.0f) << "every kick stands out in the kick view";
    for (size_t row = 12; row < kicks.size(); row += 24)
        for (size_t other = row - 11; other < row + 12; other++)
            if (other != row) {
                EXPECT_GT(kicks[row], kicks[other]) << "kick row " << row << ", row " << other;
            }
    EXPECT_EQ(&w.lines(1.0 / 24, WAVE_KICKS), &kicks) << "cached per zoom and view";
}

#ifdef QUILLMERE_SOURCE_DIR
TEST(Waveform, VanterrasDropHasAKickOnEveryBeatInTheKickView)
{
    // The drop (bars 17 to 24, rows 768 to 1151) has a kick on every beat
    // (12 rows): at one, two and three rows a line, each beat's line is the
    // largest of its beat's lines (the half beat either side), and at one
    // row a line larger than every other line of the drop, which the peaks
    // of the limited mix are not.
    const std::string path = std::string(QUILLMERE_SOURCE_DIR) + "/vanterra.mp3";
    if (!std::filesystem::is_regular_file(path))
        GTEST_SKIP() << "no " << path;
    const auto began = std::chrono::steady_clock::now();
    Waveform w;
    w.start(path);
    w.wait();
    ASSERT_TRUE(w.ready()) << w.status();
    const double decoded = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    for (int per : {1, 2, 3}) {
        SCOPED_TRACE(per);
        const auto asked = std::chrono::steady_clock::now();
        const std::vector<float>& kicks = w.lines(per / 24.0, WAVE_KICKS);
        const double lined = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        if (per == 1)
            std::printf(
                "Vanterra (%.1f s): decoded and measured in %.3f s, of which measuring %.3f s; "
                "the kick view's rows in %.4f s.\n",
                w.seconds(), decoded, w.analysis_seconds(), lined);
        const std::vector<float>& peaks = w.lines(per / 24.0);
        const int beat = 12 / per, first = 768 / per, end = 1152 / per;
        ASSERT_GE(kicks.size(), (size_t)end + beat);
        for (const std::vector<float>* lines : {&kicks, &peaks}) {
            float weakest = 1e9f, loudest_other = 0.0f;
            int local_maxima = 0;
            for (int line = first; line < end; line++) {
                if (line % beat) {
                    loudest_other = std::max(loudest_other, (*lines)[(size_t)line]);
                    continue;
                }
                weakest = std::min(weakest, (*lines)[(size_t)line]);
                bool largest = true;
                for (int other = line - beat / 2; other < line + (beat + 1) / 2; other++)
                    largest = largest && (other == line || (*lines)[(size_t)line] > (*lines)[(size_t)other]);
                local_maxima += largest;
                if (lines == &kicks) {
                    EXPECT_TRUE(largest) << "the beat at row " << line * per;
                }
            }
            if (per == 1 && lines == &kicks) {
                EXPECT_GT(weakest, loudest_other) << "every beat above every other line of the drop";
            } else if (per == 1) {
                EXPECT_LT(weakest, loudest_other) << "the peaks alone hardly show the beats";
            }
            std::printf(
                "%d row(s) a line, %s: %d of 32 beats the largest of their beat, the weakest %.2f times "
                "the largest other line of the drop\n",
                per, lines == &kicks ? "kicks" : "peaks", local_maxima, weakest / loudest_other);
        }
    }
}
#endif

TEST(Waveform, WithoutASoundtrackTheColumnSaysSo)
{
    // What is no regular file is refused without being opened for good (a
    // pipe without a writer) or read without end (/dev/zero).
    support::TempDir dir;
    ASSERT_TRUE(support::write_file(dir / "not-audio.mp3", "this is no sound"));
    ASSERT_TRUE(std::filesystem::create_directory(dir / "folder.mp3"));
#ifndef _WIN32
    ASSERT_EQ(mkfifo((dir / "pipe.mp3").c_str(), 0600), 0);
#endif
    struct {
        std::string path, status;
    } cases[] = {
        {"", "No soundtrack (--audio PATH)."},
        {dir / "missing.mp3", "No soundtrack: cannot decode " + (dir / "missing.mp3") + "."},
        {dir / "not-audio.mp3", "No soundtrack: cannot decode " + (dir / "not-audio.mp3") + "."},
        {dir / "folder.mp3", "No soundtrack: not a file: " + (dir / "folder.mp3") + "."},
#ifndef _WIN32
        {dir / "pipe.mp3", "No soundtrack: not a file: " + (dir / "pipe.mp3") + "."},
        {"/dev/zero", "No soundtrack: not a file: /dev/zero."},
#endif
    };
    for (const auto& c : cases) {
        Waveform w;
        w.start(c.path);
        w.wait();
        EXPECT_FALSE(w.ready());
        EXPECT_FALSE(w.busy());
        EXPECT_EQ(w.status(), c.status);
        EXPECT_TRUE(w.lines(1.0 / 24).empty());
    }
}
