// The command line and the program path (src/options).
//
// What an accepted command line yields is tested in process. Whatever ends
// the process (the command-line rules, "where am i?", glfwInit without a
// display) is tested on the real player binary, run without any display:
// anything started beyond the command line would show on stderr as a GLFW
// error line.
#include "options.h"

#include "argv.h"
#include "child.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

// The process environment; run_player copies it entry by entry into the child's, dropping or
// replacing a few.
extern char** environ;

namespace {

// Test names come from the `name` field of each case.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& param_info)
{
    // GoogleTest uses this as the suffix of each test's name, so every case's `name` must be
    // unique within its suite and made only of letters, digits and underscores.
    return param_info.param.name;
}

// What the player prints when it gets past the command line with no display
// to open: proof that the run started, and that nothing else did before.
const char kNoDisplay[] =
    "GLFW error 65550: Failed to detect any supported platform\n"
    "glfwInit failed.\n";

// Runs the player (`exe`: the release unless said otherwise) with argv[0] =
// `argv0` and the given arguments, with no display in its environment;
// returns its stderr and exit status.
support::ChildRun run_player(const std::string& argv0, const std::vector<std::string>& args,
                             const char* exe = QUILLMERE_PLAYER)
{
    support::TempDir runtime_dir("quillmere_options_xdg");
    // EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a value;
    // a failed directory is reported and the run goes on.
    EXPECT_FALSE(runtime_dir.path().empty());

    // In sanitizer builds the player is instrumented too. GLFW's platform
    // probe leaks inside a window-system library that it loads and unloads
    // again, which is none of ours: the child runs without leak detection.
    support::ChildSetup setup;
    // The executable is named here apart from argv[0], so a test can give the player any argv0 it
    // likes (see the ProgramPath tests) while still running the real binary.
    setup.program = exe;
    // Used when the parent has no ASAN_OPTIONS of its own.
    std::string asan_options = "ASAN_OPTIONS=detect_leaks=0";
    for (char** e = environ; *e; ++e) {
        const std::string s = *e;
        // The parent's sanitizer settings are kept, with leak detection turned off at the end; the
        // entry is held back and pushed once after the loop, so the child gets exactly one
        // ASAN_OPTIONS.
        if (s.rfind("ASAN_OPTIONS=", 0) == 0) {
            asan_options = s + ":detect_leaks=0";
            continue;
        }
        // Without these the child has no display to open, so an accepted command line ends at
        // glfwInit with kNoDisplay; the parent's XDG_RUNTIME_DIR is replaced by the temporary one
        // below.
        if (s.rfind("DISPLAY=", 0) == 0 || s.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            s.rfind("XDG_RUNTIME_DIR=", 0) == 0)
            continue;
        setup.env.push_back(s);
    }
    // The temporary directory lives until this function returns, after run_child has given back
    // the finished run.
    setup.env.push_back("XDG_RUNTIME_DIR=" + runtime_dir.path());
    setup.env.push_back(asan_options);

    // argv[0] is `argv0`, not `exe`: the player sees whatever path the test chose.
    std::vector<std::string> argv = {argv0};
    argv.insert(argv.end(), args.begin(), args.end());
    return support::run_child(argv, "", setup);
}

// ---------------------------------------------------------------------------
// The command line, on the real binary
// ---------------------------------------------------------------------------

struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    // The child's whole stderr, compared byte for byte.
    std::string err;
    int exit_code;
};

// GoogleTest prints a parameter with this in failure messages; only the case's name is shown, not
// the raw bytes of the struct.
void PrintTo(const CommandLineCase& c, std::ostream* os)
{
    *os << c.name;
}

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, PrintsExactlyThisAndExitsWithThisCode)
{
    const CommandLineCase& c = GetParam();
    support::ChildRun r = run_player(QUILLMERE_PLAYER, c.args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.exit_code);
}

