// tracktool: dump, build and path, run as the real program.
#include "device.h"
#include "temp_cwd.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// Holds one run of the tool: its exit code, or -1 when it did not exit normally, and everything it
// wrote to stdout and stderr.
struct ToolRun {
    int status;
    std::string out, err;
};

// Reads a whole file byte by byte, so NULs and CR bytes survive into the string.
std::string slurp(const std::string &path)
{
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    // The marker "<missing>" lets the tests check that a failed build left no file behind.
    if (!f)
        return "<missing>";
    int c;
    while ((c = fgetc(f)) != EOF)
        s += (char)c;
    fclose(f);
    return s;
}

void spit(const std::string &path, const std::string &s)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(s.data(), 1, s.size(), f);
    fclose(f);
}

// Runs each test in a fresh temporary directory.
class TrackTool : public TempCwdTest {
protected:

    // Runs tracktool with `args` (already quoted for the shell).
    ToolRun tool(const std::string &args)
    {
        // The tool's path is single-quoted so that spaces in it survive the shell; both streams
        // are captured in files in the test's own temporary directory.
        std::string cmd = std::string("'") + TRACKTOOL + "' " + args + " >out.txt 2>err.txt";
        int st = system(cmd.c_str());
        ToolRun r;
        // system() answers a wait status, so a child killed by a signal is reported as -1 and not
        // as an exit code.
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = slurp("out.txt");
        r.err = slurp("err.txt");
        return r;
    }
};

TEST_F(TrackTool, TextToFileToTextRoundTripsExactly)
{
    // These rows cover a negative row, INT_MAX, -0, FLT_MAX, the smallest denormal and every key
    // type; 0.100000001 is the float nearest 0.1 written with nine significant digits, so the text
    // has to survive a build and a dump unchanged.
    const std::string text = "-5 0.100000001 step\n"
                             "0 1.5 linear\n"
                             "10 -2 ramp\n"
                             "24 3.40282347e+38 smooth\n"
                             "25 1.40129846e-45 step\n"
                             "2147483647 -0 linear\n";
    spit("in.txt", text);
    ToolRun b = tool("build in.txt out.track");
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.err, "");
    // A track file is a 4-byte prefix plus 9 bytes per key: 4 + 9 * 6 = 58 bytes for these six
    // keys.
    EXPECT_EQ(slurp("out.track").size(), 4u + 9u * 6u);

    ToolRun d = tool("dump out.track");
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out, text);

    spit("again.txt", d.out);
    ASSERT_EQ(tool("build again.txt again.track").status, 0);
    EXPECT_EQ(slurp("again.track"), slurp("out.track"));
}

TEST_F(TrackTool, FileToTextToFileRoundTripsByteForByte)
{
    // A file written by the library itself, with values no text was typed for.
    sync_track t = {};
    for (int i = 0; i < 50; i++) {
        // Rows run -100, -93, … 243; values are computed in double and then narrowed, so they have
        // no short decimal form (i = 0 gives -1/3); types cycle through every key type.
        track_key k = { i * 7 - 100, (float)(i * 0.1 - 1.0 / 3.0), (key_type)(i % KEY_TYPE_COUNT) };
        ASSERT_EQ(sync_set_key(&t, &k), 0);
    }
    ASSERT_EQ(sync_save_track(&t, "lib.track"), 0);
    free(t.keys);

    ToolRun d = tool("dump lib.track");
    ASSERT_EQ(d.status, 0) << d.err;
    spit("lib.txt", d.out);
    ASSERT_EQ(tool("build lib.txt rebuilt.track").status, 0);
    // Byte equality shows that the dumped text holds enough digits to restore each float exactly.
    EXPECT_EQ(slurp("rebuilt.track"), slurp("lib.track"));
}

TEST_F(TrackTool, CommentsAndBlankLinesAreIgnored)
{
    // This input has a whole-line comment, an empty line, a whitespace-only line, a trailing
    // comment, a CRLF ending, a leading tab and a last line with no newline.
    spit("in.txt", "# camera\n\n   \n4 1 linear # start\r\n\t8 2 step\n#end");
    ASSERT_EQ(tool("build in.txt out.track").status, 0);
    EXPECT_EQ(tool("dump out.track").out, "4 1 linear\n8 2 step\n");
}

