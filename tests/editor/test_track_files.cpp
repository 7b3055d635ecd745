// The editor's tracks as the text files of a folder: names, loading, and
// saving that keeps what people wrote.
#include "track_files.h"

#include "files.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

// Each case is checked both ways: encoding the track name gives the file name, and decoding the
// file name gives the track name back exactly. In the cases, ':' becomes "-3A", a space becomes
// "-20" and a '-' itself becomes "-2D", each as two upper-case hex digits after '-', while
// letters, digits, '.' and '_' stay as written, and ".txt" is appended.
TEST(TrackFiles, FileNamesAreTheTrackFileNames)
{
    struct {
        std::string track, file;
    } cases[] = {
        {"scene:dof.focus", "scene-3Adof.focus.txt"},
        {"post:fade.black", "post-3Afade.black.txt"},
        {"a b-c", "a-20b-2Dc.txt"},
        {"plain_name.x", "plain_name.x.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_file_of_track(c.track), c.file);
        EXPECT_EQ(track_name_of_file(c.file), c.track);
    }
    // Each of these must decode to "", meaning no track: a name not ending in ".txt", a bare
    // ".txt", a lower-case escape, a raw ':' that encoding would have escaped, an escape of a zero
    // byte, and an escape with only one digit.
    for (const char* not_a_track : {"notes.md", ".txt", "a-3a.txt", "a:b.txt", "a-00.txt", "x-4.txt"})
        EXPECT_EQ(track_name_of_file(not_a_track), "") << not_a_track;
}

TEST(TrackFiles, LoadsEveryTextInNameOrderAndLeavesBadOnesOut)
{
    support::TempDir dir;
    // Each key line is row, value and type. A '#' starts a comment, either on its own line or
    // after a key.
    ASSERT_TRUE(support::write_file(dir / "scene-3Ab.txt", "# b\n0 1 step\n48 2 linear  # bar 2\n"));
    ASSERT_TRUE(support::write_file(dir / "post-3Aa.txt", "5 -1 ramp\n"));
    ASSERT_TRUE(support::write_file(dir / "scene-3Abad.txt", "0 1 step\nzero 2 step\n"));
    ASSERT_TRUE(support::write_file(dir / "README.md", "not a track\n"));
    std::vector<std::string> problems;
    // The two good tracks come back in file-name order, so "post-..." comes before "scene-...".
    // README.md is skipped as no track file and raises no problem. The file with a bad row is left
    // out whole, and its one problem names path, line and token.
    auto tracks = load_text_tracks(dir.path(), &problems);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].name, "post:a");
    EXPECT_EQ(tracks[1].name, "scene:b");
    ASSERT_EQ(tracks[1].keys.size(), 2u);
    EXPECT_EQ(tracks[1].keys[1].row, 48);
    EXPECT_EQ(tracks[1].keys[1].type, KEY_LINEAR);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], dir.path() + "/scene-3Abad.txt:2: bad row 'zero'; left out");

    problems.clear();
    // A folder that cannot be listed gives no tracks and a single problem that carries the
    // system's error text.
    EXPECT_TRUE(load_text_tracks(dir / "missing", &problems).empty());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], dir.path() + "/missing: cannot list: No such file or directory");
}

TEST(TrackFiles, SavesOnlyChangesAndKeepsComments)
{
    support::TempDir dir;
    const std::string b = "# b\n0 1 step\n48 2 linear  # bar 2\n";
    ASSERT_TRUE(support::write_file(dir / "scene-3Ab.txt", b));
    ASSERT_TRUE(support::write_file(dir / "post-3Aa.txt", "5 -1 ramp\n"));
    std::vector<std::string> problems;
    EditorModel m;
    m.set_tracks(load_text_tracks(dir.path(), &problems));
    ASSERT_TRUE(problems.empty());
    int empty = m.add_track("scene:empty");
    int fresh = m.add_track("scene:fresh");
    m.set_key(fresh, track_key{3, 0.5f, KEY_SMOOTH});
    m.set_key(m.find_track("scene:b"), track_key{48, 3.0f, KEY_LINEAR});
    (void)empty;

    // The count is of files written: scene:b, which changed, and scene:fresh, which is new. post:a
    // did not change and scene:empty holds no keys.
    EXPECT_EQ(save_text_tracks(dir.path(), m, &problems), 2);
    EXPECT_TRUE(problems.empty());
    // Only the changed value is rewritten in place. The comment line, the untouched key line and
    // the trailing comment all stay as written.
    EXPECT_EQ(support::read_file(dir / "scene-3Ab.txt"), "# b\n0 1 step\n48 3 linear  # bar 2\n");
    EXPECT_EQ(support::read_file(dir / "post-3Aa.txt"), "5 -1 ramp\n");
    EXPECT_EQ(support::read_file(dir / "scene-3Afresh.txt"), "3 0.5 smooth\n");
    EXPECT_FALSE(support::exists(dir / "scene-3Aempty.txt")) << "a track without keys gets no file";
    // A second save with nothing changed writes no file, so what each file last held is remembered
    // between saves.
    EXPECT_EQ(save_text_tracks(dir.path(), m, &problems), 0) << "nothing changed since";

    // A file that no longer parses is left alone and named.
    ASSERT_TRUE(support::write_file(dir / "post-3Aa.txt", "5 -1 cubic\n"));
    // The file on disk was changed behind the model into a type the parser refuses, so the save
    // leaves it as it stands and reports the file, the line and the reason.
    m.set_key(m.find_track("post:a"), track_key{6, 1.0f, KEY_STEP});
    EXPECT_EQ(save_text_tracks(dir.path(), m, &problems), 0);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0],
              dir.path() + "/post-3Aa.txt:1: unknown type 'cubic' (step, linear, smooth or ramp); not saved");
    EXPECT_EQ(support::read_file(dir / "post-3Aa.txt"), "5 -1 cubic\n");

    // A folder that cannot be written: the reason.
    problems.clear();
    // 0500 keeps the folder readable but not writable, so the new file cannot be created. The mode
    // is put back before any check runs, so the temporary folder can still be removed.
    ASSERT_EQ(chmod(dir.path().c_str(), 0500), 0);
    m.set_key(fresh, track_key{4, 1.0f, KEY_STEP});
    int written = save_text_tracks(dir.path(), m, &problems);
    chmod(dir.path().c_str(), 0700);
    // Permission bits do not stop root, so the failure is checked only when the test runs as
    // another user.
    if (geteuid() != 0) {
        EXPECT_EQ(written, 0);
        ASSERT_GE(problems.size(), 1u);
        EXPECT_NE(problems.back().find("scene-3Afresh.txt: cannot write: "), std::string::npos)
            << problems.back();
    }
}
