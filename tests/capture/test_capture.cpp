// The capture (src/capture/capture_settings, src/capture/frame_writer, src/platform/process, the
// stepped timeline): the command line's values, the frame count and times,
// the writer thread and its sinks, and the encoder's process and files, with
// stand-in encoders (shell scripts written by the tests).
#include "process.h"
#include "capture_folder.h"
#include "capture_settings.h"
#include "file_lock.h"
#include "file_size_limit.h"
#include "frame_writer.h"
#include "options.h"
#include "timeline.h"
#include "argv.h"
#include "temp_dir.h"

#include <chrono>
#include <errno.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#ifndef _WIN32
#include <thread>  // not in every Windows toolchain
#endif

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
    // Static storage keeps the program name's pointer valid after this function returns. argv_of
    // builds the pointer array from the words and this name, and the count passed to the parse
    // leaves out the vector's last entry. A parse that does not answer OPTIONS_RUN is recorded as
    // a test failure, but the options are still returned, so the caller goes on with them.
    static char program[] = "quillmere";
    std::vector<char*> argv = support::argv_of(words, program);
    Options opts;
    EXPECT_EQ(options_parse((int)argv.size() - 1, argv.data(), &opts), OPTIONS_RUN);
    return opts;
}

// Each case gives argument words and the settings the parse must produce from them. Where no
// option sets a value, the expected value is the default: 1920x1080, 60 fps, supersample 1 and
// from 0. With no --render at all the parse still succeeds and reports CAPTURE_NONE.
TEST(CaptureSettings, AcceptedValues)
{
    // The container is null where the test does not check it. The expected names show that a .mp4
    // output maps to "mp4" and a .mkv output maps to "matroska".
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
        // 8K drawn 2x2 (2.7 GB of buffers) is within the limit.
        {{"--render", "a.mp4", "--size", "7680x4320", "--supersample", "2"},
         CAPTURE_VIDEO,
         7680,
         4320,
         60,
         2,
         0.0,
         0.0,
         0,
         "mp4"},
    };
    // The loop takes each case by value because options_of takes its words by non-const reference.
    // A copy of a const array element is not const, so it can bind there; a `const auto&` case
    // would not compile against that call.
    for (auto c : cases) {
        // The case's arguments are joined with spaces into one trace line, so a failing
        // expectation names the command line it came from.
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
        // Times are compared exactly, not within a tolerance. 1.5, 2.25, 0.5 and 86400 are all
        // exact binary doubles, so a parse that reads the decimal text correctly gives these very
        // values.
        EXPECT_EQ(s.from, c.from);
        EXPECT_EQ(s.to_given, c.to_given);
        // --to is compared only when the case gives it, because the test sets no expectation for
        // what s.to holds otherwise.
        if (c.to_given) {
            EXPECT_EQ(s.to, c.to);
        }
        if (c.container) {
            EXPECT_STREQ(s.container, c.container);
        }
        // No case passes --ffmpeg, so every accepted parse must fall back to the bare program
        // name. That holds even for the case without --render.
        EXPECT_STREQ(s.ffmpeg, "ffmpeg");
    }
}

// Every case must be refused, and the whole of stderr must be the single expected line with its
// newline. The case list shows that the message quotes the rejected text as the user gave it,
// including leading spaces, trailing units and overflowing digits.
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
        // Hex, trailing garbage, overflowing and not-a-number values, option by option.
        {{"--render", "a/", "--size", "0x40x0x40"},
         "--size: '0x40x0x40' is not WIDTHxHEIGHT (whole numbers from 1)\n"},
        {{"--render", "a/", "--size", "64x48px"},
         "--size: '64x48px' is not WIDTHxHEIGHT (whole numbers from 1)\n"},
        {{"--render", "a/", "--size", "1e309x9"},
         "--size: '1e309x9' is not WIDTHxHEIGHT (whole numbers from 1)\n"},
        {{"--render", "a/", "--size", "NaNxNaN"},
         "--size: 'NaNxNaN' is not WIDTHxHEIGHT (whole numbers from 1)\n"},
        {{"--render", "a/", "--size", "1000001x1"},
         "--size: '1000001x1' is not WIDTHxHEIGHT (whole numbers from 1)\n"},
        {{"--render", "a/", "--fps", "0x1e"}, "--fps: '0x1e' is not a whole number from 1 to 240\n"},
        {{"--render", "a/", "--fps", "1e309"}, "--fps: '1e309' is not a whole number from 1 to 240\n"},
        {{"--render", "a/", "--fps", "NaN"}, "--fps: 'NaN' is not a whole number from 1 to 240\n"},
        {{"--render", "a/", "--fps", "99999999999999999999999"},
         "--fps: '99999999999999999999999' is not a whole number from 1 to 240\n"},
        {{"--render", "a/", "--supersample", "0x2"},
         "--supersample: '0x2' is not a whole number from 1 to 4\n"},
        {{"--render", "a/", "--supersample", "2 "},
         "--supersample: '2 ' is not a whole number from 1 to 4\n"},
        {{"--render", "a/", "--supersample", "1e309"},
         "--supersample: '1e309' is not a whole number from 1 to 4\n"},
        {{"--render", "a/", "--supersample", "nan"},
         "--supersample: 'nan' is not a whole number from 1 to 4\n"},
        {{"--render", "a/", "--from", "1e309"}, "--from: '1e309' is not a time in seconds from 0 to 86400\n"},
        {{"--render", "a/", "--from", "12s"}, "--from: '12s' is not a time in seconds from 0 to 86400\n"},
        {{"--render", "a/", "--to", "NaN"}, "--to: 'NaN' is not a time in seconds from 0 to 86400\n"},
        {{"--render", "a/", "--to", "0x1p4"}, "--to: '0x1p4' is not a time in seconds from 0 to 86400\n"},
        {{"--render", "a/", "--to", "1e309"}, "--to: '1e309' is not a time in seconds from 0 to 86400\n"},
        {{"--render", "a/", "--to", "9999999999999999999999999999999999999999.5"},
         "--to: '9999999999999999999999999999999999999999.5' is not a time in seconds from 0 to 86400\n"},
        // Frame buffers past the limit are refused before anything is allocated.
        {{"--render", "a/", "--size", "16384x16384"},
         "--size 16384x16384 needs 12.3 GB of frame buffers; the limit is 4 GB\n"},
        {{"--render", "a/", "--size", "1000000x1000000"},
         "--size 1000000x1000000 needs 46000.0 GB of frame buffers; the limit is 4 GB\n"},
        {{"--render", "a.mp4", "--size", "8192x8192", "--supersample", "2"},
         "--size 8192x8192 with --supersample 2 needs 5.5 GB of frame buffers; the limit is 4 GB\n"},
        {{"--render", "a/", "--size", "16384x16384", "--supersample", "4"},
         "--size 16384x16384 with --supersample 4 needs 60.7 GB of frame buffers; the limit is 4 GB\n"},
        {{"--render", "a/", "--from", "2", "--to", "1.5"}, "--from (2) is not below --to (1.5)\n"},
    };
    // The message doubles as the trace, so a failure names the refusal it was checking.
    for (auto c : cases) {
        SCOPED_TRACE(c.message);
        Options opts = options_of(c.args);
        CaptureSettings s;
        // Stderr is captured only around the parse, so output from building the options is not
        // compared.
        testing::internal::CaptureStderr();
        const int ok = capture_settings_parse(&opts, &s);
        const std::string err = testing::internal::GetCapturedStderr();
        // Each case must return 0. The message must then match exactly, so a second line or a
        // missing newline fails too.
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(err, c.message);
    }
}

