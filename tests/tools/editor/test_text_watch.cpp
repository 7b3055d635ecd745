// Hand edits of the tracks' text files while the editor is open: reloaded
// when the editor has no edits of the track, never saved over when both
// sides changed, and either side kept on request.
#include "text_watch.h"

#include "editor_save.h"
#include "editor_models.h"
#include "files.h"
#include "temp_dir.h"
#include "track_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using support::keys_text;

// The editor on a folder holding track "a" with `text`.
struct Editor {
    support::TempDir dir;
    EditorModel model;
    TextWatch watch;

    // Writes the track's file, loads it as the model, and clears the load from the change queue so
    // later checks see only the test's own edits; `start` records the files as the watch first
    // sees them.
    explicit Editor(const std::string& text)
    {
        support::write_file(dir / "a.txt", text);
        std::vector<std::string> problems;
        model.set_tracks(load_text_tracks(dir.path(), &problems));
        model.take_changes();
        watch.start(dir.path(), model);
    }
    // Ctrl+S as the program does it; the problem lines.
    std::vector<std::string> save()
    {
        std::vector<std::string> problems;
        // `watch.skip()` keeps conflicted tracks out of the save.
        save_text_tracks(dir.path(), model, &problems, watch.skip());
        // The model counts as saved only if the save had no problems.
        if (problems.empty())
            model.mark_saved();
        // Tells the watch about the editor's own write, so the next check does not take it for a
        // hand edit.
        watch.saved(dir.path(), model);
        return problems;
    }
    std::string file() { return support::read_file(dir / "a.txt"); }
};

// Loads as row 0, value 1, step; `keys_text` shows the value as 100, value times 100, as in
// "0:100:step".
const std::string original = "# a\n0 1 step  # bar 1\n";

}  // namespace

