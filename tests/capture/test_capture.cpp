// The capture (src/capture_settings, src/frame_writer, the stepped timeline): the
// command line's values, the frame count and times, and the writer thread.
#include "capture_settings.h"
#include "frame_writer.h"
#include "options.h"
#include "timeline.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

// Options from argument words, parsed as the player parses them.
Options options_of(std::vector<std::string>& words)
{
    std::vector<char*> argv;
    static char program[] = "quillmere";
    argv.push_back(program);
    for (std::string& w : words)
        argv.push_back(&w[0]);
    Options opts;
    EXPECT_EQ(options_parse((int)argv.size(), argv.data(), &opts), OPTIONS_RUN);
    return opts;
}

TEST(CaptureSettings, AcceptedValues)
{
    const struct {
        std::vector<std::string> args;
        CaptureOutput output;
        int width, height, fps, supersample;
        double from, to;
        int to_given;
        const char* container;
    } cases[] = {
        {{}, CAPTURE_NONE, 1920, 1080, 60, 1, 0.0, 0.0, 0, nullptr},
        {{"--render", "a.mp4"}, CAPTURE_VIDEO, 1920, 1080, 60, 1, 0.0, 0.0, 0, "mp4"},
        {{"--render", "a.mkv", "--size", "640x360", "--fps", "240"},
         CAPTURE_VIDEO,
         640,
         360,
         240,
         1,
         0.0,
         0.0,
         0,
         "matroska"},
        {{"--render", "out/", "--size", "1x1", "--fps", "1", "--supersample", "4"},
         CAPTURE_PNG,
         1,
         1,
         1,
         4,
         0.0,
         0.0,
         0,
         nullptr},
        {{"--render", "out/", "--from", "1.5", "--to", "2.25"},
         CAPTURE_PNG,
         1920,
         1080,
         60,
         1,
         1.5,
         2.25,
         1,
         nullptr},
        {{"--render", "out/", "--from", ".5", "--to", "86400"},
         CAPTURE_PNG,
         1920,
         1080,
         60,
         1,
         0.5,
         86400.0,
         1,
         nullptr},
        {{"--render", "odd/", "--size", "321x181"}, CAPTURE_PNG, 321, 181, 60, 1, 0.0, 0.0, 0, nullptr},
        {{"--render", "."}, CAPTURE_PNG, 1920, 1080, 60, 1, 0.0, 0.0, 0, nullptr},  // a folder
    };
    for (auto c : cases) {
        std::string line;
        for (const std::string& w : c.args)
            line += w + " ";
        SCOPED_TRACE(line);
        Options opts = options_of(c.args);
        CaptureSettings s;
        ASSERT_EQ(capture_settings_parse(&opts, &s), 1);
        EXPECT_EQ(s.output, c.output);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);
        EXPECT_EQ(s.fps, c.fps);
        EXPECT_EQ(s.supersample, c.supersample);
        EXPECT_EQ(s.from, c.from);
        EXPECT_EQ(s.to_given, c.to_given);
        if (c.to_given) {
            EXPECT_EQ(s.to, c.to);
        }
        if (c.container) {
            EXPECT_STREQ(s.container, c.container);
        }
        EXPECT_STREQ(s.ffmpeg, "ffmpeg");
    }
}

