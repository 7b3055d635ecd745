// `tracktool retime`: moving the keys of text tracks, run as a program on
// files in a temporary folder.
#include "child.h"
#include "file_size_limit.h"
#include "files.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Three keys, at rows 0, 768 and 800, among a header comment, a blank line, trailing comments and
// a closing comment. Each case expects this text back with only the row numbers changed and the
// spacing after each row kept, e.g. "768  0.8" becomes "864  0.8".
const std::string focus =
    "# focus pull\n"
    "0    2.5  smooth   # bar 1\n"
    "\n"
    "768  0.8  step     # bar 17: the drop\n"
    "800  1    linear\n"
    "# the end\n";

// A case's second file that is a folder.
const std::string kFolder = "<folder>";

// What a bad --bpm or --scale adds to its message.
const std::string kBpmWhole = " (OLD:NEW, whole numbers from 1 to 1000000)";
const std::string kScaleWhole = " (N/D, whole numbers from 1 to 1000000)";

// Prepends the tracktool binary and the "retime" command to `args` and runs it as a child; the
// ChildRun carries the exit status and what was printed to stdout and stderr.
support::ChildRun retime(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {TRACKTOOL, "retime"};
    argv.insert(argv.end(), args.begin(), args.end());
    return support::run_child(argv);
}

}  // namespace