// --start-number and --resume are accepted only with a folder as output. Their values are read as
// plain decimal digits from 0 to 99999999; leading zeros are allowed ("007" gives 7), but a sign,
// hex, an exponent or a trailing space is not.
TEST(CaptureSettings, StartNumberAndResumeAreForPngFramesOnly)
{
    // The message is null for a case that is accepted. For such a case, start_number and resume
    // give the values the parse must set.
    const struct {
        std::vector<std::string> args;
        long start_number;
        int resume;
        const char* message;  // null: accepted
    } cases[] = {
        {{"--render", "a/"}, 0, 0, nullptr},
        {{"--render", "a/", "--start-number", "0"}, 0, 0, nullptr},
        {{"--render", "a/", "--start-number", "1440", "--resume"}, 1440, 1, nullptr},
        {{"--render", "a/", "--resume", "--start-number", "99999999"}, 99999999, 1, nullptr},
        {{"--render", "a/", "--start-number", "007"}, 7, 0, nullptr},
        {{"--render", "a/", "--start-number", "100000000"},
         0,
         0,
         "--start-number: '100000000' is not a whole number from 0 to 99999999\n"},
        {{"--render", "a/", "--start-number", "-1"},
         0,
         0,
         "--start-number: '-1' is not a whole number from 0 to 99999999\n"},
        {{"--render", "a/", "--start-number", ""},
         0,
         0,
         "--start-number: '' is not a whole number from 0 to 99999999\n"},
        {{"--render", "a/", "--start-number", "+5"},
         0,
         0,
         "--start-number: '+5' is not a whole number from 0 to 99999999\n"},
        {{"--render", "a/", "--start-number", "0x10"},
         0,
         0,
         "--start-number: '0x10' is not a whole number from 0 to 99999999\n"},
        {{"--render", "a/", "--start-number", "1e3"},
         0,
         0,
         "--start-number: '1e3' is not a whole number from 0 to 99999999\n"},
        {{"--render", "a/", "--start-number", "12 "},
         0,
         0,
         "--start-number: '12 ' is not a whole number from 0 to 99999999\n"},
        {{"--render", "a/", "--start-number", "99999999999999999999999"},
         0,
         0,
         "--start-number: '99999999999999999999999' is not a whole number from 0 to 99999999\n"},
        {{"--render", "a.mp4", "--resume"},
         0,
         0,
         "--resume: only PNG frames (OUT a folder) resume or are numbered, not 'a.mp4'\n"},
        {{"--render", "a.mkv", "--start-number", "5"},
         0,
         0,
         "--start-number: only PNG frames (OUT a folder) resume or are numbered, not 'a.mkv'\n"},
        {{"--resume"}, 0, 0, "--resume needs --render OUT\n"},
        {{"--start-number", "3"}, 0, 0, "--start-number needs --render OUT\n"},
    };
    // Like the other tables, the case is copied so its words can go to options_of's non-const
    // reference.
    for (auto c : cases) {
        std::string line;
        for (const std::string& w : c.args)
            line += w + " ";
        SCOPED_TRACE(line);
        Options opts = options_of(c.args);
        CaptureSettings s;
        testing::internal::CaptureStderr();
        const int ok = capture_settings_parse(&opts, &s);
        const std::string err = testing::internal::GetCapturedStderr();
        // A case is refused exactly when it carries a message, and an accepted case must print
        // nothing at all.
        EXPECT_EQ(ok, c.message ? 0 : 1);
        EXPECT_EQ(err, c.message ? c.message : "");
        // The parsed values are compared only on acceptance, because a refused parse fixes nothing
        // in s.
        if (!c.message) {
            EXPECT_EQ(s.start_number, c.start_number);
            EXPECT_EQ(s.resume, c.resume);
        }
    }
}