TEST_F(TrackTool, EmptyTextBuildsAnEmptyTrack)
{
    spit("in.txt", "# nothing yet\n");
    // The fresh directory has no sync folder, so this passes only if build creates it.
    ASSERT_EQ(tool("build in.txt sync/out.track").status, 0);
    EXPECT_EQ(slurp("sync/out.track"), std::string(4, '\0'));
    ToolRun d = tool("dump sync/out.track");
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out, "");
}

TEST_F(TrackTool, BadTextNamesTheLineAndWritesNothing)
{
    // The error line numbers count blank and comment lines too; the cases include a row beyond int
    // range, a value beyond float range, a type name in the wrong case and a repeated row.
    struct {
        const char *text, *err;
    } cases[] = {
        { "1 2 step\n2 3\n", "in.txt:2: expected ROW VALUE TYPE\n" },
        { "1 2 step extra\n", "in.txt:1: expected ROW VALUE TYPE\n" },
        { "\n\n1.5 2 step\n", "in.txt:3: bad row '1.5'\n" },
        { "3000000000 2 step\n", "in.txt:1: bad row '3000000000'\n" },
        { "1 x step\n", "in.txt:1: bad value 'x'\n" },
        { "1 1e39 step\n", "in.txt:1: bad value '1e39'\n" },
        { "1 2 cubic\n", "in.txt:1: unknown type 'cubic' (step, linear, smooth or ramp)\n" },
        { "1 2 Step\n", "in.txt:1: unknown type 'Step' (step, linear, smooth or ramp)\n" },
        { "5 0 step\n# c\n3 0 step\n", "in.txt:3: row 3 does not ascend\n" },
        { "5 0 step\n5 1 step\n", "in.txt:2: row 5 does not ascend\n" },
    };
    for (const auto &c : cases) {
        spit("in.txt", c.text);
        ToolRun r = tool("build in.txt out.track");
        EXPECT_EQ(r.status, 1) << c.text;
        EXPECT_EQ(r.err, c.err) << c.text;
        // Every case fails, so out.track must never appear in this directory.
        EXPECT_EQ(slurp("out.track"), "<missing>") << c.text;
    }
}

TEST_F(TrackTool, FailedBuildKeepsTheOldTrackFile)
{
    spit("good.txt", "1 2 step\n");
    ASSERT_EQ(tool("build good.txt out.track").status, 0);
    std::string before = slurp("out.track");
    spit("bad.txt", "1 2 step\n0 1 step\n");
    EXPECT_EQ(tool("build bad.txt out.track").status, 1);
    // A failed build must leave an earlier output file untouched.
    EXPECT_EQ(slurp("out.track"), before);
}

TEST_F(TrackTool, DumpRefusesMissingAndMalformedFiles)
{
    spit("bad.track", std::string("\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x80\x3f\x07", 13));
    for (const char *file : { "missing.track", "bad.track" }) {
        ToolRun r = tool(std::string("dump ") + file);
        EXPECT_EQ(r.status, 1) << file;
        EXPECT_EQ(r.out, "") << file;
        // A missing file and a malformed file get the same message, exit 1 and nothing on stdout.
        EXPECT_EQ(r.err, std::string(file) + ": missing, short or malformed track file\n");
    }
}

TEST_F(TrackTool, PathUsesTheLibrarysEncoding)
{
    struct {
        const char *args, *out;
        int status;
    } cases[] = {
        { "path sync/demo scene:dof.focus", "sync/demo_scene-3Adof.focus.track\n", 0 },
        { "path sync/demo 'a b-c'", "sync/demo_a-20b-2Dc.track\n", 0 },
        { "path 'my demo' x", "my-20demo_x.track\n", 0 },
        { "path '' x", "_x.track\n", 0 },
        { "path /abs x", "", 1 },
    };
    for (const auto &c : cases) {
        ToolRun r = tool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.out, c.out) << c.args;
    }
    // The absolute-base case is run a second time here to check its stderr message.
    EXPECT_EQ(tool("path /abs x").err, "/abs: the base must be a relative path\n");
}

TEST_F(TrackTool, BadUsageExitsWithTwo)
{
    for (const char *args : { "", "dump", "build in.txt", "frobnicate x", "path a" }) {
        ToolRun r = tool(args);
        EXPECT_EQ(r.status, 2) << args;
        // rfind at position 0 tests whether stderr begins with the usage text.
        EXPECT_EQ(r.err.rfind("usage: tracktool dump FILE.track\n", 0), 0u) << args;
    }
}

} // namespace