// The expected rows imply 48 rows a bar by default, with bar 1 at row 0 and bar 17 at row 768. Two
// bars later adds 96 (768→864, 800→896). 120:128 multiplies by 120/128 (768→720, 800→750). 3/2
// from row 768 keeps 768 and stretches 800 to 768+32·3/2=816. A 32-row bar back from row 100 gives
// 736 and 768. Row 0 is never moved here and is not counted.
TEST(TracktoolRetime, MovesRowsAndKeepsEverythingElse)
{
    struct {
        const char* what;
        std::vector<std::string> args;
        std::string text;
        // The count expected in the "N moved" part of the summary line. Keys left at their row,
        // like row 0 or everything below the first row, are not counted.
        int moved;
    } cases[] = {
        {"2 bars later from bar 17",
         {"--from-bar", "17", "--shift-bars", "2"},
         "# focus pull\n0    2.5  smooth   # bar 1\n\n864  0.8  step     # bar 17: the drop\n896  1    "
         "linear\n# the end\n",
         2},
        {"120 to 128 BPM",
         {"--bpm", "120:128"},
         "# focus pull\n0    2.5  smooth   # bar 1\n\n720  0.8  step     # bar 17: the drop\n750  1    "
         "linear\n# the end\n",
         2},
        {"scaled by 3/2 from row 768",
         {"--from-row", "768", "--scale", "3/2"},
         "# focus pull\n0    2.5  smooth   # bar 1\n\n768  0.8  step     # bar 17: the drop\n816  1    "
         "linear\n# the end\n",
         1},
        {"a bar earlier with 32-row bars",
         {"--shift-bars", "-1", "--rows-per-bar", "32", "--from-row", "100"},
         "# focus pull\n0    2.5  smooth   # bar 1\n\n736  0.8  step     # bar 17: the drop\n768  1    "
         "linear\n# the end\n",
         2},
        {"nothing to move", {"--from-row", "1000", "--shift-rows", "5"}, focus, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder per case, so each case starts from the untouched focus text.
        support::TempDir dir;
        const std::string path = dir / "focus.txt";
        ASSERT_TRUE(support::write_file(path, focus));
        std::vector<std::string> args = c.args;
        args.push_back(path);
        support::ChildRun run = retime(args);
        EXPECT_EQ(run.status, 0) << run.err;
        // The one summary line names the path as given, the key count of the file and how many
        // keys changed row.
        EXPECT_EQ(run.out, path + ": 3 keys, " + std::to_string(c.moved) + " moved\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(support::read_file(path), c.text);
    }
}

// Each case fails in exactly one of two files, on either side. Both files must come out
// byte-for-byte as they were, so every file is checked before any is written. With 1/100 the keys
// at 768 and 800 both land on row 8. Shifting 10 by -9 gives 1, below the unmoved row 5. Adding
// 2147483000 keeps row 0 in range but takes 768 past 2147483647.
TEST(TracktoolRetime, RefusesAndWritesNothing)
{
    struct {
        const char* what;
        std::vector<std::string> args;
        std::string second;  // text of a second file, after focus.txt
        int status;
        // The tag stands only at the start of the message; the loop below swaps the leading tag
        // for the real path.
        std::string err;  // with FILE for the second file's path
    } cases[] = {
        {"keys would meet",
         {"--scale", "1/100"},
         "0 1 step\n",
         1,
         "FOCUS: row 800 would move to row 8, not after row 8 (from row 768)\n"},
        {"the second file would cross an earlier key",
         {"--from-row", "10", "--shift-rows", "-9"},
         "0 1 step\n5 1 step\n10 2 step\n",
         1,
         "FILE: row 10 would move to row 1, not after row 5 (from row 5)\n"},
        {"the second file is bad text",
         {"--shift-rows", "1"},
         "0 1 step\n3 1 cubic\n",
         1,
         "FILE:2: unknown type 'cubic' (step, linear, smooth or ramp)\n"},
        {"the second file is missing", {"--shift-rows", "1"}, "", 1, "FILE: cannot read\n"},
        {"the second file is a folder", {"--shift-rows", "1"}, kFolder, 1, "FILE: not a file\n"},
        {"a key would move below row 0",
         {"--from-row", "10", "--shift-rows", "-20"},
         "15 1 step\n20 1 step\n",
         1,
         "FILE: row 15 would move to row -5, before row 0\n"},
        {"out of the row range",
         {"--shift-rows", "2147483000"},
         "0 1 step\n",
         1,
         "FOCUS: row 768 moves outside the row range\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir dir;
        const std::string first = dir / "focus.txt", second = dir / "second.txt";
        ASSERT_TRUE(support::write_file(first, focus));
        // kFolder puts a directory where the second file would be. An empty `second` creates
        // nothing, so that path names a missing file.
        if (c.second == kFolder) {
            ASSERT_TRUE(std::filesystem::create_directory(second));
        } else if (!c.second.empty()) {
            ASSERT_TRUE(support::write_file(second, c.second));
        }
        std::vector<std::string> args = c.args;
        args.push_back(first);
        args.push_back(second);
        support::ChildRun run = retime(args);
        std::string err = c.err;
        // Only a tag at position 0 is replaced, so a message whose text mentions a path later on
        // would be compared unchanged.
        for (auto [tag, path] : {std::pair<std::string, std::string>{"FOCUS", first}, {"FILE", second}})
            if (err.compare(0, tag.size(), tag) == 0)
                err.replace(0, tag.size(), path);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, err);
        EXPECT_EQ(run.out, "");
        // The first file is checked even when the fault lies in the second, so a write of the
        // first before the second was checked would fail this.
        EXPECT_EQ(support::read_file(first), focus) << "nothing is written";
        // There is no second file to compare when it was never made or is a folder.
        if (!c.second.empty() && c.second != kFolder) {
            EXPECT_EQ(support::read_file(second), c.second);
        }
    }
}

TEST(TracktoolRetime, AFileThatCannotBeWrittenLeavesEveryFileAsItWas)
{
    // The second file is too large to write under the size limit that the
    // child inherits: the first, written before it one by one, must not be.
    std::string second;
    // Rows 0, 2, … 798. Shifting by 48 makes no row number shorter and makes some longer (0→48,
    // 52→100), so the rewritten text is longer than the current file and so over the limit. The
    // small first file still fits.
    for (int row = 0; row < 400; row++)
        second += std::to_string(row * 2) + " 1 step\n";
    support::TempDir dir;
    const std::string first_path = dir / "focus.txt", second_path = dir / "second.txt";
    ASSERT_TRUE(support::write_file(first_path, focus));
    ASSERT_TRUE(support::write_file(second_path, second));
    support::ChildRun run;
    {
        // The limit is one byte under the second file's current size and lasts only for this
        // block, so only the run inside it is held to it. Both files were written above, before it
        // took effect.
        support::FileSizeLimit limit((long)second.size() - 1);
        if (!limit.active())
            GTEST_SKIP() << "no file size limit here";
        run = retime({"--shift-rows", "48", first_path, second_path});
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, second_path + ": cannot write: File too large\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(support::read_file(first_path), focus);
    EXPECT_EQ(support::read_file(second_path), second);
    // Only the two track texts remain, so whatever the run staged for writing was removed on the
    // failure.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2)
        << "no temporary file is left behind";
    // Run again without the limit: each file moves once.
    run = retime({"--shift-rows", "48", first_path, second_path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(support::read_file(first_path).substr(0, 40), "# focus pull\n48    2.5  smooth   # bar 1");
}

#ifdef TRACKTOOL_FAULTS
// With three files, rename 1, 2 and 3 install a, b and c, and later numbers put files back, c's
// side first. E.g. with "3,4", c's rename fails. Putting b back is rename 4 and fails too, while
// a's (5) succeeds, so only b keeps its new keys. The output must name what to rerun on.
TEST(TracktoolRetime, AFailedRenamePutsTheSetBackOrSaysHowToFinish)
{
    // Three files, each with keys to move. The renames are numbered: the
    // set's three first, then the put-backs, last file first.
    const std::string texts[3] = {"0 1 step\n# a\n", "10 2 linear\n# b\n", "20 3 smooth\n# c\n"};
    // Each text with its row 48 higher and its comment line kept.
    const std::string moved[3] = {"48 1 step\n# a\n", "58 2 linear\n# b\n", "68 3 smooth\n# c\n"};
    // The standard message for EBUSY, which the wrapped rename returns for each listed call.
    const std::string busy = ": Device or resource busy\n";
    struct {
        const char* fail;      // the renames that fail
        std::string err;       // {a}, {b}, {c} for the files' paths
        std::string left_new;  // the files that end with their new keys
    } cases[] = {
        {"1", "{a}: cannot write" + busy, ""},
        {"2", "{b}: cannot write" + busy + "tracktool retime: no file changed (put back: {a})\n", ""},
        {"3", "{c}: cannot write" + busy + "tracktool retime: no file changed (put back: {a} {b})\n", ""},
        {"2,3",
         "{b}: cannot write" + busy + "{a}: cannot put back" + busy +
             "tracktool retime: half done: retimed: {a}; not retimed: {b} {c}\n"
             "tracktool retime: to finish, run on the files not retimed only:\n"
             "  tracktool retime --shift-rows 48 {b} {c}\n",
         "a"},
        {"3,4",
         "{c}: cannot write" + busy + "{b}: cannot put back" + busy +
             "tracktool retime: half done: retimed: {b}; not retimed: {a} {c}\n"
             "tracktool retime: to finish, run on the files not retimed only:\n"
             "  tracktool retime --shift-rows 48 {a} {c}\n",
         "b"},
        {"3,4,5",
         "{c}: cannot write" + busy + "{b}: cannot put back" + busy + "{a}: cannot put back" + busy +
             "tracktool retime: half done: retimed: {a} {b}; not retimed: {c}\n"
             "tracktool retime: to finish, run on the files not retimed only:\n"
             "  tracktool retime --shift-rows 48 {c}\n",
         "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("failing renames ") + c.fail);
        support::TempDir dir;
        const std::string paths[3] = {dir / "a.txt", dir / "b.txt", dir / "c.txt"};
        for (int i = 0; i < 3; i++)
            ASSERT_TRUE(support::write_file(paths[i], texts[i]));
        // The child reads the list from its environment. It is removed again at once so that the
        // finishing run below, and later tests, rename normally.
        setenv("QUILLMERE_FAIL_RENAMES", c.fail, 1);
        support::ChildRun run = support::run_child(
            {TRACKTOOL_FAULTS, "retime", "--shift-rows", "48", paths[0], paths[1], paths[2]});
        unsetenv("QUILLMERE_FAIL_RENAMES");
        std::string err = c.err;
        for (int i = 0; i < 3; i++) {
            const std::string tag = std::string("{") + "abc"[i] + "}";
            // Unlike the single leading tag in the test above, a path can appear several times
            // here, so every occurrence is replaced.
            for (size_t at; (at = err.find(tag)) != std::string::npos;)
                err.replace(at, tag.size(), paths[i]);
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, err);
        EXPECT_EQ(run.out, "");
        for (int i = 0; i < 3; i++) {
            const bool is_new = c.left_new.find("abc"[i]) != std::string::npos;
            EXPECT_EQ(support::read_file(paths[i]), is_new ? moved[i] : texts[i]) << paths[i];
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3)
            << "no temporary file is left behind";
        // When every file was put back there is no command to finish with, and the check above
        // already showed all files unchanged.
        if (c.left_new.empty())
            continue;
        // The command given finishes the run: every file moved once.
        const std::string finish = err.substr(err.rfind("  tracktool retime ") + 19);
        std::vector<std::string> args;
        // Splits at each space and at the final newline. The last token ends at the '\n', so `at`
        // lands on the string's size and the loop stops.
        for (size_t at = 0, end; at < finish.size(); at = end + 1) {
            end = finish.find_first_of(" \n", at);
            args.push_back(finish.substr(at, end - at));
        }
        // retime() adds the program and "retime" again, and runs the tracktool without the wrapped
        // rename.
        run = retime(args);
        EXPECT_EQ(run.status, 0) << run.err;
        // The file left new in the failed run was skipped by the given command and the others were
        // moved now, so all three end moved exactly once.
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(support::read_file(paths[i]), moved[i]) << paths[i];
    }
}
#endif

// Every case must exit 2, with its own message as the first line of stderr and the usage text
// after it. 1e308 and 1000001 are out of the allowed range, and --from-bar with --from-row sets
// the first row twice. Bar 2000000000 at 48 rows a bar lies far past the 32-bit row range.
TEST(TracktoolRetime, BadUsageExitsWithTwo)
{
    struct {
        std::vector<std::string> args;
        std::string first_line;
    } cases[] = {
        {{}, "tracktool retime: no files"},
        {{"--bpm", "120", "f.txt"}, "tracktool retime: bad value for --bpm: 120" + kBpmWhole},
        {{"--bpm", "0:128", "f.txt"}, "tracktool retime: bad value for --bpm: 0:128" + kBpmWhole},
        {{"--bpm", "120.5:128", "f.txt"}, "tracktool retime: bad value for --bpm: 120.5:128" + kBpmWhole},
        {{"--bpm", "-120:128", "f.txt"}, "tracktool retime: bad value for --bpm: -120:128" + kBpmWhole},
        {{"--bpm", "120:0", "f.txt"}, "tracktool retime: bad value for --bpm: 120:0" + kBpmWhole},
        {{"--bpm", "1e308:120", "f.txt"}, "tracktool retime: bad value for --bpm: 1e308:120" + kBpmWhole},
        {{"--bpm", "1000001:120", "f.txt"}, "tracktool retime: bad value for --bpm: 1000001:120" + kBpmWhole},
        {{"--scale", "3:2", "f.txt"}, "tracktool retime: bad value for --scale: 3:2" + kScaleWhole},
        {{"--from-bar", "0", "f.txt"}, "tracktool retime: bad value for --from-bar: 0"},
        {{"--from-bar", "3", "--from-row", "5", "f.txt"},
         "tracktool retime: --from-row: the first row, the scale and the shift are each given once"},
        {{"--shift-rows"}, "tracktool retime: --shift-rows needs a value"},
        {{"--later", "2", "f.txt"}, "tracktool retime: unknown option --later"},
        {{"--from-bar", "2000000000", "f.txt"},
         "tracktool retime: the first row or the shift is beyond the row range"},
    };
    for (const auto& c : cases) {
        support::ChildRun run = retime(c.args);
        EXPECT_EQ(run.status, 2) << c.first_line;
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first_line);
        EXPECT_NE(run.err.find("usage:\n       tracktool retime "), std::string::npos) << run.err;
    }
}
