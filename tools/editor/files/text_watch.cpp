// text_watch.cpp: see text_watch.h.
#include "text_watch.h"

#include "track_files.h"
#include "track_names.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// FNV-1a over the bytes: enough to tell a changed file from the same one.
uint64_t hash_of(const std::string& text)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

// The file's size and time; false when nothing readable stands there.
bool stat_file(const std::string& path, uint64_t* size, long long* time)
{
    // Directories and other entries that are not regular files count as absent.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ec) return false;
    *size = fs::file_size(path, ec);
    if (ec) return false;
    const auto t = fs::last_write_time(path, ec);
    if (ec) return false;
    *time = (long long)t.time_since_epoch().count();
    return true;
}

// The whole regular file, as the loader reads it.
bool read_text(const std::string& path, std::string* text)
{
    return read_text_file(path, text) == 0;
}

bool same_keys(const std::vector<track_key>& a, const std::vector<track_key>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].row != b[i].row || a[i].value != b[i].value || a[i].type != b[i].type) return false;
    return true;
}

std::string path_of(const std::string& dir, const std::string& name)
{
    return dir + "/" + text_file_of_track(name);
}

}  // namespace

void TextWatch::see(const std::string& dir, const EditorModel& model, int t)
{
    Seen& s = seen_[(size_t)t];
    // The base is the model's keys even when no file is read, and a refused name or an unreadable
    // file leaves exists false.
    s = Seen();
    s.base = model.track(t).keys;
    const std::string& name = model.track(t).name;
    if (!track_name_refusal(name).empty()) return;
    const std::string path = path_of(dir, name);
    std::string text;
    if (!stat_file(path, &s.size, &s.time) || !read_text(path, &text)) return;
    s.exists = true;
    s.hash = hash_of(text);
}

void TextWatch::start(const std::string& dir, const EditorModel& model)
{
    seen_.assign((size_t)model.track_count(), Seen());
    for (int t = 0; t < model.track_count(); t++) see(dir, model, t);
}

void TextWatch::saved(const std::string& dir, const EditorModel& model)
{
    // Conflicted tracks keep their old entry, so the conflict and its pending text survive a save
    // that skipped them.
    seen_.resize((size_t)model.track_count());
    for (int t = 0; t < model.track_count(); t++)
        if (!seen_[(size_t)t].conflict) see(dir, model, t);
}

std::vector<std::string> TextWatch::check(const std::string& dir, EditorModel* model)
{
    std::vector<std::string> lines;
    // Tracks a demo added since are taken as they are.
    for (int t = (int)seen_.size(); t < model->track_count(); t++) {
        seen_.push_back(Seen());
        see(dir, *model, t);
    }
    for (int t = 0; t < model->track_count(); t++) {
        Seen& s = seen_[(size_t)t];
        const std::string& name = model->track(t).name;
        if (!track_name_refusal(name).empty()) continue;
        const std::string path = path_of(dir, name);
        uint64_t size = 0;
        long long time = 0;
        if (!stat_file(path, &size, &time)) continue;  // gone: the next save writes it again
        // Same size and time skip the read; a file that is touched but holds the same bytes only
        // updates the stored size and time.
        if (s.exists && size == s.size && time == s.time) continue;
        std::string text;
        if (!read_text(path, &text)) continue;
        const uint64_t hash = hash_of(text);
        const bool changed = !s.exists || hash != s.hash;
        // Stored before parsing, so a file that does not parse is reported once and then again
        // only after it changes.
        s.exists = true;
        s.size = size;
        s.time = time;
        s.hash = hash;
        if (!changed) continue;
        sync_track parsed = {};
        char why[SYNC_WHY_MAX];
        if (sync_parse_track_text(text.data(), text.size(), &parsed, why) != 0) {
            // The save leaves a file that does not parse alone.
            lines.push_back(path + ":" + why +
                            ": changed on disk but does not parse; the editor's keys are kept and the file is not "
                            "saved over.");
            continue;
        }
        std::vector<track_key> keys(parsed.keys, parsed.keys + parsed.num_keys);
        sync_clear_track(&parsed);
        // Reloads only while the editor's keys still equal those last seen, which means no edits
        // since; otherwise the file's text waits in pending for Ctrl+R or Ctrl+Shift+R.
        if (same_keys(model->track(t).keys, s.base) && !s.conflict) {
            model->replace_keys(t, keys);
            s.base = keys;
            lines.push_back("Reloaded " + shown_track_name(name) + ": its file changed on disk.");
        } else {
            s.conflict = true;
            s.pending = text;
            lines.push_back(shown_track_name(name) +
                            " changed on disk and in the editor: Ctrl+R takes the file's keys, Ctrl+Shift+R keeps "
                            "the editor's.");
        }
    }
    return lines;
}