TEST(TextWatch, HandEditsAreTakenOrKeptAndNeverSavedOver)
{
    // "DIR" in a line stands for the folder.
    struct {
        const char* what;
        bool edit;         // the editor sets row 24 to 5 first
        std::string hand;  // the file's new text ("": left as it is)
        std::vector<std::string> lines;
        std::string keys;  // the editor's keys after the look
        bool modified;
        std::string saved;  // the file after Ctrl+S
        size_t problems;    // lines of the save
    } cases[] = {
        {"a hand edit, no edits in the editor: reloaded",
         false,
         "# a\n0 1 step  # bar 1\n12 3 linear  # hand\n",
         {"Reloaded a: its file changed on disk."},
         "0:100:step 12:300:linear",
         false,
         "# a\n0 1 step  # bar 1\n12 3 linear  # hand\n",
         0},
        {"edits on both sides: the file is not saved over",
         true,
         "# a\n0 2 step  # hand\n",
         {"a changed on disk and in the editor: Ctrl+R takes the file's keys, Ctrl+Shift+R keeps the "
          "editor's."},
         "0:100:step 24:500:step",
         true,
         "# a\n0 2 step  # hand\n",
         1},
        {"a hand edit that does not parse: left alone",
         false,
         "0 1 step\nbad line\n",
         {"DIR/a.txt:2: expected ROW VALUE TYPE, TYPE is missing: changed on disk but does not parse; the "
          "editor's keys are kept and "
          "the file is not saved over."},
         "0:100:step",
         false,
         "0 1 step\nbad line\n",
         1},
        {"no hand edit: the editor's edit is saved",
         true,
         "",
         {},
         "0:100:step 24:500:step",
         true,
         "# a\n0 1 step  # bar 1\n24 5 step # bar 1 beat 3\n",
         0},
        {"the same bytes written again: nothing changed",
         false,
         original,
         {},
         "0:100:step",
         false,
         original,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Editor e(original);
        if (c.edit)
            e.model.set_key(0, track_key{24, 5.0f, KEY_STEP});
        // Empties the change queue, so the check at the reload case below sees only the changes
        // the reload made.
        e.model.take_changes();
        if (!c.hand.empty()) {
            // No hand edit when `hand` is empty; the "same bytes" case rewrites identical text.
            ASSERT_TRUE(support::write_file(e.dir / "a.txt", c.hand));
        }
        // The check both reports and acts: it reloads, flags a conflict, or leaves the keys alone.
        std::vector<std::string> lines = e.watch.check(e.dir.path(), &e.model);
        // Replaces the temporary folder's path at the start of a line with DIR, so lines compare
        // equal across runs.
        for (std::string& l : lines)
            if (l.compare(0, e.dir.path().size(), e.dir.path()) == 0)
                l = "DIR" + l.substr(e.dir.path().size());
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(keys_text(e.model, 0), c.keys);
        EXPECT_EQ(e.model.modified(), c.modified);
        if (c.lines.size() == 1 && c.lines[0].rfind("Reloaded", 0) == 0) {
            EXPECT_FALSE(e.model.take_changes().empty()) << "the demo gets the reloaded keys";
        }
        // The conflict and unparsable cases each give one save problem: that track is not written.
        EXPECT_EQ(e.save().size(), c.problems);
        // The no-hand-edit case writes the new key with a generated bar and beat comment.
        EXPECT_EQ(e.file(), c.saved);
        // The editor's own save must not look like a new hand edit.
        EXPECT_TRUE(e.watch.check(e.dir.path(), &e.model).empty()) << "a second look finds nothing new";
    }
}

TEST(TextWatch, AConflictEndsWithEitherSideAndNothingLost)
{
    const std::string hand = "# a\n0 2 step  # hand\n";
    struct {
        const char* what;
        bool take_files;
        std::string line, keys, saved;
    } cases[] = {
        {"Ctrl+R takes the file's keys", true,
         "Took the file's keys for 1 track(s); Ctrl+Z brings the editor's back.", "0:200:step", hand},
        {"Ctrl+Shift+R keeps the editor's", false,
         "Kept the editor's keys for 1 track(s); Ctrl+S writes them over the files.",
         "0:100:step 24:500:step", "# a\n0 1 step  # hand\n24 5 step\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Editor e(original);
        // Edits on both sides before the check make the track conflicted.
        e.model.set_key(0, track_key{24, 5.0f, KEY_STEP});
        ASSERT_TRUE(support::write_file(e.dir / "a.txt", hand));
        ASSERT_EQ(e.watch.check(e.dir.path(), &e.model).size(), 1u);
        EXPECT_TRUE(e.watch.conflicted(0));
        // Taking the file's keys returns a line pointing at Ctrl+Z; keeping the editor's points at
        // Ctrl+S.
        EXPECT_EQ(c.take_files ? e.watch.take_files(e.dir.path(), &e.model) : e.watch.keep_ours(), c.line);
        EXPECT_FALSE(e.watch.conflicted(0));
        EXPECT_EQ(keys_text(e.model, 0), c.keys);
        EXPECT_TRUE(e.save().empty());
        // Keeping the editor's keys saves over the hand edit; the file's comment on row 0 is kept,
        // now "# hand".
        EXPECT_EQ(e.file(), c.saved);
        if (c.take_files) {
            // Taking the file's keys is one undo step that brings the editor's keys back.
            EXPECT_TRUE(e.model.undo());
            EXPECT_EQ(keys_text(e.model, 0), "0:100:step 24:500:step") << "the editor's keys come back";
        }
    }
    Editor e(original);
    // With no conflict, keeping the editor's keys changes nothing and says so.
    EXPECT_EQ(e.watch.keep_ours(), "No track changed on disk and in the editor.");
}

TEST(TextWatch, AHandEditMadeWhileASaveRunsIsAConflictNotWrittenOver)
{
    const std::string hand = "# a\n0 2 step  # hand\n";
    struct {
        const char* what;
        std::string before;  // the file at the watch's look ("": none)
    } cases[] = {
        {"a file edited by hand", original},
        {"a file made by hand where there was none", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The tracks folder inside the test's own, as the binary files go
        // beside it.
        support::TempDir dir;
        const std::string text = dir / "text";
        std::filesystem::create_directory(text);
        EditorModel model = support::editor_model_named({"a"});
        if (!c.before.empty()) {
            ASSERT_TRUE(support::write_file(text + "/a.txt", c.before));
            std::vector<std::string> problems;
            model.set_tracks(load_text_tracks(text, &problems));
            model.take_changes();
        }
        TextWatch watch;
        // Starts the watch with or without a file, so the second case sees a file appear where
        // there was none.
        watch.start(text, model);
        model.set_key(0, track_key{24, 5.0f, KEY_STEP});
        EditorServer server;  // no demo
        SaveGuard guard;
        EditorSave saver;
        // The hand edit lands after the save's first look, just before the
        // file would be replaced.
        saver.before_replace = [&](int) { support::write_file(text + "/a.txt", hand); };
        // The demo-less server and default guard let the save run alone; its result is the line
        // shown to the user.
        EXPECT_EQ(
            saver.save(text, 0.0, &model, &server, &guard, &watch),
            "Track 'a' not saved: its file changed on disk too (Ctrl+R takes the file's keys, Ctrl+Shift+R "
            "keeps the editor's)");
        EXPECT_EQ(support::read_file(text + "/a.txt"), hand);
        EXPECT_TRUE(watch.conflicted(0));
        EXPECT_TRUE(model.modified());
        // The save already reported the conflict, so the next check adds no line.
        EXPECT_TRUE(watch.check(text, &model).empty()) << "said once";
        // As any conflict: Ctrl+R takes the file's keys.
        watch.take_files(text, &model);
        // Taking the file's keys resolves a conflict found during a save like any other.
        EXPECT_EQ(keys_text(model, 0), "0:200:step");
    }
}