// --frames FIRST:COUNT: read and checked, then cut at the capture's end;
// each frame keeps its number and time in the whole run.
TEST(CaptureSettings, FramesPickARangeOfTheWholeCapture)
{
    // This is the shared tail of the refusal for a malformed --frames value. The head is
    // "--frames: '" followed by the rejected text.
    const std::string bad =
        "' is not FIRST:COUNT (whole numbers, FIRST from 0 and COUNT from 1 "
        "to 99999999)\n";
    // message holds only the rejected value; the loop builds the full line from it. An empty
    // message marks the two cases whose refusal comes from a missing --render or a video output.
    // "said" is the exact stderr that resolving must produce over the 36-frame run.
    const struct {
        std::vector<std::string> args;
        const char* message;  // null: accepted, then resolved over 36 frames
        long first, count;    // the run's frames once resolved
        const char* said;     // what resolving says
    } cases[] = {
        {{"--render", "a/"}, nullptr, 0, 36, ""},
        {{"--render", "a/", "--frames", "0:18"}, nullptr, 0, 18, "Capturing frames 0 to 17 of 36.\n"},
        {{"--render", "a/", "--frames", "18:18", "--start-number", "100", "--resume"},
         nullptr,
         18,
         18,
         "Capturing frames 18 to 35 of 36.\n"},
        {{"--render", "a/", "--frames", "30:99999999"},
         nullptr,
         30,
         6,
         "Capturing frames 30 to 35 of 36.\n"},  // cut at the end
        {{"--render", "a/", "--frames", "35:1"}, nullptr, 35, 1, "Capturing frames 35 to 35 of 36.\n"},
        {{"--render", "a/", "--frames", "36:1"},
         nullptr,
         -1,
         0,
         "--frames 36:1 starts past the last frame (36 frames)\n"},
        {{"--render", "a/", "--frames", "0:0"}, "0:0", 0, 0, nullptr},
        {{"--render", "a/", "--frames", "5"}, "5", 0, 0, nullptr},
        {{"--render", "a/", "--frames", ":5"}, ":5", 0, 0, nullptr},
        {{"--render", "a/", "--frames", "5:"}, "5:", 0, 0, nullptr},
        {{"--render", "a/", "--frames", "-1:5"}, "-1:5", 0, 0, nullptr},
        {{"--render", "a/", "--frames", "1:2:3"}, "1:2:3", 0, 0, nullptr},
        {{"--render", "a/", "--frames", "100000000:1"}, "100000000:1", 0, 0, nullptr},
        {{"--render", "a/", "--frames", "00000000000000000001:1"}, "00000000000000000001:1", 0, 0, nullptr},
        {{"--render", "a/", "--frames", " 1:1"}, " 1:1", 0, 0, nullptr},
        {{"--render", "a.mp4", "--frames", "0:1"}, "", 0, 0, nullptr},
        {{"--frames", "0:1"}, "", 0, 0, nullptr},
    };
    // Each case is parsed, and an accepted one is then resolved over a fixed run of 36 frames.
    for (auto c : cases) {
        std::string line;
        for (const std::string& w : c.args)
            line += w + " ";
        SCOPED_TRACE(line);
        Options opts = options_of(c.args);
        CaptureSettings s;
        testing::internal::CaptureStderr();
        const int ok = capture_settings_parse(&opts, &s);
        const std::string err = testing::internal::GetCapturedStderr();
        // Which refusal line is expected depends on the first two words. Without --render first
        // the option is refused on its own. With "a.mp4" it is refused as being for PNG frames
        // only. Otherwise the expected line is the format message quoting the value.
        if (c.message) {
            EXPECT_EQ(ok, 0);
            if (c.args[0] != "--render")
                EXPECT_EQ(err, "--frames needs --render OUT\n");
            else if (c.args[1] == "a.mp4")
                EXPECT_EQ(err,
                          "--frames: only PNG frames (OUT a folder) resume or are numbered, "
                          "not 'a.mp4'\n");
            else
                EXPECT_EQ(err, "--frames: '" + std::string(c.message) + bad);
            continue;
        }
        // On an unexpected refusal, the captured stderr is shown with the failure.
        ASSERT_EQ(ok, 1) << err;
        // From stays 0, since no case gives --from. To is fixed at 3.6 s and the rate at 10 fps,
        // so the whole run is 3.6 × 10 = 36 frames whatever the defaults are.
        s.to = 3.6;
        s.to_given = 1;
        s.fps = 10;
        testing::internal::CaptureStderr();
        // A soundtrack length of 0 is passed because --to is set just above; every expected result
        // here follows from 0 to 3.6 s alone.
        const int resolved = capture_resolve_end(&s, 0.0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
        // A first of -1 marks the case that resolving refuses. In "36:1", FIRST is 36, but the
        // last of 36 frames is frame 35.
        EXPECT_EQ(resolved, c.first >= 0 ? 1 : 0);
        if (!resolved)
            continue;
        // total_frames counts the whole run, while first_frame and frame_count give the slice. For
        // example, "30:99999999" is cut to 36 − 30 = 6 frames, 30 to 35.
        EXPECT_EQ(s.total_frames, 36);
        EXPECT_EQ(s.first_frame, c.first);
        EXPECT_EQ(s.frame_count, c.count);
        // The run's frame 0 is the whole run's frame FIRST, under its number.
        EXPECT_EQ(capture_file_number(&s, 0), s.start_number + c.first);
        EXPECT_EQ(capture_file_number(&s, c.count - 1), s.start_number + c.first + c.count - 1);
    }
}

// Without --to, the end is the soundtrack's length, or 80 s when that length is 0. A run that
// would hold no frame is refused.
TEST(CaptureSettings, EndComesFromTheSoundtrackUnlessGiven)
{
    // Each case gives the settings to resolve, the soundtrack's length, whether resolving
    // succeeds, the end it leaves in s.to and the frame count expected on success.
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
    // The worked cases are: 78 s at 60 fps gives 4680 frames; 10 to 78 s at 24 fps gives 68 × 24 =
    // 1632; 0 to 100 s at 30 fps gives 3000; 0.001 s at 60 fps gives 0.06, which rounds to no
    // frame and is refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " " << c.to << " " << c.soundtrack);
        CaptureSettings s;
        // Zeroing the settings leaves first_frame and frames_asked at 0, so the whole range is
        // resolved and only the fields set below decide the result.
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
        // Success must be silent, and a refusal must say why on stderr.
        EXPECT_EQ(err.empty(), c.ok == 1) << err;
        // The end is checked even on refusal. In the "--from at the end" case, from 78 to the
        // soundtrack's 78 s leaves s.to at 78 and is refused.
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
    // The frame count is (to − from) × fps rounded to the nearest whole frame. For example, 0.75 s
    // × 7 = 5.25 gives 5, 0.4 s × 13 gives 5, and 86400 × 240 gives 20736000. The pair 1/120 and
    // 1/121 of a second at 60 fps brackets half a frame: the first gives 1 and the second gives 0.
    const struct {
        double from, to;
        int fps;
        long frames;
    } cases[] = {
        {0.0, 78.0, 60, 4680},     {1.25, 2.0, 7, 5},         {61.3, 61.7, 13, 5},
        {0.0, 1.0 / 120.0, 60, 1}, {0.0, 1.0 / 121.0, 60, 0}, {0.0, 86400.0, 240, 20736000},
    };
    // The from and to values are printed with a failure, because the rate alone does not identify
    // the case.
    for (const auto& c : cases)
        EXPECT_EQ(capture_frame_count(c.from, c.to, c.fps), c.frames) << c.from << " " << c.to;
}

TEST(SteppedTimeline, FrameIIsExactlyFromPlusIOverFps)
{
    // Each case is an origin, a rate and the index of the frame stepped to. The cases include
    // origins such as 0.1 and 61.3 that are not exact in binary, and a last frame just under 86400
    // s.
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
        // The comparison is exact, so the timeline's position must come out bit for bit as this
        // single division and addition of the index over the rate. stepped_time must give the same
        // value.
        const double want = c.origin + (double)c.index / (double)c.rate;
        EXPECT_EQ(timeline_position(&tl), want) << c.origin << " + " << c.index << "/" << c.rate;
        EXPECT_EQ(stepped_time(c.origin, c.rate, c.index), want);
        // The frame time is one step, 1/rate, and not the wall time between calls.
        EXPECT_EQ(timeline_frame_time(&tl), 1.0 / c.rate);
        // The wall clock moves nothing; there is no transport.
        EXPECT_EQ(timeline_advance(&tl, 1234.5), want);
        EXPECT_EQ(timeline_frame_time(&tl), 1.0 / c.rate);
        // Play and seek are both refused with 0 on a stepped timeline, and the position is
        // unchanged after the seek.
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
    // These are the frame indices the sink accepted, in the order it was called.
    std::vector<long> indices;
    // This is the first byte of each accepted frame. The test fills frame i with i & 255, so the
    // byte shows that the buffer handed over holds that frame's contents.
    std::vector<unsigned char> first_bytes;
    long fail_at = -1;
};

// This is the writer's sink callback: user is the KeptFrames, and returning 0 reports a failed
// frame.
int keep_frame(void* user, const unsigned char* rgba, int width, int height, long index)
{
    KeptFrames* k = (KeptFrames*)user;
    // Every frame must arrive at the 3x2 size the writer was started with.
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    // The failing frame is not recorded, so indices holds exactly the frames before it.
    if (index == k->fail_at)
        return 0;
    k->indices.push_back(index);
    k->first_bytes.push_back(rgba[0]);
    return 1;
}

// After a sink failure the writer takes no more frames, and finishing reports the failure.
TEST(FrameWriter, WritesEveryFrameInOrderOrStopsAtTheFirstFailure)
{
    // Each case gives the frames submitted, the index the sink fails at (-1 for never), the value
    // finishing must return and how many frames the sink accepted. Failing at 17 of 50, for
    // example, leaves frames 0 to 16 written and finishing returns 0.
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
        // The writer is started with a 3x2 frame size and keep_frame as its sink, with the
        // KeptFrames as the sink's user pointer.
        ASSERT_EQ(frame_writer_start(&fw, 3, 2, 2, keep_frame, &kept), 1);
        for (long i = 0; i < c.frames; ++i) {
            // A null buffer means the writer has failed, so the loop stops submitting.
            unsigned char* b = frame_writer_acquire(&fw);
            if (!b)
                break;  // a failed writer takes no more
            // 3 × 2 × 4 = 24 bytes is one whole RGBA frame of 3x2, filled with the frame's index
            // modulo 256.
            memset(b, (int)(i & 255), 3 * 2 * 4);
            frame_writer_submit(&fw, b, i);
        }
        // Finishing with 0 returns 1 only when every submitted frame was written.
        EXPECT_EQ(frame_writer_finish(&fw, 0), c.finished);
        // Once finished, the writer's queue is released and set to null.
        EXPECT_EQ(fw.queue, nullptr);
        // written counts only the frames the sink accepted.
        EXPECT_EQ(fw.written, c.written);
        ASSERT_EQ((long)kept.indices.size(), c.written);
        // Frames must reach the sink in submission order, each with its own contents. With at most
        // 50 frames, i & 255 is i itself.
        for (long i = 0; i < c.written; ++i) {
            EXPECT_EQ(kept.indices[(size_t)i], i);
            EXPECT_EQ(kept.first_bytes[(size_t)i], (unsigned char)i);
        }
        // A second finish does nothing and returns 0.
        EXPECT_EQ(frame_writer_finish(&fw, 0), 0);  // twice: nothing
    }
}

