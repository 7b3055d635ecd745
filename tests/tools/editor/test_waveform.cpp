// The soundtrack's peaks row by row, from a tone fixture whose loud part is
// known to the millisecond, and what the column says without a soundtrack.
#include "waveform.h"

#include "temp_dir.h"
#include "wav.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
