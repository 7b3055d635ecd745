// The editor's tracks as the text files of a folder: names, loading, and
// saving that keeps what people wrote.
#include "track_files.h"

#include "files.h"
#include "temp_dir.h"
#include "track_bytes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>

// Each case is checked both ways, so the naming must round-trip. As the escaped cases show, a ':',
// a space or a '-' is written as '-' followed by two uppercase hex digits, while letters, digits,
// '.' and '_' stay as they are.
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
    // Names that must decode to no track at all: no ".txt" ending, an empty stem, an escape in
    // lowercase, a bare ':' that the encoder would have escaped, an escape of a zero byte, and an
    // escape with only one digit.
    for (const char* not_a_track : {"notes.md", ".txt", "a-3a.txt", "a:b.txt", "a-00.txt", "x-4.txt"})
        EXPECT_EQ(track_name_of_file(not_a_track), "") << not_a_track;
}

TEST(TrackFiles, LoadsEveryTextInNameOrderAndLeavesBadOnesOut)
{
    support::TempDir dir;
    // Whole-line and trailing '#' comments are allowed, and the two spaces before "# bar 2" don't
    // disturb the parse, so this file yields keys at rows 0 and 48.
    ASSERT_TRUE(support::write_file(dir / "scene-3Ab.txt", "# b\n0 1 step\n48 2 linear  # bar 2\n"));
    ASSERT_TRUE(support::write_file(dir / "post-3Aa.txt", "5 -1 ramp\n"));
    ASSERT_TRUE(support::write_file(dir / "scene-3Abad.txt", "0 1 step\nzero 2 step\n"));
    // A file without the ".txt" ending is skipped silently; it adds no problem.
    ASSERT_TRUE(support::write_file(dir / "README.md", "not a track\n"));
    std::vector<std::string> problems;
    auto tracks = load_text_tracks(dir.path(), &problems);
    ASSERT_EQ(tracks.size(), 2u);
    // The result is sorted by track name, so "post:a" comes first although its file was written
    // second.
    EXPECT_EQ(tracks[0].name, "post:a");
    EXPECT_EQ(tracks[1].name, "scene:b");
    ASSERT_EQ(tracks[1].keys.size(), 2u);
    EXPECT_EQ(tracks[1].keys[1].row, 48);
    EXPECT_EQ(tracks[1].keys[1].type, KEY_LINEAR);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], dir.path() + "/scene-3Abad.txt:2: bad row 'zero'; left out");

    problems.clear();
    // A folder that can't be listed gives an empty result and one problem, which ends in the
    // system's error text.
    EXPECT_TRUE(load_text_tracks(dir / "missing", &problems).empty());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], dir.path() + "/missing: cannot list: No such file or directory");
}

namespace {

// Runs `work` and waits up to five seconds for it. When it is still blocked
// in the open of the FIFO at `fifo` then, opens the FIFO's other end to let
// it go, and returns false.
bool finishes_despite_fifo(const std::string& fifo, const std::function<void()>& work)
{
    // With std::launch::async the work runs on its own thread, so a hang inside it can't stop the
    // wait_for below from timing out.
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
        return true;
    // A reader blocked in open() on a FIFO is released once a writer opens it. With O_NONBLOCK
    // this open fails at once when no reader is waiting, so it can't hang the test itself, and the
    // close gives a released reader end of file.
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
        close(fd);
    // Waits for the work to end before returning, so the test's locals that the lambda captured by
    // reference outlive it.
    done.wait();
    return false;
}

}  // namespace

