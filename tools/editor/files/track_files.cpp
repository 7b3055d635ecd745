// track_files.cpp: see track_files.h.
#include "track_files.h"

#include "sync.h"
#include "track_names.h"
#include "track_text_lines.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The value of a decimal digit or an uppercase hex digit, or -1. A lowercase "-3a" is therefore
// kept as three plain bytes, and the round-trip check in track_name_of_file decides whether such a
// name is a track's.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The line of a track a save leaves alone because its file changed on disk
// too (text_watch.h).
std::string conflict_line(const std::string& name)
{
    // A skipped track and a track that unchanged() turns down during the save both get this line,
    // so the two cases read alike on the status line.
    return "Track '" + shown_track_name(name) +
           "' not saved: its file changed on disk too (Ctrl+R takes the file's keys, Ctrl+Shift+R keeps the "
           "editor's)";
}

// Why a file could not be read, for a problem line.
std::string read_failure(int err)
{
    // Scratch space for sync_read_failure's words; they become a std::string before `why` goes out
    // of scope.
    char why[SYNC_WHY_MAX];
    return sync_read_failure(err, max_text_file_size, why);
}

}  // namespace

int read_text_file(const std::string& path, std::string* text)
{
    char* data = nullptr;
    size_t size = 0;
    // sync_read_file allocates `data`, and it is freed below whether or not the read failed. `data
    // ? data : ""` covers an empty file whose buffer may be null.
    int err = sync_read_file(path.c_str(), max_text_file_size, &data, &size);
    // Only a successful read touches `text`; on failure the caller's string keeps what it held.
    if (err == 0) text->assign(data ? data : "", size);
    std::free(data);
    return err;
}

std::string track_name_of_file(const std::string& file_name)
{
    const std::string ext = ".txt";
    // The name must be longer than ".txt", so ".txt" alone, with an empty stem, is no track's
    // file.
    if (file_name.size() <= ext.size() || file_name.compare(file_name.size() - ext.size(), ext.size(), ext) != 0)
        return "";
    std::string stem = file_name.substr(0, file_name.size() - ext.size());
    std::string name;
    for (size_t i = 0; i < stem.size(); i++) {
        // A '-' followed by two hex digits inside the stem is one byte: "-3A" gives 3*16+10 = 58,
        // the ':' of "scene:dof.focus". A '-' with fewer than two bytes after it is kept as it
        // stands.
        if (stem[i] == '-' && i + 2 < stem.size() && hex_digit(stem[i + 1]) >= 0 && hex_digit(stem[i + 2]) >= 0) {
            char c = (char)(hex_digit(stem[i + 1]) * 16 + hex_digit(stem[i + 2]));
            // An escape that decodes to zero names no track, since a NUL would cut the name.
            if (c == '\0') return "";
            name += c;
            i += 2;
        } else {
            name += stem[i];
        }
    }
    // Only the names that encoding gives back are track files.
    return text_file_of_track(name) == file_name ? name : "";
}

std::string text_file_of_track(const std::string& name)
{
    return std::string(sync_path_encode(name.c_str())) + ".txt";
}

