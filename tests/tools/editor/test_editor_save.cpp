// Ctrl+S with a demo connected on loopback: the save ends only when the
// binary tracks are written, by the demo (its files seen holding the saved
// keys) or by the editor, when the demo hangs up, stays silent or the editor
// quits; the model stays modified until then.
#include "editor_save.h"

#include "editor_wire.h"
#include "files.h"
#include "poll_until.h"
#include "scripted_demo.h"
#include "temp_dir.h"
#include "track_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using support::ScriptedDemo;

// The editor on DIR/text holding tracks "a" and "b", a demo asking for
// both, and the user's edit of "a" sent to it.
struct SaveWithDemo {
    support::TempDir dir;
    std::string text;  // the tracks folder
    EditorModel model;
    EditorServer server;
    SaveGuard guard;
    TextWatch watch;
    EditorSave saver;
    std::unique_ptr<ScriptedDemo> demo;

    SaveWithDemo()
    {
        text = dir / "text";
        std::filesystem::create_directory(text);
        support::write_file(text + "/a.txt", "0 1 step\n");
        support::write_file(text + "/b.txt", "0 2 step\n");
        std::vector<std::string> problems;
        model.set_tracks(load_text_tracks(text, &problems));
        model.take_changes();
        watch.start(text, model);
        EXPECT_TRUE(server.listen("127.0.0.1", 0)) << server.status();
        demo = std::make_unique<ScriptedDemo>(server.port());
        EXPECT_TRUE(demo->send(wire::kGreeting + wire::get_track("a") + wire::get_track("b")));
        EXPECT_TRUE(pump_until([&] { return server.link().demo_tracks() == 2; })) << server.status();
        model.set_key(0, track_key{0, 5.0f, KEY_STEP});
        server.link().send_changes(model, model.take_changes());
        server.poll(&model);
        demo->drain();
    }

    bool pump_until(const std::function<bool()>& done)
    {
        return support::poll_until([&] { server.poll(&model); }, done);
    }

    // The binary file of track `name`, as the release player finds it.
    std::string binary(const std::string& name) { return binary_track_path(binary_base_of(text), name); }

    // Writes track `name`'s binary file holding `keys`, as a demo's save.
    void write_binary(const std::string& name, std::vector<track_key> keys)
    {
        sync_track t = {};
        t.keys = keys.data();
        t.num_keys = t.max_keys = (int)keys.size();
        EXPECT_EQ(sync_save_track(&sync_stdio_io, &t, binary(name).c_str(), nullptr), 0);
    }

    // True when both binary files hold the saved keys.
    bool binaries_saved()
    {
        sync_track t = {};
        bool ok = true;
        for (const char* name : {"a", "b"}) {
            ok = ok && sync_read_track_file(&sync_stdio_io, binary(name).c_str(), &t, nullptr) == 0 &&
                 t.num_keys == 1 && t.keys[0].value == (name[0] == 'a' ? 5.0f : 2.0f);
            sync_clear_track(&t);
        }
        return ok;
    }

    std::string shown(std::string line)
    {
        for (size_t at; (at = line.find(text)) != std::string::npos;)
            line.replace(at, text.size(), "DIR");
        for (size_t at; (at = line.find(binary_base_of(text))) != std::string::npos;)
            line.replace(at, binary_base_of(text).size(), "BASE");
        return line;
    }
};

const std::string saved = "Saved 1 changed file(s) in DIR";

}  // namespace

TEST(EditorSave, TheBinaryTracksAreWrittenByTheDemoOrElseByTheEditor)
{
    const double t0 = 100.0;
    struct {
        const char* what;
        // What the demo does after SAVE_TRACKS; the seconds after the save
        // at which the editor looks next.
        std::function<void(SaveWithDemo*)> demo;
        double later;
        std::string line;  // "": the save is still pending then
    } cases[] = {
        {"saves",
         [](SaveWithDemo* f) {
             f->write_binary("a", {{0, 5.0f, KEY_STEP}});
             f->write_binary("b", {{0, 2.0f, KEY_STEP}});
         },
         0.1, saved + "; the demo saved the binary tracks."},
        {"saves the old keys (stale files)",
         [](SaveWithDemo* f) {
             f->write_binary("a", {{0, 1.0f, KEY_STEP}});
             f->write_binary("b", {{0, 2.0f, KEY_STEP}});
         },
         0.1, ""},
        {"stays silent", [](SaveWithDemo*) {}, 0.5, ""},
        {"stays silent past the time", [](SaveWithDemo*) {}, demo_save_seconds,
         saved + "; the demo did not save the binary tracks within 2 s, so the editor wrote 2 binary track "
                 "file(s) "
                 "as BASE_*.track."},
        {"hangs up",
         [](SaveWithDemo* f) {
             f->demo->hang_up();
             EXPECT_TRUE(f->pump_until([&] { return !f->server.connected(); }));
         },
         0.1,
         saved +
             "; the demo left before saving the binary tracks, so the editor wrote 2 binary track file(s) as "
             "BASE_*.track."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SaveWithDemo f;
        ASSERT_TRUE(f.server.connected());
        EXPECT_EQ(f.shown(f.saver.save(f.text, t0, &f.model, &f.server, &f.guard, &f.watch)),
                  saved + "; waiting for the demo to save the binary tracks.");
        EXPECT_EQ(support::read_file(f.text + "/a.txt"), "0 5 step\n");
        f.server.poll(&f.model);
        EXPECT_EQ(f.demo->read(wire::save_tracks().size()), wire::save_tracks());
        c.demo(&f);
        // Nothing is saved until the binary tracks are.
        EXPECT_TRUE(f.model.modified());
        EXPECT_EQ(f.shown(f.saver.tick(t0 + c.later, &f.model, f.server)), c.line);
        EXPECT_EQ(f.saver.pending(), c.line.empty());
        EXPECT_EQ(f.model.modified(), c.line.empty());
        EXPECT_EQ(f.binaries_saved(), !c.line.empty());
    }
}

TEST(EditorSave, EditsMadeWhileTheDemoSavesStayUnsavedAndQuittingFinishesTheSave)
{
    SaveWithDemo f;
    EditorModel& model = f.model;
    EditorSave& saver = f.saver;
    EXPECT_EQ(f.shown(saver.save(f.text, 0.0, &model, &f.server, &f.guard, &f.watch)),
              saved + "; waiting for the demo to save the binary tracks.");
    model.set_key(1, track_key{0, 9.0f, KEY_STEP});  // after the save
    EXPECT_EQ(saver.tick(0.1, &model, f.server), "");
    // Quitting: the editor writes the keys as they were saved.
    EXPECT_EQ(
        f.shown(saver.finish(&model)),
        saved +
            "; the demo had not saved the binary tracks when the editor quit, so the editor wrote 2 binary "
            "track file(s) as BASE_*.track.");
    EXPECT_FALSE(saver.pending());
    EXPECT_TRUE(f.binaries_saved());
    EXPECT_TRUE(model.modified()) << "the edit made after the save";
    model.undo();
    EXPECT_FALSE(model.modified());
    EXPECT_EQ(saver.finish(&model), "");
}