TEST(TrackFiles, WhatIsNotARegularFileIsNeverOpenedNorAHugeOneRead)
{
    support::TempDir dir;
    ASSERT_TRUE(support::write_file(dir / "post-3Aa.txt", "5 -1 ramp\n"));
    const std::string fifo = dir / "scene-3Afifo.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A folder whose name ends in ".txt", so only its kind, not its name, can keep it out.
    ASSERT_EQ(mkdir((dir / "scene-3Afolder.txt").c_str(), 0700), 0);
    ASSERT_TRUE(support::write_file(dir / "scene-3Ahuge.txt", ""));
    // Truncating to one byte past the limit makes a sparse file, so the test writes nothing near
    // 64 MiB to disk.
    ASSERT_EQ(truncate((dir / "scene-3Ahuge.txt").c_str(), (off_t)max_text_file_size + 1), 0);  // sparse

    std::vector<std::string> problems;
    std::vector<EditorTrack> tracks;
    // If the loader opened the FIFO for reading, it would block until a writer appeared; the
    // helper turns that hang into a failed assertion.
    ASSERT_TRUE(finishes_despite_fifo(fifo, [&] { tracks = load_text_tracks(dir.path(), &problems); }))
        << "loading blocked on the FIFO";
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].name, "post:a");
    // The three problems come in file-name order, like the tracks: fifo, folder, huge.
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_EQ(problems[0], dir.path() + "/scene-3Afifo.txt: not a file; left out");
    EXPECT_EQ(problems[1], dir.path() + "/scene-3Afolder.txt: not a file; left out");
    EXPECT_EQ(problems[2], dir.path() + "/scene-3Ahuge.txt: larger than 64 MiB; left out");

    // Saving a track whose file is a FIFO (or became one): left alone, named.
    problems.clear();
    EditorModel m;
    m.set_tracks(tracks);
    // The added track has a key, so the save does try to write "scene:fifo", whose file is the
    // FIFO.
    m.set_key(m.add_track("scene:fifo"), track_key{3, 0.5f, KEY_SMOOTH});
    int written = -1;
    ASSERT_TRUE(finishes_despite_fifo(fifo, [&] { written = save_text_tracks(dir.path(), m, &problems); }))
        << "saving blocked on the FIFO";
    // Nothing is written: post:a is unchanged since it was loaded, and scene:fifo is refused.
    EXPECT_EQ(written, 0);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], fifo + ": not a file; not saved");
    struct stat st;
    // lstat doesn't follow links, so this checks that the path itself is still a FIFO and hasn't
    // been replaced by a written file.
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is left where it was";
}

TEST(TrackFiles, NothingIsLoadedOrSavedOutsideTheFolder)
{
    support::TempDir root;
    const std::string dir = root / "text";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root / "victim").c_str(), 0700), 0);
    ASSERT_TRUE(support::write_file(root / "victim/secret.txt", "keep me\n"));
    // These two files decode to the track names "C:evil" and "..": "...txt" is the stem ".." plus
    // ".txt".
    ASSERT_TRUE(support::write_file(dir + "/C-3Aevil.txt", "0 1 step\n"));
    ASSERT_TRUE(support::write_file(dir + "/...txt", "0 1 step\n"));

    std::vector<std::string> problems;
    EXPECT_TRUE(load_text_tracks(dir, &problems).empty());
    ASSERT_EQ(problems.size(), 2u);
    // "...txt" sorts before "C-3Aevil.txt" because '.' comes before 'C' in byte order.
    EXPECT_EQ(problems[0], dir + "/...txt: it holds a '..' segment; left out");
    EXPECT_EQ(problems[1], dir + "/C-3Aevil.txt: it starts with a drive letter ('C:'); left out");

    // However such names got into the model, a save checks them again.
    problems.clear();
    EditorModel m;
    // Tracks added straight to the model skip the load's checks, so the save has to refuse these
    // names by itself.
    for (const char* name : {"../victim/secret", "../victim/newdir/created", "sub/track", "scene:ok"})
        m.set_key(m.add_track(name), track_key{0, 2.0f, KEY_STEP});
    // Only "scene:ok" is written; each of the other three names gives a problem instead.
    EXPECT_EQ(save_text_tracks(dir, m, &problems), 1);
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_EQ(problems[0], "Track '../victim/secret' not saved: it holds a '..' segment");
    EXPECT_EQ(problems[1], "Track '../victim/newdir/created' not saved: it holds a '..' segment");
    EXPECT_EQ(problems[2], "Track 'sub/track' not saved: it holds a path separator ('/')");
    EXPECT_EQ(support::read_file(root / "victim/secret.txt"), "keep me\n");
    EXPECT_FALSE(support::exists(root / "victim/newdir"));
    EXPECT_FALSE(support::exists(dir + "/sub"));
    // The value 2.0 is written as "2".
    EXPECT_EQ(support::read_file(dir + "/scene-3Aok.txt"), "0 2 step\n");
}