TEST(FrameWriter, PngFramesAreNamedByIndexAndLeaveNoPartFile)
{
    // A fresh temporary folder is used, so no earlier frame or part file stands in it.
    support::TempDir dir("quillmere_png");
    ASSERT_FALSE(dir.path().empty());
    const char* folder = dir.path().c_str();
    // The PNG sink state is zeroed except for its folder, as a new capture's would be.
    PngFolder png;
    memset(&png, 0, sizeof(png));
    png.folder = folder;
    // The 2x2 RGBA picture holds a red, a green, a blue and a grey-brown pixel, all opaque.
    const unsigned char rgba[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 8, 7, 255};
    // These indices run from 0 up to 1234567, which has more digits than six-digit names hold.
    const long indices[] = {0, 7, 123456, 1234567};
    for (long index : indices) {
        ASSERT_EQ(write_png_frame(&png, rgba, 2, 2, index), 1);
        char path[4200];
        // The path comes from the same naming function the writer uses, so the test finds the file
        // under whatever name the index gets.
        ASSERT_EQ(png_frame_path(path, sizeof(path), folder, index), 1);
        FILE* f = fopen(path, "rb");
        ASSERT_NE(f, nullptr) << path;
        unsigned char head[8] = {0};
        EXPECT_EQ(fread(head, 1, 8, f), 8u);
        fclose(f);
        // These are the 8 signature bytes that every PNG file starts with.
        EXPECT_EQ(memcmp(head, "\x89PNG\r\n\x1a\n", 8), 0);
        const std::string part = std::string(path) + ".part";
        // After a successful write no ".part" file may remain beside the frame.
        EXPECT_NE(access(part.c_str(), F_OK), 0) << part;
        // Each frame is removed after its checks, before the next index is written.
        remove(path);
    }
    char path[64];
    // The folder and the index are joined with a slash, and the index is padded to six digits:
    // "out/frame_000042.png".
    EXPECT_EQ(png_frame_path(path, sizeof(path), "out", 42), 1);
    EXPECT_STREQ(path, "out/frame_000042.png");
    // That name is 20 characters and needs 21 bytes with its NUL, so a 10-byte buffer is refused
    // with 0.
    EXPECT_EQ(png_frame_path(path, 10, "out", 42), 0);  // does not fit
    // Releasing frees the sink's RGB buffer and sets its pointer to null.
    png_folder_release(&png);
    EXPECT_EQ(png.rgb, nullptr);
}

// ---------------------------------------------------------------------------
// What a resume checks in the folder
// ---------------------------------------------------------------------------