std::vector<std::string> text_files_in(const std::string& dir, std::string* problem)
{
    std::vector<std::string> files;
    std::error_code ec;
    // Entries are filtered by name only, so a folder or FIFO under a track's name is listed too,
    // and read_text_file turns it down later. The loop ends at the first error, but the names
    // found by then are still returned.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (!track_name_of_file(it->path().filename().string()).empty())
            files.push_back(it->path().filename().string());
    if (ec && problem) *problem = dir + ": cannot list: " + ec.message();
    // The names are sorted so that loading goes in file-name order whatever order the directory
    // yields.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<EditorTrack> load_text_tracks(const std::string& dir, std::vector<std::string>* problems)
{
    // Every name that is a track's, whatever stands there: what is not a
    // regular file is named and left out when it is read.
    std::string problem;
    const std::vector<std::string> files = text_files_in(dir, &problem);
    if (!problem.empty()) problems->push_back(problem);

    std::vector<EditorTrack> tracks;
    for (const std::string& f : files) {
        std::string path = dir + "/" + f, text;
        sync_track t = {};
        char why[SYNC_WHY_MAX];
        // The decoded name is checked before the file is read, so a refused name is never opened.
        std::string refusal = track_name_refusal(track_name_of_file(f));
        if (!refusal.empty()) {
            problems->push_back(path + ": " + refusal + "; left out");
            continue;
        }
        // The cap is checked before the read, so the first acceptable file past the limit and all
        // the files after it in sorted order get one line, and the loop ends.
        if (tracks.size() == (size_t)max_editor_tracks) {
            problems->push_back(dir + ": more than " + std::to_string(max_editor_tracks) + " tracks; " + path +
                                " and the files after it are left out");
            break;
        }
        int err = read_text_file(path, &text);
        if (err != 0) {
            problems->push_back(path + ": " + read_failure(err) + "; left out");
            continue;
        }
        if (sync_parse_track_text(text.data(), text.size(), &t, why) != 0) {
            problems->push_back(path + ":" + why + "; left out");
            continue;
        }
        EditorTrack tr;
        tr.name = track_name_of_file(f);
        // The keys are copied out before sync_clear_track releases the parser's track.
        tr.keys.assign(t.keys, t.keys + t.num_keys);
        sync_clear_track(&t);
        tracks.push_back(tr);
    }
    return tracks;
}

int save_text_tracks(const std::string& dir, const EditorModel& model, std::vector<std::string>* problems,
                     const std::vector<bool>& skip, const std::function<bool(int t)>& unchanged)
{
    int written = 0;
    for (int i = 0; i < model.track_count(); i++) {
        const EditorTrack& tr = model.track(i);
        // A `skip` shorter than the model leaves the tracks past its end to be saved.
        if ((size_t)i < skip.size() && skip[(size_t)i]) {
            problems->push_back(conflict_line(tr.name));
            continue;
        }
        // Checked again here, whatever let the track in.
        std::string refusal = track_name_refusal(tr.name);
        if (!refusal.empty()) {
            problems->push_back("Track '" + shown_track_name(tr.name) + "' not saved: " + refusal);
            continue;
        }
        std::string path = dir + "/" + text_file_of_track(tr.name), old, err;
        // The current file is read to merge into it. ENOENT means a new file; any other failure,
        // such as a file that is not regular or is too large, leaves the track unsaved.
        int read_err = read_text_file(path, &old);
        if (read_err != 0 && read_err != ENOENT) {
            problems->push_back(path + ": " + read_failure(read_err) + "; not saved");
            continue;
        }
        bool exists = read_err == 0;
        // A track without keys and without a file gets no file.
        if (!exists && tr.keys.empty()) continue;
        std::vector<TextLine> lines;
        // The old text is split into lines so the merge keeps the headers, comments and blank
        // lines people wrote. A file that does not split is not written over.
        if (exists && !text_lines_split(old, &lines, &err)) {
            problems->push_back(path + ":" + err + "; not saved");
            continue;
        }
        TextGrid grid;
        grid.rows_per_beat = model.rows_per_beat;
        grid.rows_per_bar = model.rows_per_bar;
        text_lines_merge(&lines, tr.keys, grid);
        std::string text = text_lines_join(lines);
        // Identical text is neither written nor counted, and unchanged() is not asked about it.
        if (exists && text == old) continue;
        // A hand edit made since the watch's last look, even while this
        // save ran, is never written over.
        if (unchanged && !unchanged(i)) {
            problems->push_back(conflict_line(tr.name));
            continue;
        }
        int e = sync_replace_file(path.c_str(), text.data(), text.size(), nullptr);
        if (e != 0) {
            problems->push_back(path + ": cannot write: " + std::strerror(e));
            continue;
        }
        written++;
    }
    return written;
}

std::vector<std::string> tracks_emptied_by_save(const std::string& dir, const EditorModel& model,
                                                const std::vector<int>& served)
{
    // Served indices outside the model are ignored, and a repeated index changes nothing.
    std::vector<bool> is_served((size_t)model.track_count(), false);
    for (int t : served)
        if (t >= 0 && t < model.track_count()) is_served[(size_t)t] = true;
    std::vector<std::string> names;
    for (int i = 0; i < model.track_count(); i++) {
        const EditorTrack& tr = model.track(i);
        // Only tracks without keys and with accepted names can be emptied.
        if (!tr.keys.empty() || !track_name_refusal(tr.name).empty()) continue;
        std::string text;
        int err = read_text_file(dir + "/" + text_file_of_track(tr.name), &text);
        // A text with keys would be emptied; where there is none that can be
        // read, the demo's own file still would be, if it saves the track.
        bool emptied = is_served[(size_t)i];
        if (err == 0) {
            sync_track t = {};
            char why[SYNC_WHY_MAX];
            if (sync_parse_track_text(text.data(), text.size(), &t, why) == 0) emptied = t.num_keys > 0;
            sync_clear_track(&t);
        }
        if (emptied) names.push_back(tr.name);
    }
    return names;
}

std::string binary_base_of(const std::string& dir)
{
    std::string d = dir;
    while (d.size() > 1 && (d.back() == '/' || d.back() == '\\')) d.pop_back();
    const size_t slash = d.find_last_of("/\\");
    return slash == std::string::npos ? "demo" : d.substr(0, slash + 1) + "demo";
}

std::string binary_track_path(const std::string& base, const std::string& name)
{
    const std::string encoded_base = sync_path_encode(base.c_str());
    const std::string path = sync_track_path(encoded_base.c_str(), name.c_str());
    // The library cuts a path that passes its buffer; a cut path would
    // name another file.
    return path == encoded_base + "_" + sync_path_encode(name.c_str()) + ".track" ? path : "";
}

int save_binary_tracks(const std::string& base, const std::string& dir, const EditorModel& model,
                       std::vector<std::string>* problems, const std::vector<bool>& skip)
{
    std::vector<EditorTrack> tracks;
    tracks.reserve((size_t)model.track_count());
    // The model's tracks are copied into a vector so that both overloads share one saving path.
    for (int i = 0; i < model.track_count(); i++) tracks.push_back(model.track(i));
    return save_binary_tracks(base, dir, tracks, problems, skip);
}

int save_binary_tracks(const std::string& base, const std::string& dir, const std::vector<EditorTrack>& tracks,
                       std::vector<std::string>* problems, const std::vector<bool>& skip)
{
    int written = 0;
    for (size_t i = 0; i < tracks.size(); i++) {
        const EditorTrack& tr = tracks[i];
        if ((i < skip.size() && skip[i]) || !track_name_refusal(tr.name).empty()) continue;
        // A track without keys is written only when a regular text file stands under its name;
        // otherwise no binary file is created.
        if (tr.keys.empty()) {
            std::error_code ec;
            if (!fs::is_regular_file(dir + "/" + text_file_of_track(tr.name), ec)) continue;
        }
        sync_track t = {};
        // The sync_track borrows the vector's keys without copying, and sync_clear_track is never
        // called on it, so the vector keeps them. max_keys equals num_keys, which leaves no room
        // to add keys.
        t.keys = const_cast<track_key*>(tr.keys.data());
        t.num_keys = (int)tr.keys.size();
        t.max_keys = t.num_keys;
        const std::string path = binary_track_path(base, tr.name);
        if (path.empty()) {
            problems->push_back("Track '" + shown_track_name(tr.name) +
                                "': its binary file's path would be cut; not saved");
            continue;
        }
        char why[SYNC_WHY_MAX];
        if (sync_save_track(&sync_stdio_io, &t, path.c_str(), why) != 0) {
            problems->push_back(path + ": cannot write: " + why);
            continue;
        }
        written++;
    }
    return written;
}