TEST(TrackFiles, AtMostTheTrackLimitIsLoaded)
{
    support::TempDir dir;
    char name[32];
    // Writes one file more than the limit: t00000 to t01024 when the limit is 1024. The zero
    // padding makes name order match number order.
    for (int i = 0; i <= max_editor_tracks; i++) {
        std::snprintf(name, sizeof(name), "t%05d.txt", i);
        ASSERT_TRUE(support::write_file(dir / name, "0 1 step\n"));
    }
    std::vector<std::string> problems;
    auto tracks = load_text_tracks(dir.path(), &problems);
    ASSERT_EQ(tracks.size(), (size_t)max_editor_tracks);
    // The last track kept is the 1024th in name order; the problem then names the first file left
    // out.
    EXPECT_EQ(tracks.back().name, "t01023");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], dir.path() + ": more than 1024 tracks; " + dir.path() +
                               "/t01024.txt and the files after it are left out");
}

TEST(TrackFiles, TracksASaveWouldEmptyAreNamed)
{
    support::TempDir dir;
    // A file with keys, one with only a comment, and one that doesn't parse.
    ASSERT_TRUE(support::write_file(dir / "keyed.txt", "# had keys\n0 1 step\n"));
    ASSERT_TRUE(support::write_file(dir / "empty.txt", "# no keys yet\n"));
    ASSERT_TRUE(support::write_file(dir / "broken.txt", "0 1 cubic\n"));
    struct {
        const char* name;
        // has_keys: the model's track holds a key. served: the track's index is in the list passed
        // as served.
        bool has_keys, served;
        // Whether the track's name is expected among those the save would leave without keys.
        bool emptied;
    } cases[] = {
        {"keyed", false, false, true},    // its text's keys would go
        {"keyed", false, true, true},     // and the demo's
        {"keyed", true, true, false},     // it keeps keys
        {"empty", false, true, false},    // known to be empty
        {"nofile", false, false, false},  // no file and no demo: nothing written
        {"nofile", false, true, true},    // the demo's file, keys never seen here
        {"nofile", true, true, false},    // keys to save
        {"broken", false, false, false},  // its text is left alone
        {"broken", false, true, true},    // but the demo saves it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.has_keys ? " with keys" : "") + (c.served ? ", served" : ""));
        EditorModel m;
        int t = m.add_track(c.name);
        // A second track that has no keys, no file and isn't served, so it must never show up in
        // the result.
        m.add_track("other");
        if (c.has_keys)
            m.set_key(t, track_key{0, 1.0f, KEY_STEP});
        std::vector<int> served;
        if (c.served)
            served.push_back(t);
        std::vector<std::string> expected;
        if (c.emptied)
            expected.push_back(c.name);
        EXPECT_EQ(tracks_emptied_by_save(dir.path(), m, served), expected);
    }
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
    // A track with no keys and no file; the save must create no file for it.
    int empty = m.add_track("scene:empty");
    int fresh = m.add_track("scene:fresh");
    m.set_key(fresh, track_key{3, 0.5f, KEY_SMOOTH});
    // Changes only the value at row 48, from 2 to 3, so the rewrite has to keep "# b" and "  # bar
    // 2" around that one number.
    m.set_key(m.find_track("scene:b"), track_key{48, 3.0f, KEY_LINEAR});
    (void)empty;

    // Two files are written: scene:b, which changed, and scene:fresh, which is new. post:a is
    // unchanged and scene:empty has no keys.
    EXPECT_EQ(save_text_tracks(dir.path(), m, &problems), 2);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(support::read_file(dir / "scene-3Ab.txt"), "# b\n0 1 step\n48 3 linear  # bar 2\n");
    EXPECT_EQ(support::read_file(dir / "post-3Aa.txt"), "5 -1 ramp\n");
    EXPECT_EQ(support::read_file(dir / "scene-3Afresh.txt"), "3 0.5 smooth\n");
    EXPECT_FALSE(support::exists(dir / "scene-3Aempty.txt")) << "a track without keys gets no file";
    // Right after a save nothing differs from the files, so a second save writes nothing.
    EXPECT_EQ(save_text_tracks(dir.path(), m, &problems), 0) << "nothing changed since";

    // A file that no longer parses is left alone and named.
    ASSERT_TRUE(support::write_file(dir / "post-3Aa.txt", "5 -1 cubic\n"));
    m.set_key(m.find_track("post:a"), track_key{6, 1.0f, KEY_STEP});
    // The save won't overwrite text it can't parse, so the model's new key for post:a goes
    // unwritten and the file keeps the hand-edited text.
    EXPECT_EQ(save_text_tracks(dir.path(), m, &problems), 0);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0],
              dir.path() + "/post-3Aa.txt:1: unknown type 'cubic' (step, linear, smooth or ramp); not saved");
    EXPECT_EQ(support::read_file(dir / "post-3Aa.txt"), "5 -1 cubic\n");

    // A folder that cannot be written: the reason.
    problems.clear();
    // With mode 0500 the folder can be read but nothing can be created in it, so the new key of
    // scene:fresh can't be written.
    ASSERT_EQ(chmod(dir.path().c_str(), 0500), 0);
    m.set_key(fresh, track_key{4, 1.0f, KEY_STEP});
    int written = save_text_tracks(dir.path(), m, &problems);
    // Permissions are restored before any assertion, so a failing ASSERT can't leave the temporary
    // folder undeletable.
    chmod(dir.path().c_str(), 0700);
    // The superuser isn't bound by the folder's permission bits, so the write may succeed there
    // and nothing is checked.
    if (geteuid() != 0) {
        EXPECT_EQ(written, 0);
        ASSERT_GE(problems.size(), 1u);
        // The text after "cannot write: " comes from the system, so only the prefix is matched.
        EXPECT_NE(problems.back().find("scene-3Afresh.txt: cannot write: "), std::string::npos)
            << problems.back();
    }
}