TEST(CaptureSettings, RefusedValuesSayWhyInOneLine)
{
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--size", "64x64"}, "--size needs --render OUT\n"},
        {{"--ffmpeg", "/usr/bin/ffmpeg"}, "--ffmpeg needs --render OUT\n"},
        {{"--render", "a.mov"},
         "--render: 'a.mov' is neither a video (.mp4, .mkv) nor a folder (end it with /)\n"},
        {{"--render", ""}, "--render: '' is neither a video (.mp4, .mkv) nor a folder (end it with /)\n"},
        {{"--render", "a/", "--size", "x9"}, "--size: 'x9' is not WIDTHxHEIGHT (whole numbers from 1)\n"},
        {{"--render", "a/", "--size", "9x"}, "--size: '9x' is not WIDTHxHEIGHT (whole numbers from 1)\n"},
        {{"--render", "a/", "--size", "+9x9"}, "--size: '+9x9' is not WIDTHxHEIGHT (whole numbers from 1)\n"},
        {{"--render", "a/", "--size", " 9x9"}, "--size: ' 9x9' is not WIDTHxHEIGHT (whole numbers from 1)\n"},
        {{"--render", "a/", "--size", "99999999999999999999x9"},
         "--size: '99999999999999999999x9' is not WIDTHxHEIGHT (whole numbers from 1)\n"},
        {{"--render", "a.mp4", "--size", "100x75"},
         "--size: a video needs an even width and height, not 100x75\n"},
        {{"--render", "a/", "--fps", ""}, "--fps: '' is not a whole number from 1 to 240\n"},
        {{"--render", "a/", "--fps", "60fps"}, "--fps: '60fps' is not a whole number from 1 to 240\n"},
        {{"--render", "a/", "--supersample", "0"}, "--supersample: '0' is not a whole number from 1 to 4\n"},
        {{"--render", "a/", "--from", "nan"}, "--from: 'nan' is not a time in seconds from 0 to 86400\n"},
        {{"--render", "a/", "--from", "inf"}, "--from: 'inf' is not a time in seconds from 0 to 86400\n"},
        {{"--render", "a/", "--from", "0x10"}, "--from: '0x10' is not a time in seconds from 0 to 86400\n"},
        {{"--render", "a/", "--from", "1.2.3"}, "--from: '1.2.3' is not a time in seconds from 0 to 86400\n"},
        {{"--render", "a/", "--from", "."}, "--from: '.' is not a time in seconds from 0 to 86400\n"},
        {{"--render", "a/", "--to", "86400.5"}, "--to: '86400.5' is not a time in seconds from 0 to 86400\n"},
        {{"--render", "a/", "--to", "0"}, "--from (0) is not below --to (0)\n"},
        {{"--render", "a/", "--from", "2", "--to", "1.5"}, "--from (2) is not below --to (1.5)\n"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.message);
        Options opts = options_of(c.args);
        CaptureSettings s;
        testing::internal::CaptureStderr();
        const int ok = capture_settings_parse(&opts, &s);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(err, c.message);
    }
}

TEST(CaptureSettings, EndComesFromTheSoundtrackUnlessGiven)
{
    const struct {
        double from, to;
        int to_given;
        int fps;
        double soundtrack;
        int ok;
        double end;
        long frames;
    } cases[] = {
        {0.0, 0.0, 0, 60, 78.0, 1, 78.0, 4680},
        {0.0, 0.0, 0, 60, 0.0, 1, 80.0, 4800},  // no soundtrack: 80 s
        {10.0, 0.0, 0, 24, 78.0, 1, 78.0, 1632},
        {78.0, 0.0, 0, 60, 78.0, 0, 78.0, 0},       // --from at the end
        {0.0, 100.0, 1, 30, 78.0, 1, 100.0, 3000},  // --to beyond the soundtrack
        {0.0, 0.001, 1, 60, 78.0, 0, 0.001, 0},     // not one frame
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " " << c.to << " " << c.soundtrack);
        CaptureSettings s;
        memset(&s, 0, sizeof(s));
        s.output = CAPTURE_PNG;
        s.fps = c.fps;
        s.from = c.from;
        s.to = c.to;
        s.to_given = c.to_given;
        testing::internal::CaptureStderr();
        const int ok = capture_resolve_end(&s, c.soundtrack);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.ok) << err;
        EXPECT_EQ(err.empty(), c.ok == 1) << err;
        EXPECT_EQ(s.to, c.end);
        if (c.ok) {
            EXPECT_EQ(s.frame_count, c.frames);
        }
    }
}

// ---------------------------------------------------------------------------
// Frame count and times
// ---------------------------------------------------------------------------