// The bytes of a frame as the PNG sink writes it: width x height, a gradient.
std::string png_frame_bytes(int width, int height)
{
    // A temporary folder holds the frame only until its bytes have been read into memory.
    support::TempDir dir("quillmere_png_check");
    PngFolder png;
    memset(&png, 0, sizeof(png));
    png.folder = dir.path().c_str();
    // The gradient gives byte i the value i × 7 + i / 13 modulo 256, so the pixels vary enough to
    // give a real image stream.
    std::vector<unsigned char> rgba((size_t)width * (size_t)height * 4);
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = (unsigned char)(i * 7 + i / 13);
    // The frame is written as index 0 and then read back, whole and in binary, from that index's
    // path.
    EXPECT_EQ(write_png_frame(&png, rgba.data(), width, height, 0), 1);
    png_folder_release(&png);
    char path[4200];
    png_frame_path(path, sizeof(path), dir.path().c_str(), 0);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// PNG's chunk CRC over the bytes at [at, at + size), written after them: a
// changed field that a frame of another kind would carry, CRC and all.
void reseal_chunk(std::string& png, size_t at, size_t size)
{
    // This is the CRC-32 PNG uses (reflected polynomial 0xedb88320, starting at all ones and
    // inverted at the end), taken over the chunk's type and data but not its length.
    uint32_t crc = 0xffffffffu;
    for (size_t i = at; i < at + size; ++i) {
        crc ^= (unsigned char)png[i];
        for (int k = 0; k < 8; ++k)
            crc = crc & 1u ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
    }
    crc ^= 0xffffffffu;
    // The CRC is stored big-endian right after the covered bytes: byte k gets bits 31−8k down to
    // 24−8k.
    for (int k = 0; k < 4; ++k)
        png[at + size + (size_t)k] = (char)(crc >> (24 - 8 * k));
}

TEST(CaptureFolder, AKeptPngFrameMustBeWholeOfTheRunsSize)
{
    // The kept frame is a real 64x36 frame as the sink writes it.
    const std::string frame = png_frame_bytes(64, 36);
    // More than 100 bytes makes the "cut to 100 bytes" case a cut inside the frame.
    ASSERT_GT(frame.size(), 100u);
    // IHDR's fields start after the signature (8) and the chunk's length and type (8).
    const size_t ihdr = 16;
    // IHDR's data holds width (0–3), height (4–7), bit depth (8) and colour type (9). Colour type
    // 6 is RGBA.
    std::string colour = frame;
    colour[ihdr + 9] = 6;  // RGBA
    // This reseals from the chunk type at byte 12 over 4 + 13 bytes, so the CRC matches and only
    // the colour type is wrong.
    reseal_chunk(colour, 12, 4 + 13);
    std::string flipped = frame;
    // The middle byte has one bit flipped and no reseal, so that chunk's CRC no longer matches.
    flipped[frame.size() / 2] ^= 0x10;  // inside the image data
    // A zero-length tEXt chunk is inserted before the last 12 bytes, which are IEND's length, type
    // and CRC. Resealing over its 4-byte type makes it a well-formed chunk, so only its kind is
    // wrong.
    std::string extra_chunk = frame.substr(0, frame.size() - 12) + std::string("\0\0\0\0tEXt\0\0\0\0", 12) +
                              frame.substr(frame.size() - 12);
    reseal_chunk(extra_chunk, frame.size() - 12 + 4, 4);
    // Each case pairs bytes with the size the run expects and the reason check must give. A null
    // reason means the frame is whole.
    const struct {
        const char* what;
        std::string bytes;
        int width, height;
        const char* why;  // null: whole
    } cases[] = {
        {"as written", frame, 64, 36, nullptr},
        {"zero bytes", "", 64, 36, "not a PNG file"},
        {"cut to 100 bytes", frame.substr(0, 100), 64, 36, "cut short"},
        {"without its IEND", frame.substr(0, frame.size() - 12), 64, 36, "cut short"},
        {"a byte after its end", frame + "x", 64, 36, "bytes after its end"},
        {"of another size", frame, 128, 72, "64x36, not 128x72"},
        {"one byte changed", flipped, 64, 36, "a chunk's CRC does not match its bytes"},
        {"RGBA", colour, 64, 36, "not 8-bit RGB as the capture writes it"},
        {"a chunk the capture does not write", extra_chunk, 64, 36, "a chunk the capture does not write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char why[128] = "";
        const int whole = capture_png_check((const unsigned char*)c.bytes.data(), c.bytes.size(), c.width,
                                            c.height, why, sizeof(why));
        EXPECT_EQ(whole, c.why ? 0 : 1);
        if (c.why) {
            EXPECT_STREQ(why, c.why);
        }
        // Every case, even the frame with one byte or one chunk too many, stays within the size
        // bound capture_png_max_bytes gives for 64x36.
        EXPECT_LE(c.bytes.size(), capture_png_max_bytes(64, 36));
    }
    // Cut anywhere, it is never whole.
    for (size_t n = 0; n < frame.size(); ++n) {
        char why[128];
        ASSERT_EQ(capture_png_check((const unsigned char*)frame.data(), n, 64, 36, why, sizeof(why)), 0) << n;
    }
}

// The record is built field by field, so each test can state the six values a record carries.
CaptureRecord record(int width, int height, int supersample, int fps, double from, long start)
{
    CaptureRecord r;
    r.width = width;
    r.height = height;
    r.supersample = supersample;
    r.fps = fps;
    r.from = from;
    r.start_number = start;
    return r;
}

TEST(CaptureFolder, TheRecordReadsBackAsWrittenAndNothingElseIsOne)
{
    // The records reach the bounds: 1x1 at supersample 4 and 240 fps, 7680x4320 at from 86400 with
    // start 99999999, and a from with fifteen significant digits. The text must carry that from so
    // it reads back as the same double.
    const CaptureRecord records[] = {record(64, 36, 1, 10, 0.0, 0), record(1, 1, 4, 240, 0.1, 7),
                                     record(7680, 4320, 2, 1, 86400.0, 99999999),
                                     record(3, 5, 1, 60, 12.3456789012345, 0)};
    for (const CaptureRecord& r : records) {
        char text[512];
        // A 512-byte buffer holds any of these records.
        ASSERT_EQ(capture_record_format(&r, text, sizeof(text)), 1);
        SCOPED_TRACE(text);
        CaptureRecord back;
        // The record is parsed from exactly the text's characters, without its NUL.
        ASSERT_EQ(capture_record_parse(text, strlen(text), &back), 1);
        // Field by field: the record's padding differs where long is 32 bits.
        EXPECT_EQ(back.width, r.width);
        EXPECT_EQ(back.height, r.height);
        EXPECT_EQ(back.supersample, r.supersample);
        EXPECT_EQ(back.fps, r.fps);
        EXPECT_EQ(back.from, r.from);
        EXPECT_EQ(back.start_number, r.start_number);
        // The same text followed by its NUL is also accepted.
        EXPECT_EQ(capture_record_parse(text, strlen(text) + 1, &back), 1);  // with its NUL
    }
    char text[512];
    const CaptureRecord r = record(64, 36, 1, 10, 1.5, 15);
    ASSERT_EQ(capture_record_format(&r, text, sizeof(text)), 1);
    // The layout is exact: a header line, then the size, supersample, fps, from and start-number
    // lines in this order, each ending in a newline.
    EXPECT_STREQ(text,
                 "quillmere capture record\nsize 64x36\nsupersample 1\nfps 10\nfrom 1.5\n"
                 "start-number 15\n");
    const std::string good = text;
    // Each of these entries differs from a written record in one way, such as an empty text, a
    // last line without its newline, an extra line, lines out of order, a value out of bounds, a
    // doubled space or a value written otherwise. The entry with a NUL inside is built with an
    // explicit length, because building it from a C string alone would stop at the NUL.
    const std::string bad[] = {
        "",
        good.substr(0, good.size() - 1),  // the last line's end cut
        good + "more 1\n",
        "quillmere capture record\nsize 64x36\nfps 10\nsupersample 1\nfrom 1.5\nstart-number 15\n",
        "quillmere capture record\nsize 0x36\nsupersample 1\nfps 10\nfrom 1.5\nstart-number 15\n",
        "quillmere capture record\nsize 64x36\nsupersample 5\nfps 10\nfrom 1.5\nstart-number 15\n",
        "quillmere capture record\nsize 64x36\nsupersample 1\nfps 241\nfrom 1.5\nstart-number 15\n",
        "quillmere capture record\nsize 64x36\nsupersample 1\nfps 10\nfrom -1\nstart-number 15\n",
        "quillmere capture record\nsize 64x36\nsupersample 1\nfps 10\nfrom 1e3\nstart-number 15\n",
        "quillmere capture record\nsize 64x36\nsupersample 1\nfps 10\nfrom 1.5\nstart-number 100000000\n",
        "quillmere capture record\nsize  64x36\nsupersample 1\nfps 10\nfrom 1.5\nstart-number 15\n",
        // Values the command line takes, written otherwise than the capture writes them.
        "quillmere capture record\nsize 64x36\nsupersample 1\nfps 10\nfrom 1.50\nstart-number 15\n",
        "quillmere capture record\nsize 64x36\nsupersample 1\nfps 10\nfrom 1.5\nstart-number 015\n",
        std::string(
            "quillmere capture record\nsize 64x36\0\nsupersample 1\nfps 10\nfrom 1.5\nstart-number 15\n", 82),
    };
    // Each of these texts must be refused.
    for (const std::string& b : bad) {
        SCOPED_TRACE(b);
        CaptureRecord back;
        EXPECT_EQ(capture_record_parse(b.data(), b.size(), &back), 0);
    }
}

// Two records are the same when every file number shows the same picture: same size, supersample
// and rate, and from − start_number/fps equal. For example, 2.0 − 20/10 = 0 = 0 − 0/10 and 0.3 −
// 3/10 = 0. Otherwise both texts list the options that differ.
TEST(CaptureFolder, RecordsAreTheSameWhenEveryFileNumberShowsTheSamePicture)
{
    const CaptureRecord was = record(64, 36, 1, 10, 0.0, 0);
    // A null was_text marks records that match. Otherwise the two strings are exactly the
    // differing options, as each capture would have given them.
    const struct {
        CaptureRecord now;
        const char* was_text;  // null: the same pictures
        const char* now_text;
    } cases[] = {
        {record(64, 36, 1, 10, 0.0, 0), nullptr, nullptr},
        // Ranges joined with --start-number: file N at N/10 s in each.
        {record(64, 36, 1, 10, 2.0, 20), nullptr, nullptr},
        {record(64, 36, 1, 10, 0.3, 3), nullptr, nullptr},
        {record(128, 72, 1, 10, 0.0, 0), "--size 64x36", "--size 128x72"},
        {record(64, 36, 2, 10, 0.0, 0), "--supersample 1", "--supersample 2"},
        {record(64, 36, 1, 20, 0.0, 0), "--fps 10", "--fps 20"},
        {record(64, 36, 1, 10, 0.5, 0), "--from 0", "--from 0.5"},
        {record(64, 36, 1, 10, 0.0, 5), "--start-number 0", "--start-number 5"},
        {record(64, 36, 1, 10, 2.0, 21), "--from 0 --start-number 0", "--from 2 --start-number 21"},
        {record(128, 72, 1, 20, 0.0, 0), "--size 64x36 --fps 10", "--size 128x72 --fps 20"},
        // At another rate the same --from still gives other pictures.
        {record(64, 36, 1, 20, 2.0, 20), "--fps 10 --from 0 --start-number 0",
         "--fps 20 --from 2 --start-number 20"},
    };
    for (const auto& c : cases) {
        char was_text[256], now_text[256];
        // Both text buffers are 256 bytes, so the one size passed holds for each.
        const int same = capture_record_same(&was, &c.now, was_text, now_text, sizeof(was_text));
        SCOPED_TRACE(c.now_text ? c.now_text : "same");
        EXPECT_EQ(same, c.was_text ? 0 : 1);
        // Records that match must leave both texts empty.
        EXPECT_STREQ(was_text, c.was_text ? c.was_text : "");
        EXPECT_STREQ(now_text, c.now_text ? c.now_text : "");
    }
}

TEST(FileLock, ASecondTakerIsRefusedWithTheHoldersProcessIdUntilItsRelease)
{
    support::TempDir dir("quillmere_lock");
    ASSERT_FALSE(dir.path().empty());
    // The lock file lives in a fresh folder, so nothing else holds it.
    const std::string path = dir.path() + "/.lock";
    FileLock first, second;
    long holder = -1;
    // Taking the lock returns 0 and sets the holder to 0 when nobody else holds it.
    ASSERT_EQ(file_lock_take(&first, path.c_str(), &holder), 0);
    EXPECT_EQ(holder, 0);
    // A handle of its own is another taker, even in the same process.
    EXPECT_EQ(file_lock_take(&second, path.c_str(), &holder), EAGAIN);
    EXPECT_EQ(holder, (long)getpid());
    EXPECT_EQ(second.held, 0);
    file_lock_release(&first);
    // Once the first handle is released, the second can take the lock.
    EXPECT_EQ(file_lock_take(&second, path.c_str(), &holder), 0);
    file_lock_release(&second);
    file_lock_release(&second);  // twice is harmless
}

#ifndef _WIN32

// The whole content of a file; "<missing>" when it cannot be read.
std::string file_text(const std::string& path)
{
    // A file that cannot be opened reads as "<missing>", a text no written file here contains.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Writes `text` into `path`, replacing it; `mode` its permissions.
void write_file(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before chmod runs.
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// 1 when `path` is there, a link counting as itself.
bool exists(const std::string& path)
{
    // lstat does not follow a link, so a dangling link still counts as present.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool is_link(const std::string& path)
{
    struct stat st;
    // This is true only for a link itself, whether or not its target exists.
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(FrameWriter, PngPartNamesAlreadyTakenAreNeverWrittenThrough)
{
    // What stands at frame_000000.png.part before the frame is written: a
    // link to a file of someone else's, a link to nothing (following it
    // would create the target), or another capture's part file.
    const struct {
        // Each case says whether a link stands at the part name, and whether the link's target
        // file exists.
        const char* what;
        bool link;
        bool target_exists;
    } cases[] = {{"a link to a file", true, true},
                 {"a dangling link", true, false},
                 {"another capture's part file", false, false}};
    // Each case gets its own folder, so nothing planted in one case reaches another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir dir("quillmere_png_part");
        ASSERT_FALSE(dir.path().empty());
        const std::string victim = dir.path() + "/victim";
        const std::string folder = dir.path() + "/frames";
        const std::string part = folder + "/frame_000000.png.part";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        // The victim file is created only for the case whose link should lead to a file.
        if (c.target_exists)
            write_file(victim, "keep me");
        if (c.link) {
            // The link is planted at the part name, pointing at the victim.
            ASSERT_EQ(symlink(victim.c_str(), part.c_str()), 0);
        } else {
            write_file(part, "half a frame");
        }

        PngFolder png;
        memset(&png, 0, sizeof(png));
        png.folder = folder.c_str();
        const unsigned char rgba[4] = {1, 2, 3, 255};
        // The write must be refused, and its failure must name the part file and its folder.
        EXPECT_EQ(write_png_frame(&png, rgba, 1, 1, 0), 0);
        EXPECT_EQ(std::string(png.failure),
                  part + " exists: another capture is writing in " + folder + " (remove it if none is)");
        // The victim must keep its text, or stay absent when the link dangled, so the link was not
        // followed to write or to create it.
        EXPECT_EQ(file_text(victim), c.target_exists ? "keep me" : "<missing>");
        // Whatever stood at the part name stays there, as a link or as a plain file.
        EXPECT_EQ(is_link(part), c.link);  // left as it was
        // Neither must a finished frame appear.
        EXPECT_FALSE(exists(folder + "/frame_000000.png"));
        png_folder_release(&png);
    }
}

TEST(FrameWriter, PngFrameOnAFullDiskFailsWithTheReasonAndLeavesNothing)
{
    // Writes fail once the file would pass the limit: at the first byte, or
    // part of the way through the frame.
    const long limits[] = {0, 60, 2000};
    for (long limit : limits) {
        SCOPED_TRACE(limit);
        support::TempDir dir("quillmere_png_full");
        ASSERT_FALSE(dir.path().empty());
        PngFolder png;
        memset(&png, 0, sizeof(png));
        png.folder = dir.path().c_str();
        // Noise, so that the PNG file is larger than every limit.
        std::vector<unsigned char> rgba(64 * 64 * 4);
        // A linear congruential sequence is used, and each byte takes the top 8 bits of the next
        // state. The noise leaves the compressed file above 2000 bytes.
        unsigned state = 12345;
        for (unsigned char& b : rgba)
            b = (unsigned char)((state = state * 1103515245u + 12345u) >> 24);
        int ok = 0;
        {
            // The limit holds only inside this block, so the checks after it run without it. Where
            // no limit can be set, the case is skipped.
            support::FileSizeLimit full(limit);
            if (!full.active())
                GTEST_SKIP() << "no file size limit here";
            // The frame is written as index 3, so its part and final names end in frame_000003.
            ok = write_png_frame(&png, rgba.data(), 64, 64, 3);
        }
        EXPECT_EQ(ok, 0);
        const std::string part = dir.path() + "/frame_000003.png.part";
        // The failure names the part file and EFBIG's text, the error a write past the file size
        // limit gets.
        EXPECT_EQ(std::string(png.failure), "cannot write " + part + ": " + strerror(EFBIG));
        // No part file and no frame may be left after the failure.
        EXPECT_FALSE(exists(part));
        EXPECT_FALSE(exists(dir.path() + "/frame_000003.png"));
        png_folder_release(&png);
    }
}

// ---------------------------------------------------------------------------
// The encoder's process and files (stand-in encoders)
// ---------------------------------------------------------------------------

// Far less than any hang these tests catch (a stall limit of 60 s, an
// encoder that sleeps 600 s), and far more than a loaded machine needs.
const double kHangBound = 20.0;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    // This gives the elapsed steady-clock time in seconds, unaffected by changes to the wall
    // clock.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// 1 while any process of group `group` is there kHangBound on (a signalled
// one takes a moment to go, and its reaper another).
bool group_alive(long group)
{
    const auto start = std::chrono::steady_clock::now();
    // kill with a negative pid and signal 0 only probes the process group. It succeeds while any
    // member is left, and sends nothing.
    while (kill(-(pid_t)group, 0) == 0) {
        // A group still present after kHangBound seconds counts as alive.
        if (seconds_since(start) > kHangBound)
            return true;
        // The group is polled every 10 ms.
        usleep(10000);
    }
    return false;
}

// A stand-in encoder: a shell script at `path` with `body`.
std::string stand_in(const support::TempDir& dir, const char* name, const char* body)
{
    const std::string path = dir.path() + "/" + name;
    // Mode 0755 makes the script executable, and its first line names /bin/sh as the interpreter.
    write_file(path, std::string("#!/bin/sh\n") + body, 0755);
    return path;
}

TEST(EncoderProcess, FramesIntoThePipeEndAsTheEncoderBehaves)
{
    support::TempDir dir("quillmere_encoder");
    ASSERT_FALSE(dir.path().empty());
    // 40 frames of 128x128 (64 KB): far more than a pipe holds.
    const int side = 128;
    const size_t frame = side * side * 4;
    const int frames = 40;
    // Each case is a script and the stall limit for writes. It also gives the result of the first
    // write that does not go through, how many frames may be written before it and the exit code
    // child_finish must return.
    const struct {
        const char* name;
        const char* body;
        double stall_seconds;
        ChildWrite result;   // of the first write that does not go through
        int frames_written;  // before it (at most)
        int exit_code;       // from child_finish without a wait limit
    } cases[] = {
        {"reads_all", "cat >/dev/null\n", 5.0, CHILD_WROTE, frames, 0},
        {"reads_slowly",
         "while [ \"$(dd bs=65536 count=1 2>/dev/null | wc -c)\" -gt 0 ]; do sleep 0.01; done\n", 5.0,
         CHILD_WROTE, frames, 0},
        {"exits_0", "exit 0\n", 5.0, CHILD_BROKEN, 1, 0},
        {"exits_1", "exit 1\n", 5.0, CHILD_BROKEN, 1, 1},
        {"never_reads", "sleep 600\n", 0.5, CHILD_STALLED, 1, -1},
    };
    std::vector<unsigned char> bytes(frame, 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string program = stand_in(dir, c.name, c.body);
        const char* argv[] = {program.c_str(), nullptr};
        ChildProcess child;
        // No files are passed to the child, only its standard input pipe.
        ASSERT_EQ(child_start(&child, argv, nullptr, 0), 1);
        // The child's process id is kept as its group's id for the check that the group has gone.
        const long group = child.pid;
        // The pause gives a script that exits at once time to be gone before the first write.
        if (c.result == CHILD_BROKEN)
            usleep(200000);  // it has gone by the first write
        EncoderPipe pipe;
        // The pipe state is zeroed and then given the child and its stall limit.
        memset(&pipe, 0, sizeof(pipe));
        pipe.child = &child;
        pipe.stall_seconds = c.stall_seconds;
        const auto start = std::chrono::steady_clock::now();
        int written = 0;
        // Frames are written until one fails or all 40 have gone.
        while (written < frames && write_frame_to_pipe(&pipe, bytes.data(), side, side, written))
            ++written;
        EXPECT_EQ(pipe.result, c.result);
        if (c.result == CHILD_WROTE) {
            EXPECT_EQ(written, frames);
        } else {
            EXPECT_LE(written, c.frames_written);
        }
        // A broken pipe reports EPIPE, and no other result sets an error.
        EXPECT_EQ(pipe.error, c.result == CHILD_BROKEN ? EPIPE : 0);
        if (c.result == CHILD_STALLED) {
            // A stall must be reported no sooner than its limit, and well before kHangBound beyond
            // it.
            const double took = seconds_since(start);
            EXPECT_GE(took, c.stall_seconds);
            EXPECT_LT(took, c.stall_seconds + kHangBound);
        }
        // An encoder that never reads is ended with its own children.
        const double wait = c.result == CHILD_STALLED ? 0.0 : -1.0;
        EXPECT_EQ(child_finish(&child, wait), c.exit_code);
        EXPECT_FALSE(child.running);
        // The group must have gone, including a child the script started, such as its sleep.
        EXPECT_FALSE(group_alive(group));
    }
}

TEST(EncoderProcess, EndingWaitsAsLongAsAskedThenEndsTheWholeGroup)
{
    support::TempDir dir("quillmere_encoder_end");
    ASSERT_FALSE(dir.path().empty());
    // Closes its input at once but lives on, with a child of its own; or
    // ignores SIGTERM, so only the kill that follows ends it.
    const struct {
        const char* name;
        const char* body;
    } cases[] = {
        {"lingers", "exec 0<&-\nsleep 600 &\nwait\n"},
        {"ignores_sigterm", "trap '' TERM\nexec 0<&-\nsleep 600 &\nwait\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string program = stand_in(dir, c.name, c.body);
        const char* argv[] = {program.c_str(), nullptr};
        ChildProcess child;
        ASSERT_EQ(child_start(&child, argv, nullptr, 0), 1);
        const long group = child.pid;
        const auto start = std::chrono::steady_clock::now();
        // Finishing waits the 0.3 s limit, then ends the group and returns -1.
        EXPECT_EQ(child_finish(&child, 0.3), -1);
        const double took = seconds_since(start);
        // The full limit must have passed before the group was ended, and the whole call must end
        // well within kHangBound.
        EXPECT_GE(took, 0.3);
        EXPECT_LT(took, kHangBound);
        // The background sleep must go along with the script.
        EXPECT_FALSE(group_alive(group));
    }
    ChildProcess none;
    // A zeroed ChildProcess is not running, so finishing it does nothing and returns -1.
    memset(&none, 0, sizeof(none));
    EXPECT_EQ(child_finish(&none, -1.0), -1);  // not running: nothing
}

// A stop signal comes while a write waits on an encoder that never reads:
// 0 when the write and the wait for the encoder end at once, with the
// encoder's whole group; else the number of the check that failed.
int stop_a_blocked_write()
{
    // Each check that fails returns its own code from 10 to 15, and 0 means all passed.
    support::TempDir dir("quillmere_encoder_stop");
    const std::string program = stand_in(dir, "never_reads", "sleep 600\n");
    const char* argv[] = {program.c_str(), nullptr};
    ChildProcess child;
    if (child_start(&child, argv, nullptr, 0) != 1)
        return 10;
    const long group = child.pid;
    // The stop signal must be recorded rather than ending the process, so the SIGTERM sent below
    // can be read back through stop_signal.
    catch_stop_signals();
    // 1 MiB, more than the pipe holds, so the write blocks on an encoder that never reads.
    std::vector<unsigned char> bytes(1 << 20, 1);  // more than the pipe holds
    // A detached thread sends SIGTERM to this process 300 ms in, while the write is blocked.
    std::thread([] {
        usleep(300000);
        kill(getpid(), SIGTERM);
    }).detach();
    const auto start = std::chrono::steady_clock::now();
    // The write's own limit is 60 s. Only the stop signal can end it as CHILD_STOPPED within
    // kHangBound.
    if (child_write(&child, bytes.data(), bytes.size(), 60.0) != CHILD_STOPPED)
        return 11;
    if (seconds_since(start) > kHangBound)
        return 12;
    if (stop_signal() != SIGTERM)
        return 13;
    // With the stop flag set, a finish without a wait limit must still return -1 promptly.
    if (child_finish(&child, -1.0) != -1 || seconds_since(start) > kHangBound)
        return 14;
    return group_alive(group) ? 15 : 0;
}

TEST(EncoderProcess, AStopSignalEndsABlockedWriteAndTheWaitAtOnce)
{
    // In a process of its own: the stop flag, once set, stays set.
    EXPECT_EXIT(exit(stop_a_blocked_write()), testing::ExitedWithCode(0), "");
}

TEST(EncoderFiles, CreatedOnlyWhereNothingStandsAndNeverThroughALink)
{
    const struct {
        const char* what;
        // The file must be created only where nothing stands: any link, dangling or not, or any
        // file there gives EEXIST.
        int planted;  // 0 nothing, 1 a link to a file, 2 a dangling link, 3 a file
        int error;
    } cases[] = {{"nothing there", 0, 0},
                 {"a link to a file", 1, EEXIST},
                 {"a dangling link", 2, EEXIST},
                 {"a file", 3, EEXIST}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir dir("quillmere_encoder_file");
        ASSERT_FALSE(dir.path().empty());
        // The path has ".part" after the output's name, like an encoder's file in progress.
        const std::string path = dir.path() + "/out.mp4.part";
        const std::string victim = dir.path() + "/victim";
        if (c.planted == 1)
            write_file(victim, "keep me");
        if (c.planted == 1 || c.planted == 2) {
            ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
        }
        if (c.planted == 3)
            write_file(path, "another capture's");
        ChildFile f;
        // Descriptor 3 is the number the child will use for the file. The call returns 0 or the
        // errno of the refusal.
        EXPECT_EQ(child_file_create(&f, path.c_str(), 3), c.error);
        // The open flag is set only when the file was created.
        EXPECT_EQ(f.open, c.error == 0);
        // The victim keeps its text, or stays absent when the link dangled, so no link was
        // followed.
        EXPECT_EQ(file_text(victim), c.planted == 1 ? "keep me" : "<missing>");
        // A planted link stays in place after the refusal.
        EXPECT_EQ(is_link(path), c.planted == 1 || c.planted == 2);
        if (c.error == 0) {
            // The child reaches the file through its descriptor's name, not through the path,
            // which can change.
            EXPECT_STREQ(f.child_path, "/dev/fd/3");
            // Right after creation the path still names the file that was opened.
            EXPECT_EQ(child_file_is_at(&f, path.c_str()), 1);
        }
        // Closing clears the open flag, whether or not the create succeeded.
        child_file_close(&f);
        EXPECT_EQ(f.open, 0);
    }
}

TEST(EncoderFiles, TheChildReachesThemThroughItsDescriptorsWhateverTheNamesBecome)
{
    support::TempDir dir("quillmere_encoder_fds");
    ASSERT_FALSE(dir.path().empty());
    const std::string in_path = dir.path() + "/in.pcm";
    const std::string out_path = dir.path() + "/out.part";
    ChildFile in, out;
    // The output gets descriptor 3 and the sound input gets descriptor 4 in the child.
    ASSERT_EQ(child_file_create(&out, out_path.c_str(), 3), 0);
    ASSERT_EQ(child_file_create(&in, in_path.c_str(), 4), 0);
    // The 11 bytes of "sound bytes" go to the input file while it is still open.
    ASSERT_EQ(child_file_write(&in, "sound bytes", 11), 0);
    // The sound loses its name; the output's name is swapped for a link.
    EXPECT_EQ(child_file_unlink_open(&in, in_path.c_str()), 1);
    EXPECT_FALSE(exists(in_path));
    const std::string moved = dir.path() + "/moved";
    const std::string victim = dir.path() + "/victim";
    write_file(victim, "keep me");
    // The output file is moved away, and a link to the victim takes its old name.
    ASSERT_EQ(rename(out_path.c_str(), moved.c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), out_path.c_str()), 0);
    // The old name no longer refers to the opened file, so this check gives 0.
    EXPECT_EQ(child_file_is_at(&out, out_path.c_str()), 0);

    // The script copies the sound through its /dev/fd name into the output's /dev/fd name.
    const std::string script = std::string("cat ") + in.child_path + " > " + out.child_path + "\n";
    const std::string program = stand_in(dir, "copies", script.c_str());
    const char* argv[] = {program.c_str(), nullptr};
    // The files are passed in the order out, then in, each with its own descriptor number.
    ChildFile* files[] = {&out, &in};
    ChildProcess child;
    ASSERT_EQ(child_start(&child, argv, files, 2), 1);
    // The script must exit with 0.
    EXPECT_EQ(child_finish(&child, -1.0), 0);
    // The copy lands in the moved file, reached through its descriptor.
    EXPECT_EQ(file_text(moved), "sound bytes");  // our file, under whatever name
    // The link at the output's old name was not followed, so the victim keeps its text.
    EXPECT_EQ(file_text(victim), "keep me");
    // Both files are closed once the child has finished.
    child_file_close(&in);
    child_file_close(&out);
}

#endif

}  // namespace