TEST(TrackFiles, BinaryFilesAreWrittenBesideTheTextsThroughTheLibrary)
{
    struct {
        const char *dir, *base;
    } bases[] = {
        {"sync/text", "sync/demo"}, {"sync/text/", "sync/demo"}, {"text", "demo"}, {"/a/b", "/a/demo"}};
    for (const auto& b : bases)
        EXPECT_EQ(binary_base_of(b.dir), b.base) << b.dir;

    support::TempDir dir;
    const std::string texts = dir / "text";
    ASSERT_EQ(mkdir(texts.c_str(), 0755), 0);
    // scene:a has keys; post:b has none but a text (so it is empty); c has
    // neither, and its old binary file stays; d is skipped (a conflict).
    ASSERT_TRUE(support::write_file(texts + "/post-3Ab.txt", "# nothing yet\n"));
    // Track c has neither keys nor a text file, so its old binary file must stay as it is.
    ASSERT_TRUE(support::write_file(dir / "demo_c.track", "old"));
    // post:b has a text file but no keys, so its stale binary file is rewritten as an empty track.
    ASSERT_TRUE(support::write_file(dir / "demo_post-3Ab.track", "stale"));
    EditorModel m;
    std::vector<EditorTrack> tracks(4);
    tracks[0] = {"scene:a", {{0, 1.5f, KEY_LINEAR}, {48, -2.0f, KEY_RAMP}}};
    tracks[1] = {"post:b", {}};
    tracks[2] = {"c", {}};
    tracks[3] = {"d", {{1, 1.0f, KEY_STEP}}};
    m.set_tracks(tracks);
    std::vector<std::string> problems;
    // The last argument is one flag per track in model order; only d's is true, so d is skipped.
    // That leaves two files written: scene:a and post:b.
    EXPECT_EQ(save_binary_tracks(binary_base_of(texts), texts, m, &problems, {false, false, false, true}), 2);
    EXPECT_TRUE(problems.empty());
    // Each binary file is named base + "_" + the track's text file stem + ".track", and
    // support::track_bytes gives the expected contents.
    EXPECT_EQ(support::read_file(dir / "demo_scene-3Aa.track"),
              support::track_bytes({{0, 1.5f, KEY_LINEAR}, {48, -2.0f, KEY_RAMP}}));
    EXPECT_EQ(support::read_file(dir / "demo_post-3Ab.track"), support::track_bytes({}));
    EXPECT_EQ(support::read_file(dir / "demo_c.track"), "old");
    EXPECT_FALSE(support::exists(dir / "demo_d.track"));

    // A base so long that the library would cut the path: nothing written.
    const std::string deep = dir / std::string(240, 'x');
    problems.clear();
    // With no skip flags, scene:a, post:b and d would each be written, which gives three problems;
    // c is still left alone.
    EXPECT_EQ(save_binary_tracks(deep + "/demo", texts, m, &problems), 0);
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_EQ(problems[0], "Track 'scene:a': its binary file's path would be cut; not saved");
}
