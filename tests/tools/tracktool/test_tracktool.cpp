// tracktool: dump, build and path, run as the real program.
#include "child.h"
#include "files.h"
#include "sync.h"
#include "temp_cwd.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using support::ChildRun;
using support::read_file;
using support::read_file_or;
using support::write_file;

// What read_file_or answers for a file that is not there.
const char *const kMissing = "<missing>";

// Runs each test in a fresh temporary directory.
class TrackTool : public TempCwdTest {
protected:
    // Runs tracktool with `args`.
    ChildRun tool(const std::vector<std::string> &args)
    {
        // Runs tracktool with `args` as its whole command line, so each test names the command
        // itself.
        std::vector<std::string> argv = {TRACKTOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        return support::run_child(argv);
    }
};

// Rows span negative through 2147483647, and values include the largest float, a tiny subnormal
// and -0, with all four types. The dump must reproduce this exact text, so the text is already
// written the way dump prints it.
TEST_F(TrackTool, TextToFileToTextRoundTripsExactly)
{
    const std::string text =
        "-5 0.1 step\n"
        "0 1.5 linear\n"
        "10 -2 ramp\n"
        "24 3.4028235e+38 smooth\n"
        "25 1e-45 step\n"
        "26 7.1826 step\n"
        "27 0.10000001 linear\n"
        "2147483647 -0 linear\n";
    write_file("in.txt", text);
    ChildRun b = tool({"build", "in.txt", "out.track"});
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.err, "");
    // 76 bytes for 8 keys: a 4-byte header plus 9 bytes for each key.
    EXPECT_EQ(read_file_or("out.track", kMissing).size(), 4u + 9u * 8u);

    ChildRun d = tool({"dump", "out.track"});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out, text);

    write_file("again.txt", d.out);
    ASSERT_EQ(tool({"build", "again.txt", "again.track"}).status, 0);
    // Building from the dump must give the same bytes as the first build, closing the loop from
    // file to text and back.
    EXPECT_EQ(read_file_or("again.track", kMissing), read_file_or("out.track", kMissing));
}

// Each value is built into a track and dumped. Dump must print the shortest decimal that reads
// back to the same float, so values that round to the same float print alike and exponents print
// with a sign.
TEST_F(TrackTool, DumpPrintsTheShortestValueThatReadsBack)
{
    struct {
        const char *typed, *dumped;
    } cases[] = {
        {"7.1826", "7.1826"},      // %.9g would print 7.18260002
        {"0.100000001", "0.1"},    // the same float as 0.1
        {"16777217", "16777216"},  // no float holds 16777217
        {"1.17549435e-38", "1.1754944e-38"},
        {"-0.0", "-0"},
        {"1e10", "1e+10"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        write_file("in.txt", std::string("0 ") + c.typed + " step\n");
        ASSERT_EQ(tool({"build", "in.txt", "out.track"}).status, 0);
        EXPECT_EQ(tool({"dump", "out.track"}).out, std::string("0 ") + c.dumped + " step\n");
    }
}

// Values are computed in double then cast to float, so most have no short decimal typed for them.
// The dump must still carry every bit, or the rebuilt file would differ.
TEST_F(TrackTool, FileToTextToFileRoundTripsByteForByte)
{
    // A file written by the library itself, with values no text was typed for.
    sync_track t = {};
    for (int i = 0; i < 50; i++) {
        // Rows -100 upward in steps of 7; types cycle through every key type in turn.
        track_key k = {i * 7 - 100, (float)(i * 0.1 - 1.0 / 3.0), (key_type)(i % KEY_TYPE_COUNT)};
        ASSERT_EQ(sync_set_key(&t, &k), 0);
    }
    ASSERT_EQ(sync_save_track(&sync_stdio_io, &t, "lib.track", nullptr), 0);
    sync_clear_track(&t);

    ChildRun d = tool({"dump", "lib.track"});
    ASSERT_EQ(d.status, 0) << d.err;
    write_file("lib.txt", d.out);
    ASSERT_EQ(tool({"build", "lib.txt", "rebuilt.track"}).status, 0);
    EXPECT_EQ(read_file_or("rebuilt.track", kMissing), read_file_or("lib.track", kMissing));
}

TEST_F(TrackTool, CommentsAndBlankLinesAreIgnored)
{
    // Covers a whole-line comment, an empty and a whitespace-only line, a trailing comment, a CRLF
    // ending, a leading tab and a last line without a newline. Only the two keys remain in the
    // dump.
    write_file("in.txt", "# camera\n\n   \n4 1 linear # start\r\n\t8 2 step\n#end");
    ASSERT_EQ(tool({"build", "in.txt", "out.track"}).status, 0);
    EXPECT_EQ(tool({"dump", "out.track"}).out, "4 1 linear\n8 2 step\n");
}

// Each folder is reported once, parents before children. A folder that already exists, like a/b on
// the third build, is not reported.
TEST_F(TrackTool, BuildNamesTheFoldersItMakes)
{
    struct {
        const char *out, *err;
    } cases[] = {
        {"snyc/out.track", "tracktool: created folder snyc\n"},
        {"a/b/out.track", "tracktool: created folder a\ntracktool: created folder a/b\n"},
        {"a/b/again.track", ""},
        {"plain.track", ""},
    };
    write_file("in.txt", "# nothing yet\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        ChildRun r = tool({"build", "in.txt", c.out});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        // The text has no keys, so every output is a 4-byte header of zeros.
        EXPECT_EQ(read_file_or(c.out, kMissing), std::string(4, '\0'));
    }
    // A track without keys dumps as empty output with success, not as an error.
    ChildRun d = tool({"dump", "snyc/out.track"});
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out, "");
}