bool TextWatch::unchanged(const std::string& dir, const EditorModel& model, int t)
{
    // Indices outside either the watch or the model count as unchanged.
    if (t < 0 || (size_t)t >= seen_.size() || t >= model.track_count()) return true;
    Seen& s = seen_[(size_t)t];
    const std::string path = path_of(dir, model.track(t).name);
    uint64_t size = 0;
    long long time = 0;
    std::string text;
    // Gone, or never there: written anew, as check() lets it be. What
    // cannot be read is the save's to report.
    if (!stat_file(path, &size, &time) || read_text_file(path, &text) != 0) return true;
    const uint64_t hash = hash_of(text);
    // Compares the content hash on every call rather than size and time, as this is the last look
    // before the file is replaced.
    if (s.exists && hash == s.hash) return true;
    // Seen now, so that the next check() does not report it again.
    s.exists = true;
    s.size = size;
    s.time = time;
    s.hash = hash;
    s.conflict = true;
    s.pending = text;
    return false;
}

bool TextWatch::conflicted(int t) const
{
    return t >= 0 && (size_t)t < seen_.size() && seen_[(size_t)t].conflict;
}

std::vector<bool> TextWatch::skip() const
{
    std::vector<bool> out(seen_.size());
    for (size_t t = 0; t < seen_.size(); t++) out[t] = seen_[t].conflict;
    return out;
}

int TextWatch::conflicts() const
{
    int n = 0;
    for (const Seen& s : seen_) n += s.conflict;
    return n;
}

std::string TextWatch::take_files(const std::string& dir, EditorModel* model)
{
    (void)dir;
    int n = 0;
    // Bounded by both counts, so tracks added since the last check are left alone.
    for (size_t t = 0; t < seen_.size() && (int)t < model->track_count(); t++) {
        Seen& s = seen_[t];
        if (!s.conflict) continue;
        sync_track parsed = {};
        char why[SYNC_WHY_MAX];
        // A pending text that does not parse leaves the editor's keys, yet its conflict is still
        // cleared and counted.
        if (sync_parse_track_text(s.pending.data(), s.pending.size(), &parsed, why) == 0) {
            std::vector<track_key> keys(parsed.keys, parsed.keys + parsed.num_keys);
            model->replace_keys((int)t, keys);
            s.base = keys;
        }
        sync_clear_track(&parsed);
        s.conflict = false;
        s.pending.clear();
        n++;
    }
    if (n == 0) return "No track changed on disk and in the editor.";
    return "Took the file's keys for " + std::to_string(n) + " track(s); Ctrl+Z brings the editor's back.";
}

std::string TextWatch::keep_ours()
{
    int n = 0;
    for (Seen& s : seen_) {
        // A cleared conflict lets the next saved() see the track again after the save writes the
        // editor's keys.
        if (!s.conflict) continue;
        s.conflict = false;
        s.pending.clear();
        n++;
    }
    if (n == 0) return "No track changed on disk and in the editor.";
    return "Kept the editor's keys for " + std::to_string(n) + " track(s); Ctrl+S writes them over the files.";
}