// The usage text: help prints exactly this and exits 0, and it also follows every refusal line.
const std::string kUsage = "fuck you\n";
// The refusal for one argument: a line naming `arg`, then the usage, always with exit code 2 in
// these cases.
std::string bad(const std::string& arg)
{
    return "fuck argument: " + arg + "\n" + kUsage;
}

// The rules these cases pin down: arguments are read left to right and the first unknown one is
// refused even if help follows; help stops the reading; an option that takes a value takes the
// next argument verbatim, even a dash or "--help"; a value-taking option with nothing after it is
// refused by its own name; only one positional path is allowed, and an empty argument after it
// counts as a second.
INSTANTIATE_TEST_SUITE_P(
    Rules, CommandLine,
    ::testing::Values(
        CommandLineCase{"Help", {"--help"}, kUsage, 0}, CommandLineCase{"ShortHelp", {"-h"}, kUsage, 0},
        CommandLineCase{"HelpIgnoresWhatFollows", {"--help", "-x", "a", "b"}, kUsage, 0},
        CommandLineCase{"HelpAfterConsumedValues", {"--sync-host", "h", "--audio", "a", "--help"}, kUsage, 0},
        CommandLineCase{"UnknownOptionBeforeHelpWins", {"-x", "--help"}, bad("-x"), 2},
        CommandLineCase{"OptionsAreCaseSensitive", {"--HELP"}, bad("--HELP"), 2},
        CommandLineCase{"LoneDashIsAnOption", {"-"}, bad("-"), 2},
        CommandLineCase{"SecondPositionalPath", {"a.mp3", "b.mp3"}, bad("b.mp3"), 2},
        CommandLineCase{"PositionalAfterAudio", {"--audio", "a.mp3", "b.mp3"}, bad("b.mp3"), 2},
        CommandLineCase{"AudioAsLastArgument", {"--audio"}, bad("--audio"), 2},
        CommandLineCase{"SyncHostAsLastArgument", {"--sync-live", "--sync-host"}, bad("--sync-host"), 2},
        CommandLineCase{"EmptyArgumentAfterPath", {"a.mp3", ""}, bad(""), 2},
        // Accepted command lines get as far as the window system.
        CommandLineCase{"NoArguments", {}, kNoDisplay, 1},
        CommandLineCase{"PositionalThenAudio", {"a.mp3", "--audio", "b.mp3"}, kNoDisplay, 1},
        CommandLineCase{"AudioTakesHelpAsItsPath", {"--audio", "--help"}, kNoDisplay, 1},
        CommandLineCase{"SyncHostTakesADashValue", {"--sync-host", "-x"}, kNoDisplay, 1},
        CommandLineCase{"SyncLiveIsAccepted", {"--sync-live", "--sync-live"}, kNoDisplay, 1}),
    case_name<CommandLineCase>);

// The editing build reads a second table of options; to the release they
// are unknown.
class EditCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(EditCommandLine, PrintsExactlyThisAndExitsWithThisCode)
{
    const CommandLineCase& c = GetParam();
    // argv[0] is the editing binary's own path too, so the program path lookup finds a real
    // directory.
    support::ChildRun r = run_player(QUILLMERE_EDIT, c.args, QUILLMERE_EDIT);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.exit_code);
}

// A missing value is refused by the option's name, but a present and bad value ("-1", "640x", "0")
// is refused by the value itself.
INSTANTIATE_TEST_SUITE_P(
    Rules, EditCommandLine,
    ::testing::Values(CommandLineCase{"Help", {"--help"}, kUsage, 0},
                      CommandLineCase{"UnknownOption", {"--fullscreen"}, bad("--fullscreen"), 2},
                      CommandLineCase{"StartWithoutValue", {"--start"}, bad("--start"), 2},
                      CommandLineCase{"NegativeStart", {"--start", "-1"}, bad("-1"), 2},
                      CommandLineCase{"WindowWithoutHeight", {"--window", "640x"}, bad("640x"), 2},
                      CommandLineCase{"PortZero", {"--sync-port", "0"}, bad("0"), 2},
                      CommandLineCase{"Everything",
                                      {"--sync-live", "--sync-host", "h", "--sync-port", "1400", "--audio",
                                       "a.wav", "--start", "12.5", "--paused", "--window", "640x360"},
                                      kNoDisplay,
                                      1}),
    case_name<CommandLineCase>);