TEST_F(TrackTool, BadTextNamesTheLineAndWritesNothing)
{
    // 5 MiB of '7' in one field. The messages show only its first 32 characters followed by "...".
    const std::string huge(5 * 1024 * 1024, '7');
    std::string too_many;  // one key past the most a track holds
    for (int row = 0; row <= SYNC_MAX_KEYS; row++)
        too_many += std::to_string(row) + " 0 step\n";
    struct {
        // Rows beyond 32 bits, values outside float range or not finite, types in the wrong case,
        // equal or falling rows and NUL bytes are each refused with the line number. Strings with
        // a NUL are built with an explicit length so the byte is kept.
        std::string text, err;
    } cases[] = {
        {"1 2 step\n2 3\n", "in.txt:2: expected ROW VALUE TYPE, TYPE is missing\n"},
        {"1\n", "in.txt:1: expected ROW VALUE TYPE, VALUE and TYPE are missing\n"},
        {"1 2 step extra\n", "in.txt:1: expected ROW VALUE TYPE, got an extra field 'extra'\n"},
        {"\n\n1.5 2 step\n", "in.txt:3: bad row '1.5'\n"},
        {"3000000000 2 step\n", "in.txt:1: bad row '3000000000'\n"},
        {"1 x step\n", "in.txt:1: bad value 'x'\n"},
        {"1 1e39 step\n", "in.txt:1: bad value '1e39'\n"},
        {"1 nan step\n", "in.txt:1: bad value 'nan'\n"},
        {"1 -inf step\n", "in.txt:1: bad value '-inf'\n"},
        {"1 infinity step\n", "in.txt:1: bad value 'infinity'\n"},
        {"1 2 cubic\n", "in.txt:1: unknown type 'cubic' (step, linear, smooth or ramp)\n"},
        {"1 2 Step\n", "in.txt:1: unknown type 'Step' (step, linear, smooth or ramp)\n"},
        {"5 0 step\n# c\n3 0 step\n", "in.txt:3: row 3 does not ascend (row 5 on line 1)\n"},
        {"5 0 step\n5 1 step\n", "in.txt:2: row 5 does not ascend (row 5 on line 1)\n"},
        {std::string("1 2 step\n3 4 st\0ep\n", 20), "in.txt:2: NUL byte in the line\n"},
        {std::string("1 2\0 garbage step\n", 18), "in.txt:1: NUL byte in the line\n"},
        {"1 " + huge + " step\n", "in.txt:1: bad value '" + std::string(32, '7') + "...'\n"},
        {"1 2 " + huge + "\n",
         "in.txt:1: unknown type '" + std::string(32, '7') + "...' (step, linear, smooth or ramp)\n"},
        {too_many, "in.txt:1048577: more than 1048576 keys, the most a track holds\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.err);
        write_file("in.txt", c.text);
        ChildRun r = tool({"build", "in.txt", "out.track"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        // No output file appears after any refused text.
        EXPECT_EQ(read_file_or("out.track", kMissing), kMissing);
    }
}

// The earlier track is kept byte for byte when a later build of the same path fails on its text.
TEST_F(TrackTool, FailedBuildKeepsTheOldTrackFile)
{
    write_file("good.txt", "1 2 step\n");
    ASSERT_EQ(tool({"build", "good.txt", "out.track"}).status, 0);
    std::string before = read_file_or("out.track", kMissing);
    write_file("bad.txt", "1 2 step\n0 1 step\n");
    EXPECT_EQ(tool({"build", "bad.txt", "out.track"}).status, 1);
    EXPECT_EQ(read_file_or("out.track", kMissing), before);
}

// Outputs that resolve to a folder, or that use a file as a folder, fail with the system's error
// text after the path as typed. The empty path shows as nothing before the colon.
TEST_F(TrackTool, BuildRefusesPathsThatNameNoFile)
{
    write_file("in.txt", "1 2 step\n");
    ASSERT_TRUE(std::filesystem::create_directory("dir"));
    struct {
        const char *out, *err;
    } cases[] = {
        {"", ": cannot write: Is a directory\n"},
        {"dir/", "dir/: cannot write: Is a directory\n"},
        {"in.txt/x.track", "in.txt/x.track: cannot write: Not a directory\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        ChildRun r = tool({"build", "in.txt", c.out});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(read_file_or("in.txt", kMissing), "1 2 step\n");
}

TEST_F(TrackTool, BuildRefusesAnInputItCannotTake)
{
    // A pipe without a writer would block the read for good (Windows has no
    // FIFOs in its file system).
    ASSERT_TRUE(std::filesystem::create_directory("dir.txt"));
#ifndef _WIN32
    ASSERT_EQ(mkfifo("pipe.txt", 0600), 0);
#endif
    write_file("huge.txt", "");
    // One byte over the 64 MiB that build takes. The file is sparse, so the test does not fill the
    // disk.
    std::filesystem::resize_file("huge.txt", (64u << 20) + 1);  // sparse: no disk used
    const struct {
        const char *in, *err;
    } cases[] = {
        {"dir.txt", "dir.txt: not a file\n"},
#ifndef _WIN32
        {"pipe.txt", "pipe.txt: not a file\n"},
#endif
        {"huge.txt", "huge.txt: larger than 64 MiB\n"},
        {"missing.txt", "missing.txt: cannot read\n"},
    };
    for (const auto &c : cases) {
        ChildRun r = tool({"build", c.in, "out.track"});
        EXPECT_EQ(r.status, 1) << c.in;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file_or("out.track", kMissing), kMissing);
    }
}

// The same file reached through "./", "..", a hard link or a symlink is caught as a usage error
// (status 2). The message echoes the path as typed, and the input is left unchanged.
TEST_F(TrackTool, BuildRefusesAnOutputThatIsItsInput)
{
    const std::string text = "1 2 step\n";
    write_file("in.txt", text);
    ASSERT_TRUE(std::filesystem::create_directory("sub"));
    std::filesystem::create_hard_link("in.txt", "hard.txt");
#ifndef _WIN32
    std::filesystem::create_symlink("in.txt", "soft.txt");  // needs a privilege on Windows
#endif
    const char *outs[] = {"in.txt", "./in.txt", "sub/../in.txt", "hard.txt",
#ifndef _WIN32
                          "soft.txt"
#endif
    };
    for (const char *out : outs) {
        SCOPED_TRACE(out);
        ChildRun r = tool({"build", "in.txt", out});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string("tracktool build: ") + out + " is the same file as in.txt\n");
        EXPECT_EQ(read_file_or("in.txt", kMissing), text);
    }
}

// Three hand-built files must each be refused with the reason in the table. A folder and a FIFO
// are reported as damaged ("not a file") rather than read. A missing file says "cannot open",
// unlike build's "cannot read".
TEST_F(TrackTool, DumpRefusesMissingAndDamagedFiles)
{
    write_file("bad.track", std::string("\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x80\x3f\x07", 13));
    write_file("tail.track", std::string("\x00\x00\x00\x00\x00", 5));
    write_file("nan.track", std::string("\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\xc0\x7f\x00", 13));
    ASSERT_TRUE(std::filesystem::create_directory("dir.track"));
#ifndef _WIN32
    ASSERT_EQ(mkfifo("pipe.track", 0600), 0);
#endif
    struct {
        const char *file, *err;
    } cases[] = {
        {"missing.track", "missing.track: cannot open\n"},
        {"bad.track", "bad.track: damaged track file (key 1 has type 7)\n"},
        {"tail.track", "tail.track: damaged track file (bytes after the last key)\n"},
        {"nan.track", "nan.track: damaged track file (key 1 has value nan)\n"},
        {"dir.track", "dir.track: damaged track file (not a file)\n"},
#ifndef _WIN32
        {"pipe.track", "pipe.track: damaged track file (not a file)\n"},
#endif
    };
    for (const auto &c : cases) {
        ChildRun r = tool({"dump", c.file});
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.out, "") << c.file;
        EXPECT_EQ(r.err, c.err);
    }
}

// Several pairs in one run: each OUT from its IN; one bad text, wherever it
// is, and no file is written (an old one stays as it was).
TEST_F(TrackTool, BuildOfSeveralPairsChecksEveryTextBeforeWritingAny)
{
    write_file("a.txt", "1 2 step\n");
    write_file("b.txt", "3 4 linear\n");
    write_file("bad.txt", "5 0 step\n3 0 step\n");
    // Each IN is paired with the OUT after it. The first run builds both so that a.track has a
    // known old content.
    ASSERT_EQ(tool({"build", "a.txt", "a.track", "b.txt", "b.track"}).status, 0);
    EXPECT_EQ(tool({"dump", "a.track"}).out, "1 2 step\n");
    EXPECT_EQ(tool({"dump", "b.track"}).out, "3 4 linear\n");

    const std::string old_a = read_file_or("a.track", kMissing);
    struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"build", "b.txt", "new.track", "bad.txt", "a.track"},
         1,
         "bad.txt:2: row 3 does not ascend (row 5 on line 1)\n"},
        {{"build", "bad.txt", "a.track", "b.txt", "new.track"},
         1,
         "bad.txt:2: row 3 does not ascend (row 5 on line 1)\n"},
        {{"build", "b.txt", "new.track", "missing.txt", "a.track"}, 1, "missing.txt: cannot read\n"},
        {{"build", "b.txt", "new.track", "a.txt", "a.txt"},
         2,
         "tracktool build: a.txt is the same file as a.txt\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.err);
        ChildRun r = tool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file_or("new.track", kMissing), kMissing);
        EXPECT_EQ(read_file_or("a.track", kMissing), old_a);
    }
}