TEST(CaptureFrames, CountIsTheRoundedProduct)
{
    const struct {
        double from, to;
        int fps;
        long frames;
    } cases[] = {
        {0.0, 78.0, 60, 4680},     {1.25, 2.0, 7, 5},         {61.3, 61.7, 13, 5},
        {0.0, 1.0 / 120.0, 60, 1}, {0.0, 1.0 / 121.0, 60, 0}, {0.0, 86400.0, 240, 20736000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(capture_frame_count(c.from, c.to, c.fps), c.frames) << c.from << " " << c.to;
}

TEST(SteppedTimeline, FrameIIsExactlyFromPlusIOverFps)
{
    const struct {
        double origin;
        int rate;
        long index;
    } cases[] = {{0.0, 60, 0},  {0.0, 60, 1}, {0.0, 60, 4679},    {1.25, 7, 3},
                 {61.3, 13, 4}, {0.1, 3, 1},  {86399.0, 240, 239}};
    for (const auto& c : cases) {
        Timeline tl;
        timeline_init_stepped(&tl, c.origin, c.rate);
        timeline_step_to(&tl, c.index);
        const double want = c.origin + (double)c.index / (double)c.rate;
        EXPECT_EQ(timeline_position(&tl), want) << c.origin << " + " << c.index << "/" << c.rate;
        EXPECT_EQ(stepped_time(c.origin, c.rate, c.index), want);
        EXPECT_EQ(timeline_frame_time(&tl), 1.0 / c.rate);
        // The wall clock moves nothing; there is no transport.
        EXPECT_EQ(timeline_advance(&tl, 1234.5), want);
        EXPECT_EQ(timeline_frame_time(&tl), 1.0 / c.rate);
        EXPECT_EQ(timeline_play(&tl), 0);
        EXPECT_EQ(timeline_seek(&tl, 3.0), 0);
        EXPECT_EQ(timeline_position(&tl), want);
    }
}

// ---------------------------------------------------------------------------
// The frame writer
// ---------------------------------------------------------------------------

// A sink that keeps what it is given and fails at frame `fail_at` (-1: never).
struct KeptFrames {
    std::vector<long> indices;
    std::vector<unsigned char> first_bytes;
    long fail_at = -1;
};

int keep_frame(void* user, const unsigned char* rgba, int width, int height, long index)
{
    KeptFrames* k = (KeptFrames*)user;
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    if (index == k->fail_at)
        return 0;
    k->indices.push_back(index);
    k->first_bytes.push_back(rgba[0]);
    return 1;
}

TEST(FrameWriter, WritesEveryFrameInOrderOrStopsAtTheFirstFailure)
{
    const struct {
        long frames;
        long fail_at;
        int finished;
        long written;
    } cases[] = {{50, -1, 1, 50}, {1, -1, 1, 1}, {50, 0, 0, 0}, {50, 17, 0, 17}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, failing at " << c.fail_at);
        KeptFrames kept;
        kept.fail_at = c.fail_at;
        FrameWriter fw;
        ASSERT_EQ(frame_writer_start(&fw, 3, 2, 2, keep_frame, &kept), 1);
        for (long i = 0; i < c.frames; ++i) {
            unsigned char* b = frame_writer_acquire(&fw);
            if (!b)
                break;  // a failed writer takes no more
            memset(b, (int)(i & 255), 3 * 2 * 4);
            frame_writer_submit(&fw, b, i);
        }
        EXPECT_EQ(frame_writer_finish(&fw, 0), c.finished);
        EXPECT_EQ(fw.queue, nullptr);
        ASSERT_EQ((long)kept.indices.size(), c.written);
        for (long i = 0; i < c.written; ++i) {
            EXPECT_EQ(kept.indices[(size_t)i], i);
            EXPECT_EQ(kept.first_bytes[(size_t)i], (unsigned char)i);
        }
        EXPECT_EQ(frame_writer_finish(&fw, 0), 0);  // twice: nothing
    }
}

TEST(FrameWriter, PngFramesAreNamedByIndexAndLeaveNoPartFile)
{
    support::TempDir dir("quillmere_png");
    ASSERT_FALSE(dir.path().empty());
    const char* folder = dir.path().c_str();
    PngFolder png;
    memset(&png, 0, sizeof(png));
    png.folder = folder;
    const unsigned char rgba[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 8, 7, 255};
    const long indices[] = {0, 7, 123456, 1234567};
    for (long index : indices) {
        ASSERT_EQ(write_png_frame(&png, rgba, 2, 2, index), 1);
        char path[4200];
        ASSERT_EQ(png_frame_path(path, sizeof(path), folder, index), 1);
        FILE* f = fopen(path, "rb");
        ASSERT_NE(f, nullptr) << path;
        unsigned char head[8] = {0};
        EXPECT_EQ(fread(head, 1, 8, f), 8u);
        fclose(f);
        EXPECT_EQ(memcmp(head, "\x89PNG\r\n\x1a\n", 8), 0);
        const std::string part = std::string(path) + ".part";
        EXPECT_NE(access(part.c_str(), F_OK), 0) << part;
        remove(path);
    }
    char path[64];
    EXPECT_EQ(png_frame_path(path, sizeof(path), "out", 42), 1);
    EXPECT_STREQ(path, "out/frame_000042.png");
    EXPECT_EQ(png_frame_path(path, 10, "out", 42), 0);  // does not fit
    png_folder_release(&png);
    EXPECT_EQ(png.rgb, nullptr);
}

}  // namespace
