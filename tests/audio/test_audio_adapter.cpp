// The soundtrack player against the real miniaudio engine. With no sound
// server running, miniaudio plays on its null device, which still advances
// playback in real time, so positions, pauses and the end of a sound are real.
//
// Fixture files are made by the tests themselves in a private temp folder:
// WAV files written here, MP3 files encoded from them with lame.
#include "audio_adapter.h"
#include "child.h"
#include "sound_libraries.h"
#include "stderr_capture.h"
#include "temp_dir.h"
#include "wav.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// Leaks that are not the player's, for LeakSanitizer in sanitizer builds:
// before its null device, miniaudio probes the sound servers' libraries
// (ALSA, JACK, PulseAudio), which keep allocations of their own. They are
// pinned in memory below so that their frames can still be named here after
// miniaudio unloads them.
SUPPORT_SOUND_LIBRARY_SUPPRESSIONS("")

namespace {

// ---- fixtures -------------------------------------------------------------

// The folder of the fixture files, removed when the tests end.
const fs::path& fixture_dir()
{
    static support::TempDir dir("quillmere-audio");
    static const fs::path path = dir.path();
    if (path.empty()) {
        ADD_FAILURE() << "cannot make a temporary folder";
    }
    return path;
}

// A 16-bit PCM WAV of a sine tone.
void write_wav(const fs::path& path, int rate, int channels, double seconds, double hz)
{
    ASSERT_TRUE(support::write_sine_wav(path.string(), rate, channels, seconds, hz)) << path;
}

std::string first_bytes(const fs::path& path, size_t n)
{
    std::ifstream in(path, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    s.resize(static_cast<size_t>(in.gcount()));
    return s;
}

// An MP3 encoded by lame from a WAV tone, with or without an ID3v2 tag.
void write_mp3(const fs::path& path, int rate, int channels, double seconds, bool id3)
{
    const fs::path wav = path.string() + ".src.wav";
    write_wav(wav, rate, channels, seconds, 440.0);
    std::vector<std::string> lame = {"lame", "--quiet"};
    if (id3) {
        lame.insert(lame.end(), {"--add-id3v2", "--tt", "Vanterra"});
    }
    lame.insert(lame.end(), {wav.string(), path.string()});
    const support::ChildRun run = support::run_child(lame);
    ASSERT_EQ(run.status, 0) << run.err;
    fs::remove(wav);
    // The fixture must really be what its name says.
    ASSERT_EQ(first_bytes(path, 3) == "ID3", id3) << path;
}

// A fixture file, made on first use.
std::string fixture(const std::string& name, const std::function<void(const fs::path&)>& make)
{
    const fs::path path = fixture_dir() / name;
    if (!fs::exists(path)) {
        make(path);
    }
    return path.string();
}

// ---- helpers --------------------------------------------------------------

// A zero-filled player on the heap (the record holds the whole engine).
std::unique_ptr<AudioPlayer> empty_player()
{
    return std::make_unique<AudioPlayer>();
}

// The last line of `text`, with its newline. Sound libraries that miniaudio
// probes before falling back to its null device (ALSA, JACK) may chatter on
// stderr during engine start-up, before any message of the player's.
std::string last_line(const std::string& text)
{
    if (text.empty())
        return text;
    const size_t cut = text.find_last_of('\n', text.size() - 2);
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

size_t count_of(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Polls `cond` every 10 ms until it holds or `seconds` pass.
bool wait_for(const std::function<bool()>& cond, double seconds = 10.0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void sleep_s(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

ma_uint64 cursor_frames(AudioPlayer* p)
{
    ma_uint64 frame = ~0ull;
    EXPECT_EQ(ma_sound_get_cursor_in_pcm_frames(&p->sound, &frame), MA_SUCCESS);
    return frame;
}

// Every operation of an empty player answers 0 or 0.0.
void expect_inert(AudioPlayer* p)
{
    EXPECT_EQ(audio_start(p), 0);
    EXPECT_EQ(audio_stop(p), 0);
    EXPECT_EQ(audio_toggle(p), 0);
    EXPECT_EQ(audio_seek(p, 1.0), 0);
    EXPECT_EQ(audio_getpos(p), 0.0);
    EXPECT_EQ(audio_getlength(p), 0.0);
    EXPECT_EQ(audio_is_playing(p), 0);
}

void expect_empty_record(const AudioPlayer* p)
{
    EXPECT_EQ(p->engine_ready, 0);
    EXPECT_EQ(p->sound_ready, 0);
    EXPECT_EQ(p->sample_rate, 0u);
    EXPECT_EQ(p->length_seconds, 0.0f);
}

// A 100-second tone at 48 kHz: long enough to seek in.
std::string long_wav()
{
    return fixture("long48.wav", [](const fs::path& p) { write_wav(p, 48000, 1, 100.0, 440.0); });
}

// A 0.3-second tone: quick to play to its end.
std::string short_wav()
{
    return fixture("short.wav", [](const fs::path& p) { write_wav(p, 44100, 1, 0.3, 440.0); });
}

// ---- loading --------------------------------------------------------------

struct LoadCase {
    const char* name;
    int rate;
    int channels;
    bool mp3;
    bool id3;
};

// Names the case in test output.
void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.name;
}

class AudioLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(AudioLoad, LoadsStoppedAtTheStartStreamedAndPlays)
{
    const LoadCase& c = GetParam();
    const double seconds = 2.0;
    const std::string path = fixture(c.name, [&](const fs::path& p) {
        if (c.mp3)
            write_mp3(p, c.rate, c.channels, seconds, c.id3);
        else
            write_wav(p, c.rate, c.channels, seconds, 440.0);
    });

    auto p = empty_player();
    ASSERT_EQ(audio_init(p.get(), path.c_str()), 1);
    EXPECT_EQ(p->engine_ready, 1);
    EXPECT_EQ(p->sound_ready, 1);
    // Frames are counted at the rate miniaudio decodes the sound to.
    ma_uint32 reported = 0;
    ASSERT_EQ(ma_sound_get_data_format(&p->sound, nullptr, nullptr, &reported, nullptr, 0), MA_SUCCESS);
    EXPECT_GT(p->sample_rate, 0u);
    EXPECT_EQ(p->sample_rate, reported);
    // MP3 adds encoder delay and padding: a few frames of 1152 samples.
    EXPECT_NEAR(audio_getlength(p.get()), seconds, c.mp3 ? 0.1 : 1e-6);
    EXPECT_EQ(audio_getlength(p.get()), static_cast<double>(p->length_seconds));

    // Streamed from the player's one stream, not spatialised, not looping,
    // not yet playing, at frame 0.
    EXPECT_EQ(p->sound.pDataSource, &p->stream);
    EXPECT_NE(p->stream.flags & MA_RESOURCE_MANAGER_DATA_SOURCE_FLAG_STREAM, 0u);
    EXPECT_FALSE(ma_sound_is_spatialization_enabled(&p->sound));
    EXPECT_FALSE(ma_sound_is_looping(&p->sound));
    EXPECT_EQ(audio_is_playing(p.get()), 0);
    EXPECT_EQ(audio_getpos(p.get()), 0.0);
    sleep_s(0.1);
    EXPECT_EQ(audio_getpos(p.get()), 0.0) << "a loaded sound must wait for audio_start";

    ASSERT_EQ(audio_start(p.get()), 1);
    EXPECT_EQ(audio_is_playing(p.get()), 1);
    EXPECT_TRUE(wait_for([&] { return audio_getpos(p.get()) > 0.1; })) << "playback does not advance";

    audio_uninit(p.get());
    expect_empty_record(p.get());
    expect_inert(p.get());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AudioLoad,
                         ::testing::Values(LoadCase{"wav44_mono.wav", 44100, 1, false, false},
                                           LoadCase{"mp3_44_mono.mp3", 44100, 1, true, false},
                                           LoadCase{"mp3_44_stereo_id3.mp3", 44100, 2, true, true},
                                           LoadCase{"mp3_48_mono_id3.mp3", 48000, 1, true, true},
                                           LoadCase{"mp3_48_stereo.mp3", 48000, 2, true, false}),
                         [](const ::testing::TestParamInfo<LoadCase>& param) {
                             std::string n = param.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

struct BadFileCase {
    const char* label;
    const char* file;      // name inside the fixture folder
    const char* contents;  // nullptr: the file does not exist
    const char* reason;    // miniaudio's description of its result
};

TEST(AudioInit, UnreadableFilePrintsOneMessageAndLeavesAnEmptyPlayer)
{
    const BadFileCase cases[] = {
        {"missing", "missing.mp3", nullptr, "Resource does not exist"},
        {"empty", "empty.mp3", "", "Invalid file"},
        {"not audio", "corrupt.mp3", "this is not audio, only text pretending to be an mp3\n",
         "Invalid file"},
    };
    for (const BadFileCase& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path path = fixture_dir() / c.file;
        if (c.contents != nullptr) {
            ASSERT_TRUE(support::write_file(path.string(), c.contents));
        }
        auto p = empty_player();
        int ok = -1;
        const std::string err = support::stderr_of([&] { ok = audio_init(p.get(), path.string().c_str()); });
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(last_line(err), "miniaudio: cannot open '" + path.string() + "': " + c.reason + "\n");
        EXPECT_EQ(count_of(err, "miniaudio:"), 1u) << err;
        expect_empty_record(p.get());
        expect_inert(p.get());
        audio_uninit(p.get());
        audio_uninit(p.get());
        expect_empty_record(p.get());
    }
}

TEST(AudioInit, WhatIsNoRegularFileIsRefusedAtOnceAsNotAFile)
{
    // Never waited on (a pipe without a writer) nor read without end (a
    // device); refused as shaders and track texts are.
    const fs::path folder = fixture_dir() / "folder.mp3";
    fs::create_directories(folder);
    std::vector<std::string> paths = {folder.string()};
#ifndef _WIN32
    const fs::path pipe = fixture_dir() / "pipe.mp3";
    fs::remove(pipe);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    paths.push_back(pipe.string());
    paths.push_back("/dev/zero");
#endif
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        auto p = empty_player();
        int ok = -1;
        const std::string err = support::stderr_of([&] { ok = audio_init(p.get(), path.c_str()); });
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(err, "Not a file: " + path + "\n");
        expect_empty_record(p.get());
        audio_uninit(p.get());
    }
}

TEST(AudioInit, NoPlayerOrNoNameAnswersZeroSilentlyAndTouchesNothing)
{
    const std::string wav = short_wav();
    struct Case {
        const char* label;
        bool with_player;
        const char* name;
    };
    const Case cases[] = {
        {"null player", false, wav.c_str()},
        {"null name", true, nullptr},
        {"empty name", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto p = empty_player();
        p->sample_rate = 12345;  // marks the record: it must come back as it was
        p->length_seconds = 6.5f;
        std::vector<unsigned char> before(sizeof(AudioPlayer));
        memcpy(before.data(), p.get(), sizeof(AudioPlayer));
        int ok = -1;
        const std::string err =
            support::stderr_of([&] { ok = audio_init(c.with_player ? p.get() : nullptr, c.name); });
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(err, "");
        EXPECT_EQ(memcmp(before.data(), p.get(), sizeof(AudioPlayer)), 0);
    }
}

// ---- the empty player -----------------------------------------------------

TEST(AudioEmpty, NullAndZeroFilledPlayersAnswerZeroAndReleaseHarmlessly)
{
    expect_inert(nullptr);
    audio_uninit(nullptr);

    auto p = empty_player();
    expect_inert(p.get());
    audio_uninit(p.get());
    audio_uninit(p.get());
    expect_empty_record(p.get());
    expect_inert(p.get());
}

TEST(AudioEmpty, UninitTwiceAfterALoadIsHarmless)
{
    auto p = empty_player();
    ASSERT_EQ(audio_init(p.get(), short_wav().c_str()), 1);
    ASSERT_EQ(audio_start(p.get()), 1);
    audio_uninit(p.get());
    expect_empty_record(p.get());
    audio_uninit(p.get());
    expect_empty_record(p.get());
    expect_inert(p.get());
}

// ---- seeking --------------------------------------------------------------

struct FrameCase {
    const char* label;
    double seconds;
    ma_uint32 rate;
    float length;
    int ok;
    ma_uint64 frame;
};

TEST(AudioSeekFrame, BoundsToTheLengthAndRoundsToTheNearestFrameHalvesUp)
{
    const double nan = std::nan("");
    const double inf = INFINITY;
    const FrameCase cases[] = {
        {"before the start", -3.0, 48000, 100.0f, 1, 0},
        {"past the end", 250.0, 48000, 100.0f, 1, 4800000},
        {"the end itself", 100.0, 48000, 100.0f, 1, 4800000},
        {"frame 48000.48 rounds down", 48000.48 / 48000.0, 48000, 100.0f, 1, 48000},
        {"frame 48000.52 rounds up", 48000.52 / 48000.0, 48000, 100.0f, 1, 48001},
        {"half a frame rounds up", 0.5 / 48000.0, 48000, 100.0f, 1, 1},
        {"ten seconds at 44.1 kHz", 10.0, 44100, 60.0f, 1, 441000},
        {"unknown length: no upper bound", 250.0, 48000, 0.0f, 1, 12000000},
        {"unknown length: still no negative", -3.0, 48000, 0.0f, 1, 0},
        {"minus infinity", -inf, 48000, 100.0f, 1, 0},
        {"plus infinity with a length", inf, 48000, 100.0f, 1, 4800000},
        {"plus infinity, unknown length", inf, 48000, 0.0f, 0, 0},
        {"past 64 bits, unknown length", 1e30, 48000, 0.0f, 0, 0},
        {"not a number", nan, 48000, 100.0f, 0, 0},
        {"no sample rate", 1.0, 0, 100.0f, 0, 0},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.label);
        ma_uint64 frame = 777;
        EXPECT_EQ(audio_seek_frame(c.seconds, c.rate, c.length, &frame), c.ok);
        EXPECT_EQ(frame, c.ok ? c.frame : 777u);
    }
}

TEST(AudioSeek, MovesTheSoundToTheExactFrameAndKeepsItStopped)
{
    auto p = empty_player();
    ASSERT_EQ(audio_init(p.get(), long_wav().c_str()), 1);
    ASSERT_EQ(audio_getlength(p.get()), 100.0);
    const ma_uint32 r = p->sample_rate;  // the file's own 48000
    struct Case {
        const char* label;
        double seconds;
        ma_uint64 frame;
        double position;  // the time asked for, bounded, not the frame's
    };
    const Case cases[] = {
        {"ten seconds", 10.0, 10ull * r, 10.0},
        {"-3 s goes to the start", -3.0, 0, 0.0},
        {"250 s goes to the end", 250.0, 100ull * r, 100.0},
        {"frame r + 0.48 rounds down", (r + 0.48) / r, r, (r + 0.48) / r},
        {"frame r + 0.52 rounds up", (r + 0.52) / r, r + 1ull, (r + 0.52) / r},
        {"row 935 at 24 a second", 935.0 / 24.0, 1870000, 935.0 / 24.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(audio_seek(p.get(), c.seconds), 1);
        EXPECT_EQ(cursor_frames(p.get()), c.frame);
        EXPECT_EQ(audio_getpos(p.get()), c.position);
        EXPECT_EQ(audio_is_playing(p.get()), 0);
    }
    EXPECT_EQ(audio_seek(p.get(), std::nan("")), 0);

    // A length that miniaudio did not report leaves seeking unbounded above.
    p->length_seconds = 0.0f;
    EXPECT_EQ(audio_seek(p.get(), 250.0), 1);
    EXPECT_EQ(cursor_frames(p.get()), 250ull * r);
    EXPECT_EQ(audio_seek(p.get(), -3.0), 1);
    EXPECT_EQ(cursor_frames(p.get()), 0u);
    audio_uninit(p.get());
}

TEST(AudioSeek, WhilePlayingMovesAndKeepsPlaying)
{
    auto p = empty_player();
    ASSERT_EQ(audio_init(p.get(), long_wav().c_str()), 1);
    ASSERT_EQ(audio_start(p.get()), 1);
    ASSERT_EQ(audio_seek(p.get(), 10.0), 1);
    EXPECT_EQ(audio_getpos(p.get()), 10.0);
    EXPECT_EQ(audio_is_playing(p.get()), 1);
    EXPECT_TRUE(wait_for([&] { return audio_getpos(p.get()) > 10.1; })) << "playback stalled after the seek";
    EXPECT_LT(audio_getpos(p.get()), 15.0);
    audio_uninit(p.get());
}

// ---- start, stop, toggle ----------------------------------------------------

// Pauses with the given operation and shows that the position holds still.
double paused_position(AudioPlayer* p)
{
    sleep_s(0.05);  // let a mix already under way finish
    const double held = audio_getpos(p);
    sleep_s(0.25);
    EXPECT_EQ(audio_getpos(p), held) << "the position moved while paused";
    return held;
}

TEST(AudioPlayback, StopKeepsThePositionAndStartResumesFromIt)
{
    auto p = empty_player();
    ASSERT_EQ(audio_init(p.get(), long_wav().c_str()), 1);
    ASSERT_EQ(audio_start(p.get()), 1);
    ASSERT_TRUE(wait_for([&] { return audio_getpos(p.get()) > 0.3; }));

    // Starting a playing sound changes nothing: no rewind, still playing.
    const double before = audio_getpos(p.get());
    EXPECT_EQ(audio_start(p.get()), 1);
    EXPECT_EQ(audio_is_playing(p.get()), 1);
    EXPECT_GE(audio_getpos(p.get()), before);

    EXPECT_EQ(audio_stop(p.get()), 1);
    EXPECT_EQ(audio_is_playing(p.get()), 0);
    const double held = paused_position(p.get());
    EXPECT_GT(held, 0.3);
    // Away from any seek, the position is the cursor's frame, in double precision.
    EXPECT_EQ(held, static_cast<double>(cursor_frames(p.get())) / p->sample_rate);

    EXPECT_EQ(audio_start(p.get()), 1);
    EXPECT_EQ(audio_is_playing(p.get()), 1);
    const double resumed = audio_getpos(p.get());
    EXPECT_GE(resumed, held);
    EXPECT_LT(resumed, held + 0.2) << "resume must not skip ahead";
    EXPECT_TRUE(wait_for([&] { return audio_getpos(p.get()) > held + 0.1; }));
    audio_uninit(p.get());
}

TEST(AudioPlayback, ToggleStartsPausesInPlaceAndResumes)
{
    auto p = empty_player();
    ASSERT_EQ(audio_init(p.get(), long_wav().c_str()), 1);
    EXPECT_EQ(audio_toggle(p.get()), 1);
    EXPECT_EQ(audio_is_playing(p.get()), 1);
    ASSERT_TRUE(wait_for([&] { return audio_getpos(p.get()) > 0.3; }));

    EXPECT_EQ(audio_toggle(p.get()), 1);
    EXPECT_EQ(audio_is_playing(p.get()), 0);
    const double held = paused_position(p.get());

    EXPECT_EQ(audio_toggle(p.get()), 1);
    EXPECT_EQ(audio_is_playing(p.get()), 1);
    EXPECT_GE(audio_getpos(p.get()), held);
    EXPECT_LT(audio_getpos(p.get()), held + 0.2);
    audio_uninit(p.get());
}

TEST(AudioPlayback, AfterPlayingToTheEndStartAndToggleRestartFromTheBeginning)
{
    struct Case {
        const char* label;
        int (*restart)(AudioPlayer*);
    };
    const Case cases[] = {{"audio_start", audio_start}, {"audio_toggle", audio_toggle}};
    auto p = empty_player();
    ASSERT_EQ(audio_init(p.get(), short_wav().c_str()), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(audio_start(p.get()), 1);
        ASSERT_TRUE(wait_for([&] { return audio_is_playing(p.get()) == 0; })) << "never reached the end";
        EXPECT_TRUE(ma_sound_at_end(&p->sound));
        EXPECT_GT(audio_getpos(p.get()), 0.25);

        EXPECT_EQ(c.restart(p.get()), 1);
        EXPECT_EQ(audio_is_playing(p.get()), 1);
        EXPECT_LT(audio_getpos(p.get()), 0.1) << "did not go back to the start";
    }
    audio_uninit(p.get());
}

}  // namespace
