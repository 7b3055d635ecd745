// editor_save.cpp: see editor_save.h.
#include "editor_save.h"

#include "sync.h"
#include "track_files.h"
#include "track_names.h"

#include <cstdio>
#include <cstring>

namespace {

// True when the binary file at `path` holds exactly `keys`, bit for bit.
bool file_holds(const std::string& path, const std::vector<track_key>& keys)
{
    // Any read failure or a differing key count makes the file not match; values are compared with
    // memcmp, so two floats that compare equal but differ in bits (0.0 and -0.0) count as
    // different.
    sync_track t = {};
    bool same =
        sync_read_track_file(&sync_stdio_io, path.c_str(), &t, nullptr) == 0 && (size_t)t.num_keys == keys.size();
    for (size_t i = 0; same && i < keys.size(); i++)
        same = t.keys[i].row == keys[i].row && t.keys[i].type == keys[i].type &&
               std::memcmp(&t.keys[i].value, &keys[i].value, sizeof(float)) == 0;
    sync_clear_track(&t);
    return same;
}

}  // namespace

// With no problems the result is `done`; otherwise the first problem stands for all, so three
// problems give "P1 (and 2 more)", and each problem is passed to say while `done` is not.
std::string save_summary(const std::string& done, const std::vector<std::string>& problems)
{
    if (problems.empty()) return done;
    std::string s = problems.front();
    if (problems.size() > 1) s += " (and " + std::to_string(problems.size() - 1) + " more)";
    for (const std::string& p : problems) say(p);
    return s;
}

std::string EditorSave::save(const std::string& dir, double now, EditorModel* model, EditorServer* server,
                             SaveGuard* guard, TextWatch* watch)
{
    // Hand edits made since the last look are found before anything is
    // written over them.
    std::vector<std::string> changed = watch->check(dir, model);
    // Keys reloaded from edited text files reach the demo before the guard decides, so it sees the
    // same keys the save will write.
    for (const std::string& line : changed) say(line);
    if (!changed.empty()) server->link().send_changes(*model, model->take_changes());
    std::vector<int> served;
    if (server->connected()) served = server->link().served_tracks();
    std::vector<std::string> emptied = tracks_emptied_by_save(dir, *model, served);
    int unnamed = 0;
    if (server->connected()) {
        // The demo saves the tracks the editor refused too, without keys.
        const std::vector<std::string>& refused = server->link().refused_names();
        emptied.insert(emptied.end(), refused.begin(), refused.end());
        // Refused tracks that have no name in refused_names are counted separately for the guard.
        unnamed = server->link().refused_tracks() - (int)refused.size();
    }
    // Any answer but SAVE_NOW leaves every file untouched and returns the guard's message.
    if (guard->request(now, model->modified(), emptied, unnamed) != SAVE_NOW) {
        say(guard->message());
        return guard->message();
    }
    std::vector<std::string> problems;
    // Before each text file is replaced, the optional before_replace hook runs; watch->unchanged's
    // result then decides for save_text_tracks.
    const int written = save_text_tracks(dir, *model, &problems, watch->skip(), [&](int t) {
        if (before_replace) before_replace(t);
        return watch->unchanged(dir, *model, t);
    });
    // The keys as saved: the binary files must hold these, whatever is
    // edited while they are awaited.
    pending_ = false;
    dir_ = dir;
    done_ = "Saved " + std::to_string(written) + " changed file(s) in " + dir;
    texts_ok_ = problems.empty();
    // The snapshot is taken after the texts are written, so tick, finish and write_binaries all
    // use these keys even if the model changes while the demo is awaited.
    state_ = model->keys_state();
    saved_.clear();
    for (int t = 0; t < model->track_count(); t++) saved_.push_back(model->track(t));
    skip_ = watch->skip();
    watch->saved(dir, *model);
    if (!server->connected()) return write_binaries(model, "", problems);
    server->link().send_save();
    pending_ = true;
    deadline_ = now + demo_save_seconds;
    asked_.clear();
    // Only served tracks with an accepted name and a binary path are waited for.
    for (int t : served)
        if (track_name_refusal(saved_[(size_t)t].name).empty() &&
            !binary_track_path(binary_base_of(dir), saved_[(size_t)t].name).empty())
            asked_.push_back(t);
    seen_.assign(asked_.size(), false);
    // With nothing to wait for, the editor writes the binary tracks at once.
    if (asked_.empty()) return write_binaries(model, "the demo asked for no track", problems);
    const std::string line = done_ + "; waiting for the demo to save the binary tracks.";
    say(line);
    return save_summary(line, problems);
}

bool EditorSave::demo_saved()
{
    const std::string base = binary_base_of(dir_);
    bool all = true;
    for (size_t i = 0; i < asked_.size(); i++) {
        const EditorTrack& tr = saved_[(size_t)asked_[i]];
        // A track once seen matching stays seen, so its file is read at most until it first holds
        // the saved keys.
        if (!seen_[i]) seen_[i] = file_holds(binary_track_path(base, tr.name), tr.keys);
        all = all && seen_[i];
    }
    return all;
}

std::string EditorSave::tick(double now, EditorModel* model, const EditorServer& server)
{
    if (!pending_) return "";
    // The demo's files are checked before disconnection or the deadline, so a demo that saved and
    // then left still counts as having saved.
    if (demo_saved()) return end(model, done_ + "; the demo saved the binary tracks.", {});
    if (!server.connected()) return write_binaries(model, "the demo left before saving the binary tracks");
    if (now >= deadline_)
        return write_binaries(model, "the demo did not save the binary tracks within " +
                                         std::to_string((int)demo_save_seconds) + " s");
    return "";
}

std::string EditorSave::finish(EditorModel* model)
{
    if (!pending_) return "";
    if (demo_saved()) return end(model, done_ + "; the demo saved the binary tracks.", {});
    return write_binaries(model, "the demo had not saved the binary tracks when the editor quit");
}

// `problems` is taken by value so save_binary_tracks can append its own to those from the text
// save.
std::string EditorSave::write_binaries(EditorModel* model, const std::string& why,
                                       std::vector<std::string> problems)
{
    const std::string base = binary_base_of(dir_);
    const int binary = save_binary_tracks(base, dir_, saved_, &problems, skip_);
    const std::string files = std::to_string(binary) + " binary track file(s) as " + base + "_*.track.";
    return end(model,
               why.empty() ? done_ + " and " + files : done_ + "; " + why + ", so the editor wrote " + files,
               problems);
}

std::string EditorSave::end(EditorModel* model, const std::string& line, const std::vector<std::string>& problems)
{
    pending_ = false;
    // The model is marked saved, at the state taken in save, only when both the texts and the
    // binaries had no problem.
    if (texts_ok_ && problems.empty()) model->mark_saved(state_);
    // With problems, save_summary says them, so the success line is not said too.
    if (problems.empty()) say(line);
    return save_summary(line, problems);
}