// Each option is given a value "1" so that the refusal can only be about the option, which the
// release does not know.
TEST(ReleaseCommandLine, RefusesTheEditingBuildsOptions)
{
    for (const char* option : {"--start", "--paused", "--window", "--sync-port"}) {
        SCOPED_TRACE(option);
        support::ChildRun r = run_player(QUILLMERE_PLAYER, {option, "1"});
        EXPECT_EQ(r.err, bad(option));
        EXPECT_EQ(r.status, 2);
    }
}

// The directory part of argv0 is 1024 bytes; with its terminating NUL it does not fit the
// 1024-byte buffer the player uses (compare DirnameFromArgv0Edges), so the run stops with exit 1.
TEST(ProgramPath, DirectoryOf1024BytesEndsTheRunWithWhereAmI)
{
    support::ChildRun r = run_player(std::string(1024, 'd') + "/quillmere", {});
    EXPECT_EQ(r.err, "where am i?\n");
    EXPECT_EQ(r.status, 1);
}

// 1023 bytes plus the NUL is exactly 1024, so the lookup succeeds and the run reaches the window
// system.
TEST(ProgramPath, DirectoryOf1023BytesLetsTheRunGoOn)
{
    support::ChildRun r = run_player(std::string(1023, 'd') + "/quillmere", {});
    EXPECT_EQ(r.err, kNoDisplay);
    EXPECT_EQ(r.status, 1);
}

// A 2000-byte directory would fail the path lookup, yet the bad argument wins with exit 2: the
// command line is checked first.
TEST(ProgramPath, BadArgumentIsReportedBeforeTheProgramPathIsLookedAt)
{
    support::ChildRun r = run_player(std::string(2000, 'd') + "/quillmere", {"-x"});
    EXPECT_EQ(r.err, bad("-x"));
    EXPECT_EQ(r.status, 2);
}

// ---------------------------------------------------------------------------
// The command line, in process: what an accepted command line yields
// ---------------------------------------------------------------------------

struct OptionsCase {
    const char* name;
    std::vector<std::string> args;
    const char* audio_path;  // null: none
    const char* sync_host;
    int sync_live;
};