// Several names in one run: one path a line, in order.
TEST_F(TrackTool, PathOfSeveralNamesPrintsOneLineEach)
{
    // The base and name are joined with '_' and ".track" is added. In the name, ':', ' ' and '-'
    // become '-' and two hex digits, while '.' is kept.
    ChildRun r = tool({"path", "sync/demo", "scene:dof.focus", "a b-c", "x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "sync/demo_scene-3Adof.focus.track\nsync/demo_a-20b-2Dc.track\nsync/demo_x.track\n");
}

// The base is encoded like the name, and an empty base leaves just "_x.track". An absolute base or
// one leading out through ".." is refused with status 1 and nothing on stdout.
TEST_F(TrackTool, PathUsesTheLibrarysEncoding)
{
    struct {
        std::vector<std::string> args;
        const char *out;
        int status;
    } cases[] = {
        {{"path", "sync/demo", "scene:dof.focus"}, "sync/demo_scene-3Adof.focus.track\n", 0},
        {{"path", "sync/demo", "a b-c"}, "sync/demo_a-20b-2Dc.track\n", 0},
        {{"path", "my demo", "x"}, "my-20demo_x.track\n", 0},
        {{"path", "", "x"}, "_x.track\n", 0},
        {{"path", "/abs", "x"}, "", 1},
        {{"path", "../up", "x"}, "", 1},
    };
    for (const auto &c : cases) {
        ChildRun r = tool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_EQ(r.out, c.out) << c.args[1];
    }
    EXPECT_EQ(tool({"path", "/abs", "x"}).err, "/abs: the base must be a relative path inside this folder\n");
}

TEST_F(TrackTool, BadUsageExitsWithTwo)
{
    // No command, dump without a file, build with one path or an odd count of paths, an unknown
    // command, and path without a name. Each must exit 2.
    const std::vector<std::string> cases[] = {{},
                                              {"dump"},
                                              {"build", "in.txt"},
                                              {"build", "a.txt", "a.track", "b.txt"},
                                              {"frobnicate", "x"},
                                              {"path", "a"}};
    for (const auto &args : cases) {
        ChildRun r = tool(args);
        EXPECT_EQ(r.status, 2) << args.size();
        // rfind at position 0 only matches at the start, so stderr must begin with the usage text.
        EXPECT_EQ(r.err.rfind("usage: tracktool dump FILE.track\n", 0), 0u) << args.size();
    }
}

}  // namespace