void PrintTo(const OptionsCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParseOptions : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(ParseOptions, YieldsTheseOptions)
{
    const OptionsCase& c = GetParam();
    std::vector<std::string> strings = {"quillmere"};
    strings.insert(strings.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv = support::argv_of(strings);

    // In process only accepted command lines are parsed, since a refused one ends the process.
    Options o = parse_options((int)strings.size(), argv.data());
    if (c.audio_path)
        EXPECT_STREQ(o.audio_path, c.audio_path);
    else
        EXPECT_EQ(o.audio_path, nullptr);
    EXPECT_STREQ(o.sync_host, c.sync_host);
    EXPECT_EQ(o.sync_live, c.sync_live);
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, ParseOptions,
    ::testing::Values(
        OptionsCase{"Defaults", {}, nullptr, "127.0.0.1", 0},
        OptionsCase{"Positional", {"song.mp3"}, "song.mp3", "127.0.0.1", 0},
        OptionsCase{"AudioReplacesPositional", {"a.mp3", "--audio", "b.mp3"}, "b.mp3", "127.0.0.1", 0},
        OptionsCase{"LaterAudioReplacesEarlier", {"--audio", "a", "--audio", "b"}, "b", "127.0.0.1", 0},
        OptionsCase{"AudioValueTakenVerbatim", {"--audio", "--help"}, "--help", "127.0.0.1", 0},
        OptionsCase{"SyncHostVerbatim", {"--sync-host", "-editor.local"}, nullptr, "-editor.local", 0},
        OptionsCase{"SyncHostEmpty", {"--sync-host", ""}, nullptr, "", 0},
        OptionsCase{"SyncLive", {"--sync-live"}, nullptr, "127.0.0.1", 1},
        OptionsCase{
            "Everything", {"--sync-live", "x.mp3", "--sync-host", "10.0.0.2"}, "x.mp3", "10.0.0.2", 1}),
    case_name<OptionsCase>);

// The editing build's options, in process: what each yields, or that it is
// refused.
struct EditOptionsCase {
    const char* name;
    std::vector<std::string> args;
    OptionsOutcome outcome;
    double start_seconds;
    int start_paused;
    int window_width;
    int window_height;
    unsigned short sync_port;
};

void PrintTo(const EditOptionsCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParseEditOptions : public ::testing::TestWithParam<EditOptionsCase> {};

TEST_P(ParseEditOptions, YieldsTheseOptionsOrRefuses)
{
    const EditOptionsCase& c = GetParam();
    std::vector<std::string> strings = {"quillmere-edit"};
    strings.insert(strings.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv = support::argv_of(strings);

    // `o` is left unset here; only its fields for an accepted command line are checked afterwards.
    Options o;
    // stderr is captured so that a refusal can be compared exactly, and shown with the failed
    // outcome if that differs.
    testing::internal::CaptureStderr();
    const OptionsOutcome outcome = options_parse((int)strings.size(), argv.data(), &o, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(outcome, c.outcome) << err;
    // In every refused case here the offending argument is the last one, so the expected refusal
    // is built from args.back().
    if (outcome != OPTIONS_RUN) {
        EXPECT_EQ(err, bad(c.args.back()));
        return;
    }
    EXPECT_EQ(o.start_seconds, c.start_seconds);
    EXPECT_EQ(o.start_paused, c.start_paused);
    EXPECT_EQ(o.window_width, c.window_width);
    EXPECT_EQ(o.window_height, c.window_height);
    EXPECT_EQ(o.sync_port, c.sync_port);
}

// Defaults are start 0, not paused, a window of 0 x 0 and port 1338; each window side must be 1 to
// 16384 with a lowercase x and no sign, start a finite number of at least 0 with no trailing text,
// and the port at most 65535 with no sign or trailing text.
INSTANTIATE_TEST_SUITE_P(
    Editing, ParseEditOptions,
    ::testing::Values(
        EditOptionsCase{"Defaults", {}, OPTIONS_RUN, 0.0, 0, 0, 0, 1338},
        EditOptionsCase{"Start", {"--start", "12.5"}, OPTIONS_RUN, 12.5, 0, 0, 0, 1338},
        EditOptionsCase{"StartZero", {"--start", "0"}, OPTIONS_RUN, 0.0, 0, 0, 0, 1338},
        EditOptionsCase{"Paused", {"--paused"}, OPTIONS_RUN, 0.0, 1, 0, 0, 1338},
        EditOptionsCase{"Window", {"--window", "800x600"}, OPTIONS_RUN, 0.0, 0, 800, 600, 1338},
        EditOptionsCase{"WindowLargest", {"--window", "16384x1"}, OPTIONS_RUN, 0.0, 0, 16384, 1, 1338},
        EditOptionsCase{"Port", {"--sync-port", "65535"}, OPTIONS_RUN, 0.0, 0, 0, 0, 65535},
        EditOptionsCase{"StartNegative", {"--start", "-0.5"}, OPTIONS_BAD, 0.0, 0, 0, 0, 0},
        EditOptionsCase{"StartNotANumber", {"--start", "nan"}, OPTIONS_BAD, 0.0, 0, 0, 0, 0},
        EditOptionsCase{"StartInfinite", {"--start", "inf"}, OPTIONS_BAD, 0.0, 0, 0, 0, 0},
        EditOptionsCase{"StartTrailingText", {"--start", "5s"}, OPTIONS_BAD, 0.0, 0, 0, 0, 0},
        EditOptionsCase{"StartEmpty", {"--start", ""}, OPTIONS_BAD, 0.0, 0, 0, 0, 0},
        EditOptionsCase{"WindowZeroWidth", {"--window", "0x600"}, OPTIONS_BAD, 0.0, 0, 0, 0, 0},
        EditOptionsCase{"WindowTooWide", {"--window", "16385x600"}, OPTIONS_BAD, 0.0, 0, 0, 0, 0},
        EditOptionsCase{"WindowNoHeight", {"--window", "800x"}, OPTIONS_BAD, 0.0, 0, 0, 0, 0},
        EditOptionsCase{"WindowNoWidth", {"--window", "x600"}, OPTIONS_BAD, 0.0, 0, 0, 0, 0},
        EditOptionsCase{"WindowSigned", {"--window", "+800x600"}, OPTIONS_BAD, 0.0, 0, 0, 0, 0},
        EditOptionsCase{"WindowThreeSides", {"--window", "800x600x2"}, OPTIONS_BAD, 0.0, 0, 0, 0, 0},
        EditOptionsCase{"WindowUpperX", {"--window", "800X600"}, OPTIONS_BAD, 0.0, 0, 0, 0, 0},
        EditOptionsCase{"PortTooLarge", {"--sync-port", "65536"}, OPTIONS_BAD, 0.0, 0, 0, 0, 0},
        EditOptionsCase{"PortSigned", {"--sync-port", "-1"}, OPTIONS_BAD, 0.0, 0, 0, 0, 0},
        EditOptionsCase{"PortTrailingText", {"--sync-port", "1338x"}, OPTIONS_BAD, 0.0, 0, 0, 0, 0}),
    case_name<EditOptionsCase>);

// What each build makes of what was asked: the release pins the soundtrack
// and live mode, the editing build keeps them.
struct PinCase {
    const char* name;
    int editing;
    const char* audio_asked;  // null: none
    int live_asked;
    const char* audio;
    int live;
};

void PrintTo(const PinCase& c, std::ostream* os)
{
    *os << c.name;
}

class PinPlayerOptions : public ::testing::TestWithParam<PinCase> {};

TEST_P(PinPlayerOptions, GivesThisSoundtrackAndLiveMode)
{
    const PinCase& c = GetParam();
    Options o;
    // Zeroed so that any field pin_player_options does not set holds a known value.
    memset(&o, 0, sizeof(o));
    o.audio_path = c.audio_asked;
    o.sync_live = c.live_asked;
    pin_player_options(&o, c.editing);
    EXPECT_STREQ(o.audio_path, c.audio);
    EXPECT_EQ(o.sync_live, c.live);
}

// The release always ends with vanterra.mp3 and live mode off, whatever was asked; the editing
// build keeps what was asked and falls back to vanterra.mp3 only when no soundtrack was given.
INSTANTIATE_TEST_SUITE_P(Builds, PinPlayerOptions,
                         ::testing::Values(PinCase{"ReleasePinsBoth", 0, "other.mp3", 1, "vanterra.mp3", 0},
                                           PinCase{"ReleaseDefaults", 0, nullptr, 0, "vanterra.mp3", 0},
                                           PinCase{"EditingKeepsBoth", 1, "other.wav", 1, "other.wav", 1},
                                           PinCase{"EditingDefaultSoundtrack", 1, nullptr, 0, "vanterra.mp3",
                                                   0}),
                         case_name<PinCase>);

// ---------------------------------------------------------------------------
// dirname_from_argv0
// ---------------------------------------------------------------------------

struct DirnameCase {
    const char* name;
    const char* argv0;
    size_t dst_size;
    int result;
    const char* dst;  // expected contents; "untouched" means the sentinel stays
};

void PrintTo(const DirnameCase& c, std::ostream* os)
{
    *os << c.name;
}

class DirnameFromArgv0 : public ::testing::TestWithParam<DirnameCase> {};

TEST_P(DirnameFromArgv0, GivesThisDirectory)
{
    const DirnameCase& c = GetParam();
    char dst[64];
    // 63 '#' bytes and a NUL: if the call fails, the string must still equal this sentinel, which
    // proves dst was not written.
    memset(dst, '#', sizeof dst);
    dst[sizeof dst - 1] = '\0';
    const std::string sentinel = dst;
    // The call may be told any size up to the real buffer's 64 bytes.
    ASSERT_LE(c.dst_size, sizeof dst);
    EXPECT_EQ(dirname_from_argv0(c.argv0, dst, c.dst_size), c.result);
    if (c.result)
        EXPECT_STREQ(dst, c.dst);
    else
        EXPECT_EQ(std::string(dst), sentinel) << "dst was written on failure";
}

// The last '/' or '\\' splits the path and either kind counts; no separator, a null or an empty
// path gives "."; a separator at the start gives "". dst_size includes the NUL, so "ab" needs 3
// bytes: 2 fails, as does 0.
INSTANTIATE_TEST_SUITE_P(
    Paths, DirnameFromArgv0,
    ::testing::Values(DirnameCase{"NullPathIsDot", nullptr, 64, 1, "."},
                      DirnameCase{"NoSeparatorIsDot", "quillmere", 64, 1, "."},
                      DirnameCase{"EmptyPathIsDot", "", 64, 1, "."},
                      DirnameCase{"Slash", "build/quillmere", 64, 1, "build"},
                      DirnameCase{"Backslash", "C:\\demo\\quillmere.exe", 64, 1, "C:\\demo"},
                      DirnameCase{"LaterBackslashWins", "a/b\\quillmere", 64, 1, "a/b"},
                      DirnameCase{"LaterSlashWins", "a\\b/quillmere", 64, 1, "a\\b"},
                      DirnameCase{"LeadingSlashOnlyGivesEmpty", "/quillmere", 64, 1, ""},
                      DirnameCase{"LeadingBackslashOnlyGivesEmpty", "\\quillmere", 64, 1, ""},
                      DirnameCase{"TrailingSeparator", "dir/", 64, 1, "dir"},
                      DirnameCase{"FitsExactly", "ab/c", 3, 1, "ab"},
                      DirnameCase{"OneByteShort", "ab/c", 2, 0, nullptr},
                      DirnameCase{"EmptyFitsInOneByte", "/c", 1, 1, ""},
                      DirnameCase{"ZeroSize", "ab/c", 0, 0, nullptr}),
    case_name<DirnameCase>);

// A null destination is refused however large the stated size.
TEST(DirnameFromArgv0Edges, NullDestinationGivesZero)
{
    EXPECT_EQ(dirname_from_argv0("a/b", nullptr, 16), 0);
}

TEST(DirnameFromArgv0Edges, DirectoryOf1023BytesFitsIn1024)
{
    // 1023 characters plus the NUL fill the 1024-byte buffer exactly.
    const std::string dir(1023, 'x');
    const std::string path = dir + "/quillmere";
    char dst[1024];
    ASSERT_EQ(dirname_from_argv0(path.c_str(), dst, sizeof dst), 1);
    EXPECT_EQ(std::string(dst), dir);
}

TEST(DirnameFromArgv0Edges, DirectoryOf1024BytesDoesNotFitIn1024)
{
    // A backslash this time, to show the same limit holds for either separator: 1024 characters
    // plus the NUL need 1025 bytes.
    const std::string path = std::string(1024, 'x') + "\\quillmere.exe";
    char dst[1024];
    memset(dst, '#', sizeof dst);
    EXPECT_EQ(dirname_from_argv0(path.c_str(), dst, sizeof dst), 0);
    // The first and last bytes still hold '#', so nothing was written on the failure.
    EXPECT_EQ(dst[0], '#');
    EXPECT_EQ(dst[sizeof dst - 1], '#');
}

}  // namespace
